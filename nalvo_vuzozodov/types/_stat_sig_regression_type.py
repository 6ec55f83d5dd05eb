from ._enum_base import EnumBase


class StatSigRegressionType(EnumBase):
    """Type of regression of the stacked regression test."""

    GAUSSIAN = "gaussian"
    LOGISTIC = "logistic"
