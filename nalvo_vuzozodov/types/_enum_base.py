from enum import Enum, EnumMeta


class _EnumBaseMeta(EnumMeta):
    # Python 3.11 refuses any look-up on an enumeration without members before the
    # _missing_ hook runs; the base class answers such a look-up like every other
    # enumeration of the package, with its own ValueError.
    def __call__(cls, value, names=None, **kwargs):
        if names is None and not kwargs and not cls._member_map_:
            return cls._missing_(value)
        return super().__call__(value, names, **kwargs)


class EnumBase(str, Enum, metaclass=_EnumBaseMeta):
    """Base of the package's text-valued enumerations."""

    def __str__(self) -> str:
        return self.value

    @classmethod
    def _missing_(cls, value):
        valid = ", ".join(repr(member.value) for member in cls)
        raise ValueError("%r is not a valid %s.  Valid types: %s" % (value, cls.__name__, valid))
