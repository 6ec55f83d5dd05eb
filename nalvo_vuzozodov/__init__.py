from . import const, vuzozodov, plots, statistical_significance, types
from .utils import pgrg_ordered

__version__ = "0.6.0"

__all__ = [
    "const",
    "vuzozodov",
    "plots",
    "statistical_significance",
    "types",
    "pgrg_ordered",
]
