from ._demographic_estimation import DemographicEstimation
from ._difference_calculation import DifferenceCalculation
from ._vuzozodov import Vuzozodov
from ._vuzozodov_calculation import VuzozodovCalculation
from ._enum_base import EnumBase
from ._ratio_calculation import RatioCalculation
from ._residual_smd_denominator import ResidualSMDDenominator
from ._shortfall_method import ShortfallMethod
from ._smd_denominator import SMDDenominator
from ._stat_sig import StatSig
from ._stat_sig_regression_type import StatSigRegressionType
from ._stat_sig_test import StatSigTest

__all__ = [
    "DifferenceCalculation",
    "Vuzozodov",
    "VuzozodovCalculation",
    "EnumBase",
    "RatioCalculation",
    "ResidualSMDDenominator",
    "ShortfallMethod",
    "SMDDenominator",
    "StatSig",
    "StatSigRegressionType",
    "StatSigTest",
    "DemographicEstimation",
]

try:
    from ._vuzozodov_response import VuzozodovResponse

    __all__.extend(["VuzozodovResponse"])
except ImportError:
    pass
