"""Intersection columns and category row sums against pandas."""
import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov._engine_api.intersections import any_row_sum_above, intersect



@pytest.fixture
def members():
    rng = np.random.default_rng(21)
    n = 5000
    frame = pd.DataFrame(
        {
            "a": rng.random(n),
            "b": pd.array(rng.integers(0, 2, n), dtype="Int64"),
            "c": rng.integers(0, 2, n).astype(bool),
            "d": rng.choice([0.0, 0.5, np.inf, np.nan], n),
        }
    )
    frame.loc[rng.random(n) < 0.1, "b"] = pd.NA
    weight = pd.Series(rng.random(n) * 3)
    weight[rng.random(n) < 0.05] = np.nan
    weight[rng.random(n) < 0.05] = 0.0
    return frame, weight


PRODUCTS = [[0, 1], [1, 2], [0, 1, 3], [3, 2], [2]]


@pytest.mark.parametrize("weighted", [False, True])
def test_intersections_equal_pandas_row_products(members, weighted):
    frame, weight = members
    columns = [frame[c] for c in frame]
    got_members, got = intersect(columns, PRODUCTS, weight if weighted else None)
    floats = frame.astype("float64")
    for product, column in zip(PRODUCTS, got):
        with np.errstate(invalid="ignore"):  # infinity times 0
            want = floats.iloc[:, product].prod(axis=1, skipna=False, min_count=1)
            if weighted:
                want = want * weight
        np.testing.assert_array_equal(column, want.to_numpy())
    if weighted:
        for j, column in enumerate(got_members):
            with np.errstate(invalid="ignore"):
                want = floats.iloc[:, j] * weight
            np.testing.assert_array_equal(column, want.to_numpy())
    else:
        assert got_members == []


def test_category_row_sums(members):
    frame, _ = members
    frame = frame[["a", "b", "c"]].astype("float64") / 3
    frame.loc[0, ["a", "b", "c"]] = np.nan
    sums = frame.sum(axis=1, min_count=1)
    columns = [frame[c] for c in frame]
    assert any_row_sum_above(columns, sums.max()) is False
    assert any_row_sum_above(columns, sums.max() - 1e-9) is True
    assert any_row_sum_above([pd.Series(["x", "y"])], 1.0) is None
