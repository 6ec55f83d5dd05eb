from ._enum_base import EnumBase


class DifferenceCalculation(EnumBase):
    """How the difference between a protected and a reference group is formed."""

    REFERENCE_MINUS_PROTECTED = "reference_minus_protected"
    PROTECTED_MINUS_REFERENCE = "protected_minus_reference"
