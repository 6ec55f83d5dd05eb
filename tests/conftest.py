import numpy as np
import pandas as pd
import pytest

import nalvo_vuzozodov

# The public metrics whose functions are not built yet. A test of one of them expects the
# function to be missing and skips; the day it lands, that test fails until its name is
# taken out of this set, and from then on it runs like any other. Every metric not in the
# set must be exported, so a lost export fails too.
NOT_BUILT = frozenset()


@pytest.fixture
def not_built():
    """The names of the public metrics not built yet (test modules cannot import this file)."""
    return NOT_BUILT


@pytest.fixture
def built_metric():
    """Looks a public metric up by name in `nalvo_vuzozodov.vuzozodov`: skips the test while
    the metric is one of those not built yet, and fails it when a metric is missing that
    should be there, or is there but still listed as not built."""

    def look_up(name):
        function = getattr(nalvo_vuzozodov.vuzozodov, name, None)
        if name in NOT_BUILT:
            assert function is None, name + " is built: take it out of NOT_BUILT in tests/conftest.py"
            pytest.skip(name + " is not built yet")
        assert function is not None, name + " is missing from nalvo_vuzozodov.vuzozodov"
        return function

    return look_up


@pytest.fixture
def random_groups():
    """Random membership data with NaN, zeros, fractional values, nullable columns and weights."""
    rng = np.random.default_rng(7)
    n = 500
    frame = pd.DataFrame(
        {
            "A": rng.integers(0, 2, n).astype(float),
            "B": rng.random(n),
            "C": rng.choice([0.0, 0.25, 1.0, np.nan], n),
            "D": pd.array(rng.integers(0, 2, n), dtype="Int64"),
            "E": rng.integers(0, 2, n).astype(bool),
            "F": np.full(n, np.nan),
        }
    )
    frame.loc[rng.random(n) < 0.1, "D"] = pd.NA
    frame.loc[rng.random(n) < 0.1, "B"] = np.nan
    weight = pd.Series(rng.random(n) * 3)
    weight[rng.random(n) < 0.05] = 0.0
    weight[rng.random(n) < 0.05] = np.nan
    outcome = pd.Series(rng.integers(0, 2, n), dtype="Int64")
    label = pd.Series(rng.integers(0, 2, n).astype(bool), dtype="boolean")
    return frame, weight, outcome, label
