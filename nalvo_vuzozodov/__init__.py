from . import const, vuzozodov, plots, statistical_significance, types
from ._ui import Ui as _Ui
from .utils import pgrg_ordered

__version__ = "0.6.0"

ui = _Ui()

__all__ = [
    "const",
    "vuzozodov",
    "plots",
    "statistical_significance",
    "types",
    "ui",
    "pgrg_ordered",
]
