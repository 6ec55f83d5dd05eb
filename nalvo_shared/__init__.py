__all__ = []

from importlib.util import find_spec

from ._config import Config
from ._content import Content
from ._ui._ui import Ui

__version__ = "3.7.0"

CONFIG = Config()
ui = Ui()
content = Content()

__all__.extend(["CONFIG", "content", "ui", "__version__"])

if find_spec("sqlalchemy"):
    from ._db import Database

    db = Database(config=CONFIG, version=__version__)
    __all__.append("db")
