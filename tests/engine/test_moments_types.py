import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov._engine_api.columns import any_missing_difference, engine_array
from nalvo_vuzozodov._engine_api.moments import group_moments



@pytest.mark.parametrize("dtype", ["int8", "int64", "uint8", "float32", "bool"])
def test_moments_read_stored_types_like_floats(dtype):
    rng = np.random.default_rng(6)
    n = 3000  # several blocks
    members = pd.DataFrame({"a": rng.integers(0, 2, n), "b": rng.integers(0, 2, n)}).astype(dtype)
    outcome = pd.Series(rng.integers(0, 5, n)).astype(dtype if dtype != "bool" else "int64")
    prediction = pd.Series(rng.integers(0, 2, n)).astype(dtype)
    weight = pd.Series(rng.integers(1, 3, n)).astype(dtype if dtype != "bool" else "int16")
    assert np.shares_memory(engine_array(members["a"]), members["a"].to_numpy())

    def as_float(series):
        return series.astype("float64")

    typed = group_moments(members, outcome, weight=weight, subtract=prediction, overall=True)
    floats = group_moments(
        members.astype("float64"), as_float(outcome), weight=as_float(weight),
        subtract=as_float(prediction), overall=True,
    )
    pd.testing.assert_frame_equal(typed[0], floats[0])
    pd.testing.assert_series_equal(typed[1], floats[1])
    assert any_missing_difference(outcome, prediction) is False
