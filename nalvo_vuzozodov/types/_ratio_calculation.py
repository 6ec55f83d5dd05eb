from ._enum_base import EnumBase


class RatioCalculation(EnumBase):
    """How the ratio between a protected and a reference group is formed."""

    REFERENCE_OVER_PROTECTED = "reference_over_protected"
    PROTECTED_OVER_REFERENCE = "protected_over_reference"
