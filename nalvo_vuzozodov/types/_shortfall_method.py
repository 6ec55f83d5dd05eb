from ._enum_base import EnumBase


class ShortfallMethod(EnumBase):
    """Method of the shortfall calculation."""

    TO_REFERENCE_MEAN = "to_reference_mean"
    TO_COMBINED_MEAN = "to_combined_mean"
