from ._bootstrapping import bootstrapping
from ._chi_squared_test import chi_squared_test
from ._fishers_exact import fishers_exact
from ._fishers_or_chi_squared import fishers_or_chi_squared
from ._stacked_regression import stacked_regression

__all__ = [
    "bootstrapping",
    "chi_squared_test",
    "fishers_exact",
    "fishers_or_chi_squared",
    "stacked_regression",
]
