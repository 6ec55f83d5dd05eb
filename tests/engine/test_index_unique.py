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


def _repeated(values, at, source):
    values = values.copy()
    values[at] = values[source]
    return values


LONG = 50_000


@pytest.mark.parametrize(
    "values",
    [
        rng.permutation(LONG),
        _repeated(rng.permutation(LONG), 10, 11),  # a repeat inside one part
        _repeated(rng.permutation(LONG), LONG - 1, 0),  # the first row's value in the last part
        np.arange(LONG) * 5,  # increasing across the parts
        np.arange(LONG)[::-1].copy(),
        np.r_[np.arange(LONG // 2), np.arange(LONG // 2)],  # each half increasing, not the whole
        np.r_[np.arange(LONG // 2, LONG), np.arange(LONG // 2)],
        _repeated(rng.choice(2**62, LONG, replace=False), 7, LONG - 3),  # sparse: one pass
        rng.choice(4 * LONG, LONG, replace=False),  # gaps: fewer parts, each its own bitmap
        _repeated(rng.choice(4 * LONG, LONG, replace=False), 5, LONG - 5),
        _repeated(rng.choice(30 * LONG, LONG, replace=False), 5, LONG - 5),  # one bitmap
        np.r_[I64.min, I64.max, rng.permutation(LONG)],
    ],
    ids=["shuffled", "repeat in a part", "repeat across parts", "increasing", "decreasing",
         "two increasing halves", "rotated", "sparse", "gaps", "gaps with a repeat",
         "wide gaps with a repeat", "extremes"],
)
def test_a_long_index_in_parts_of_rows(values, monkeypatch):
    from nalvo_vuzozodov._engine_api import parts

    monkeypatch.setattr(parts, "PART_ROWS", 4096)
    for index in (pd.Index(values.astype(np.int64)), pd.Index(values.astype(np.int64).astype(">i8"))):
        assert index_is_unique(index) == pd.Index(values).is_unique


@pytest.mark.parametrize("where", [None, 0, LONG // 2, LONG - 1])
def test_long_row_labels_read_apart_are_compared_in_parts(where, monkeypatch):
    from nalvo_vuzozodov._engine_api import parts
    from nalvo_vuzozodov._engine_api.columns import indexes_equal

    monkeypatch.setattr(parts, "PART_ROWS", 4096)
    left = pd.Index(rng.permutation(LONG).astype(np.int64))
    values = left.to_numpy().copy()
    if where is not None:
        values[where] += 1
    right = pd.Index(values)
    assert indexes_equal(left, right) == left.equals(right) == (where is None)
    # Other kinds of index keep pandas' own comparison.
    assert indexes_equal(left, pd.Index(values.astype(float))) == left.equals(pd.Index(values.astype(float)))
    assert not indexes_equal(left, pd.RangeIndex(LONG))
    assert not indexes_equal(left, left[:-1])
