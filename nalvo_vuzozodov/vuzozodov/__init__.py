from ._adverse_impact_ratio import adverse_impact_ratio
from ._adverse_impact_ratio_by_quantile import adverse_impact_ratio_by_quantile
from ._categorical_adverse_impact_ratio import categorical_adverse_impact_ratio
from ._custom_vuzozodov_metric import custom_vuzozodov_metric
from ._false_discovery_rate import false_discovery_rate
from ._false_negative_rate import false_negative_rate
from ._false_positive_rate import false_positive_rate
from ._odds_ratio import odds_ratio
from ._precision import precision
from ._relative_rate import relative_rate
from ._residual_standardized_mean_difference import residual_standardized_mean_difference
from ._scoring_impact_ratio import scoring_impact_ratio
from ._segmented_adverse_impact_ratio import segmented_adverse_impact_ratio
from ._selection_impact_ratio import selection_impact_ratio
from ._standardized_mean_difference import standardized_mean_difference
from ._true_negative_rate import true_negative_rate
from ._true_positive_rate import true_positive_rate

__all__ = [
    "adverse_impact_ratio_by_quantile",
    "adverse_impact_ratio",
    "categorical_adverse_impact_ratio",
    "custom_vuzozodov_metric",
    "false_discovery_rate",
    "false_negative_rate",
    "false_positive_rate",
    "odds_ratio",
    "precision",
    "relative_rate",
    "residual_standardized_mean_difference",
    "scoring_impact_ratio",
    "segmented_adverse_impact_ratio",
    "selection_impact_ratio",
    "standardized_mean_difference",
    "true_negative_rate",
    "true_positive_rate",
]
