from ._ui import Ui

__all__ = ["Ui"]
