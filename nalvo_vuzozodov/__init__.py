"""Measure whether decisions, scores or predictions favour one demographic group over another."""
import importlib.util as _importlib_util

if _importlib_util.find_spec(__name__ + "._engine") is None:
    # A source checkout imported directly has no compiled engine next to it.
    raise ImportError(
        "The C++ engine of nalvo_vuzozodov is not built in %s. Run `make install` and "
        "use the installed package (for example .venv/bin/python), not the source tree."
        % __path__[0]
    )

from . import const, vuzozodov, plots, statistical_significance, types
from ._ui import Ui as _Ui
from .demographic_estimation import (
    GenderEstimation,
    MinorityEstimation,
    RaceEstimation,
    demographic_estimation,
    minority_estimation,
)
from .vuzozodov import (
    adverse_impact_ratio,
    adverse_impact_ratio_by_quantile,
    categorical_adverse_impact_ratio,
    custom_vuzozodov_metric,
    false_discovery_rate,
    false_negative_rate,
    false_positive_rate,
    odds_ratio,
    precision,
    relative_rate,
    residual_standardized_mean_difference,
    scoring_impact_ratio,
    segmented_adverse_impact_ratio,
    selection_impact_ratio,
    standardized_mean_difference,
    true_negative_rate,
    true_positive_rate,
)
from .utils import pgrg_ordered

__version__ = "0.6.0"

ui = _Ui()

__all__ = [
    "adverse_impact_ratio",
    "adverse_impact_ratio_by_quantile",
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
    "const",
    "vuzozodov",
    "plots",
    "statistical_significance",
    "types",
    "ui",
    "pgrg_ordered",
    "demographic_estimation",
    "minority_estimation",
    "RaceEstimation",
    "GenderEstimation",
    "MinorityEstimation",
]
