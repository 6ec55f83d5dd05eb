from ._adverse_impact_ratio import adverse_impact_ratio
from ._adverse_impact_ratio_by_quantile import adverse_impact_ratio_by_quantile
from ._odds_ratio import odds_ratio
from ._relative_rate import relative_rate
from ._residual_standardized_mean_difference import residual_standardized_mean_difference
from ._scoring_impact_ratio import scoring_impact_ratio
from ._selection_impact_ratio import selection_impact_ratio
from ._standardized_mean_difference import standardized_mean_difference

__all__ = [
    "adverse_impact_ratio_by_quantile",
    "adverse_impact_ratio",
    "odds_ratio",
    "relative_rate",
    "residual_standardized_mean_difference",
    "scoring_impact_ratio",
    "selection_impact_ratio",
    "standardized_mean_difference",
]
