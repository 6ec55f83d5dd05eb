from . import default
from ._content import Content

__all__ = ["Content", "default"]
