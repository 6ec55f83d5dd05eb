from ._enum_base import EnumBase


class SMDDenominator(EnumBase):
    """Denominator of the standardized mean difference."""

    POOLED = "pooled"
    POPULATION = "population"
