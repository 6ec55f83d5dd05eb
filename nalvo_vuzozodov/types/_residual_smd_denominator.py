from ._enum_base import EnumBase


class ResidualSMDDenominator(EnumBase):
    """Denominator of the residual standardized mean difference."""

    POOLED = "pooled"
    POPULATION = "population"
