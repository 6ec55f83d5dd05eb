from . import const, vuzozodov, plots, statistical_significance, types
from ._ui import Ui as _Ui
from .vuzozodov import (
    adverse_impact_ratio,
    odds_ratio,
    relative_rate,
    residual_standardized_mean_difference,
    standardized_mean_difference,
)
from .utils import pgrg_ordered

__version__ = "0.6.0"

ui = _Ui()

__all__ = [
    "adverse_impact_ratio",
    "odds_ratio",
    "relative_rate",
    "residual_standardized_mean_difference",
    "standardized_mean_difference",
    "const",
    "vuzozodov",
    "plots",
    "statistical_significance",
    "types",
    "ui",
    "pgrg_ordered",
]
