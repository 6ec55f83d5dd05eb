import threading

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.columns import (
    any_missing,
    any_negative,
    engine_array,
    scan_groups,
    scan_values,
)
from nalvo_vuzozodov._engine_api.tally import group_tally



def pandas_tally(frame, weight, outcome, label):
    members = frame.astype("float64")
    if weight is not None:
        members = members.mul(weight.astype("float64"), axis=0)
    result = pd.DataFrame(
        {
            "count": members.count(),
            "total": members.sum(min_count=1),
        }
    )
    if outcome is not None:
        result["favorable"] = members.mul(outcome.astype("float64"), axis=0).sum(min_count=1)
    if label is not None:
        result["label"] = members.mul(label.astype("float64"), axis=0).sum(min_count=1)
    return result


@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("with_outcome", [False, True])
def test_group_tally_matches_pandas(random_groups, weighted, with_outcome):
    frame, weight, outcome, label = random_groups
    weight = weight if weighted else None
    outcome = outcome if with_outcome else None
    before = frame.copy()
    got = group_tally(frame, weight=weight, outcome=outcome, label=label)
    want = pandas_tally(frame, weight, outcome, label)
    assert list(got["count"]) == list(want["count"])
    for column in want.columns.drop("count"):
        np.testing.assert_allclose(got[column], want[column], rtol=1e-12, equal_nan=True)
    pd.testing.assert_frame_equal(frame, before)


def test_group_tally_ieee_semantics():
    frame = pd.DataFrame({"a": [0.0, 1.0, 1.0], "b": [np.inf, 1.0, np.nan]})
    weight = pd.Series([np.inf, 2.0, 1.0])
    got = group_tally(frame, weight=weight, outcome=pd.Series([1.0, 0.0, 1.0]))
    # 0 * inf is NaN, so that row is not present in "a"; inf * inf stays inf in "b".
    assert list(got["count"]) == [2, 2]
    assert got.loc["a", "total"] == 3.0 and got.loc["b", "total"] == np.inf
    assert got.loc["a", "favorable"] == 1.0 and got.loc["b", "favorable"] == np.inf


def test_group_tally_is_accurate():
    import math

    rng = np.random.default_rng(5)
    values = np.concatenate([np.full(10**6, 0.1), 1e8 + rng.random(10**5)])
    rng.shuffle(values)
    got = group_tally(pd.DataFrame({"a": values}))
    assert got.loc["a", "total"] == pytest.approx(math.fsum(values), rel=1e-13)


@pytest.mark.parametrize(
    "dtype", ["float64", "float32", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", "bool"]
)
def test_group_tally_reads_stored_types(dtype):
    rng = np.random.default_rng(2)
    n = 5000  # several blocks of rows, and a partial one
    members = pd.DataFrame({"a": rng.integers(0, 2, n).astype(dtype), "b": rng.integers(0, 2, n).astype(dtype)})
    outcome = pd.Series(rng.integers(0, 2, n).astype(dtype))
    weight = pd.Series(rng.integers(0, 3, n).astype(dtype))
    got = group_tally(members, weight=weight, outcome=outcome, label=outcome)
    want = pandas_tally(members, weight, outcome, outcome)
    np.testing.assert_allclose(got[["count", "total", "favorable", "label"]], want, rtol=1e-12)


def test_group_tally_strided_columns():
    block = np.random.default_rng(4).random((3000, 3))  # row-major: every column is strided
    frame = pd.DataFrame(block, columns=list("abc"))
    assert engine_array(frame["a"]).strides[0] == 24
    got = group_tally(frame, outcome=pd.Series(block[:, 2] > 0.5))
    np.testing.assert_allclose(got["favorable"], pandas_tally(frame, None, pd.Series(block[:, 2] > 0.5), None)["favorable"], rtol=1e-12)


def test_columns_cross_without_copy():
    frame = pd.DataFrame({"a": np.arange(5.0), "b": np.ones(5)})
    assert np.shares_memory(engine_array(frame["a"]), frame._mgr.blocks[0].values)
    flags = pd.Series([True, False])
    assert np.shares_memory(engine_array(flags), flags.to_numpy())


def test_engine_rejects_bad_input():
    with pytest.raises(ValueError):
        _engine.group_tally([np.ones(3)], 3, 0, 3, np.ones(2), None, None)
    with pytest.raises(ValueError):
        _engine.group_tally([np.ones((2, 2))], 2, 0, 2, None, None, None)
    with pytest.raises(ValueError):
        _engine.group_tally([np.array(["a", "b"])], 2, 0, 2, None, None, None)
    for start, stop in [(0, 4), (2, 1)]:
        with pytest.raises(ValueError, match="row range outside the columns"):
            _engine.group_tally([np.ones(3)], 3, start, stop, None, None, None)


def test_group_tally_in_threads(random_groups):
    frame, weight, outcome, label = random_groups
    want = group_tally(frame, weight=weight, outcome=outcome)
    results = []

    def work():
        for _ in range(20):
            results.append(group_tally(frame, weight=weight, outcome=outcome))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r.equals(want) for r in results)


@pytest.mark.parametrize(
    "frame",
    [
        pd.DataFrame({"a": [1.0, np.nan, 0.5], "b": [0.0, np.nan, 1.0]}),
        pd.DataFrame({"a": [1.0, np.nan, 0.5], "b": [0.0, 1.0, 1.0]}),
        pd.DataFrame({"a": pd.array([1, None, 0], dtype="Int64"), "b": [0.0, np.nan, 1.0]}),
        pd.DataFrame({"a": pd.array([1, None, 0], dtype="Int64"), "b": [0.0, 2.0, -1.0]}),
        pd.DataFrame({"a": ["x", None, "y"], "b": [0.0, np.nan, 1.0]}),
        pd.DataFrame({"a": [True, False, True], "b": [-0.0, 3.0, 1.0]}),
    ],
)
def test_validation_scans_match_pandas(frame):
    missing = frame.isna()
    partly_missing, _ = scan_groups(frame)
    assert partly_missing == [bool((missing.all(axis=1) != missing.any(axis=1)).any())]
    if all(pd.api.types.is_numeric_dtype(d) for d in frame.dtypes):
        assert any_negative(frame) == bool(frame.lt(0.0).any().any())
    for _, column in frame.items():
        assert any_missing(column) == bool(column.isna().any())
        if not column.isna().any():
            not_binary = not column.isin([0, 1, 0.0, 1.0, True, False]).all()
            assert scan_values(column)["any_not_binary"] == not_binary
