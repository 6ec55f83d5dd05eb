from enum import Enum


class EnumBase(str, Enum):
    """Base of the package's text-valued enumerations."""

    def __str__(self) -> str:
        return self.value

    @classmethod
    def _missing_(cls, value):
        valid = ", ".join(repr(member.value) for member in cls)
        raise ValueError("%r is not a valid %s.  Valid types: %s" % (value, cls.__name__, valid))
