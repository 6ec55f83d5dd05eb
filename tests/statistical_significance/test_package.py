import pandas as pd
import pytest

import nalvo_vuzozodov.statistical_significance as tests_package
from nalvo_vuzozodov.statistical_significance import bootstrapping


def test_exports():
    namespace = {}
    exec("from nalvo_vuzozodov.statistical_significance import *", namespace)
    assert sorted(k for k in namespace if not k.startswith("__")) == [
        "bootstrapping", "chi_squared_test", "fishers_exact", "fishers_or_chi_squared", "stacked_regression",
    ]
    assert not hasattr(tests_package, "two_sample_t_test")
    with pytest.raises(ImportError):
        exec("from nalvo_vuzozodov.statistical_significance import two_sample_t_test", {})


@pytest.mark.parametrize("extra", [{}, {"resamples": 10, "sample": 3, "seed": 1, "replace": True}])
def test_unimplemented_tests_refuse(extra):
    from nalvo_vuzozodov.statistical_significance._two_sample_t_test import two_sample_t_test

    args = (pd.DataFrame({"B": [1]}), ["B"], ["W"], ["R"], pd.Series([1]))
    with pytest.raises(NotImplementedError) as error:
        bootstrapping(*args, **extra)
    assert str(error.value) == "Bootstrapping will be implemented soon."
    with pytest.raises(NotImplementedError) as error:
        two_sample_t_test(*args)
    assert str(error.value) == "Bootstrapping will be implemented soon."
