from ._cache import Cache
from ._race_estimation import RaceEstimation

__all__ = ["Cache", "RaceEstimation"]
