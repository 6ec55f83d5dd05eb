"""The engine's answer to "are the row labels unique?" equals pandas' on every kind of
integer and date-time index, dense, sparse, stepped, sorted or shuffled."""
import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov._engine_api.columns import index_is_unique


rng = np.random.default_rng(7)
N = 20_000
I64 = np.iinfo(np.int64)


def _with_repeat(values):
    values = np.array(values)
    values[len(values) // 2] = values[-1]
    return values


CASES = {
    "shuffled range": rng.permutation(N),
    "sorted": np.arange(N) * 3 - 50,
    "reversed": np.arange(N)[::-1].copy(),
    "sparse": rng.choice(2**62, N, replace=False) - 2**61,
    "extremes": np.r_[I64.min, I64.max, rng.permutation(N)],
    "zero among sparse": np.r_[0, rng.choice(2**62, N, replace=False) + 1],
    "step of 10**9": rng.permutation(N) * 10**9 + 17,
    "step with one stray value": np.r_[rng.permutation(N) * 10**9, 5],
    "single": np.array([4]),
}


@pytest.mark.parametrize("values", list(CASES.values()), ids=list(CASES))
@pytest.mark.parametrize("repeat", [False, True])
def test_integer_index(values, repeat):
    if repeat and len(values) > 1:
        values = _with_repeat(values)
    for dtype in (np.int64, ">i8"):
        index = pd.Index(values.astype(dtype))
        assert index_is_unique(index) == pd.Index(values).is_unique


@pytest.mark.parametrize(
    "index",
    [
        pd.Index(np.arange(1000, dtype=np.int32)[::-1]),
        pd.Index(np.r_[np.arange(999, dtype=np.int32), 3]),
        pd.Index(np.r_[np.uint64(2**63 + 5), np.arange(10, dtype=np.uint64)]),
        pd.Index(np.r_[np.uint64(2**63 + 5), np.uint64(2**63 + 5), np.uint64(1)]),
        pd.DatetimeIndex(pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.permutation(N), unit="s")),
        pd.DatetimeIndex(["2020-01-01", "2020-01-02", "2020-01-01"]),
        pd.DatetimeIndex(["2020-01-01", None, None]),
        pd.date_range("2020-01-01", periods=50, freq="h", tz="Europe/Paris"),
        pd.TimedeltaIndex([1, 2, 2], unit="D"),
        pd.period_range("2020-01", periods=24, freq="M"),
        pd.RangeIndex(5, 500, 7),
        pd.Index(["a", "b", "a"]),
        pd.Index([1.5, 2.5, np.nan, np.nan]),
        pd.MultiIndex.from_tuples([(1, 2), (1, 3), (1, 2)]),
    ],
    ids=lambda index: type(index).__name__ + "-" + str(index.dtype),
)
def test_other_indexes(index):
    assert index_is_unique(index) == index.is_unique
