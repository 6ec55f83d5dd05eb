from ._demographic_estimation import demographic_estimation, minority_estimation
from ._gender_estimation import GenderEstimation
from ._minority_estimation import MinorityEstimation
from ._cache import Cache

__all__ = [
    "demographic_estimation",
    "minority_estimation",
    "GenderEstimation",
    "MinorityEstimation",
    "Cache",
]
