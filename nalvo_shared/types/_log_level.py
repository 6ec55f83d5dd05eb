import logging
from enum import IntEnum


class LogLevel(IntEnum):
    """Enum class denoting log level."""

    VERBOSE = 5
    DEBUG = logging.DEBUG
    INFO = logging.INFO
    WARNING = logging.WARNING
    ERROR = logging.ERROR
    CRITICAL = logging.CRITICAL

    def __str__(self) -> str:
        # The number, not the name: a level written into a text reads as its number.
        return str(self.value)
