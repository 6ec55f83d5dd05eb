from ._cache import Cache
from ._demographic_estimation import demographic_estimation, minority_estimation
from ._gender_estimation import GenderEstimation
from ._minority_estimation import MinorityEstimation
from ._race_estimation import RaceEstimation

__all__ = [
    "demographic_estimation",
    "minority_estimation",
    "RaceEstimation",
    "GenderEstimation",
    "MinorityEstimation",
    "Cache",
]
