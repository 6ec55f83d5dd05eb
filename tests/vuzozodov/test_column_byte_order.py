"""Columns stored in the other byte order (read from a file, or a NumPy view) give the same
results as the same values stored natively."""
import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import (
    adverse_impact_ratio,
    residual_standardized_mean_difference,
    standardized_mean_difference,
)

PROTECTED, REFERENCE, CATEGORIES = ["Black", "Female"], ["White", "Male"], ["Race", "Gender"]
ROWS = 5000  # several blocks of the engine, and a partial one


def swapped(series: pd.Series, dtype: str) -> pd.Series:
    """The series' values in `dtype`, stored big-endian (the other order on this machine)."""
    values = series.to_numpy().astype(dtype).astype(np.dtype(dtype).newbyteorder(">"))
    assert not values.dtype.isnative
    return pd.Series(values, index=series.index, name=series.name)


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(17)
    white = rng.random(ROWS)
    male = (rng.random(ROWS) < 0.5).astype(float)
    male[rng.random(ROWS) < 0.03] = np.nan
    index = pd.Index(rng.permutation(ROWS) * 3 + 1000)  # not a range
    groups = pd.DataFrame(
        {"White": white, "Black": 1 - white, "Male": male, "Female": 1 - male}, index=index
    )
    return {
        "groups": groups,
        "selected": pd.Series((rng.random(ROWS) < 0.4 + 0.2 * white).astype(np.int64), index=index),
        "flag": pd.Series(rng.integers(0, 2, ROWS), index=index),
        "score": pd.Series(rng.normal(600, 50, ROWS) + 10 * white, index=index),
        "truth": pd.Series(rng.normal(600, 50, ROWS), index=index),
        "weight": pd.Series(rng.uniform(0.5, 2.0, ROWS), index=index),
    }


def big_endian_frame(frame: pd.DataFrame) -> pd.DataFrame:
    swapped_frame = pd.DataFrame({name: swapped(frame[name], "f8") for name in frame.columns})
    assert all(not dtype.isnative for dtype in swapped_frame.dtypes)
    return swapped_frame


def air(d, groups=None, outcome=None, label=None, weight=None):
    return adverse_impact_ratio(
        d["groups"] if groups is None else groups, PROTECTED, REFERENCE, CATEGORIES,
        d["selected"] if outcome is None else outcome, 0.8, 0.0,
        label=d["flag"] if label is None else label,
        sample_weight=d["weight"] if weight is None else weight,
    )


def smd(d, groups=None, outcome=None, label=None, weight=None):
    return standardized_mean_difference(
        d["groups"] if groups is None else groups, PROTECTED, REFERENCE, CATEGORIES,
        d["score"] if outcome is None else outcome, 0.0,
        label=d["truth"] if label is None else label,
        sample_weight=d["weight"] if weight is None else weight,
    )


def residual_smd(d, groups=None, prediction=None, label=None, weight=None):
    return residual_standardized_mean_difference(
        d["groups"] if groups is None else groups, PROTECTED, REFERENCE, CATEGORIES,
        d["score"] if prediction is None else prediction,
        d["truth"] if label is None else label, 0.0,
        sample_weight=d["weight"] if weight is None else weight,
    )


@pytest.mark.parametrize(
    "metric, swap",
    [
        (air, lambda d: {"groups": big_endian_frame(d["groups"])}),
        (air, lambda d: {"outcome": swapped(d["selected"], "i8")}),
        (air, lambda d: {"outcome": swapped(d["selected"], "i4")}),
        (air, lambda d: {"outcome": swapped(d["selected"], "f8")}),
        (air, lambda d: {"label": swapped(d["flag"], "i8"), "weight": swapped(d["weight"], "f8")}),
        (smd, lambda d: {"groups": big_endian_frame(d["groups"])}),
        (smd, lambda d: {"outcome": swapped(d["score"], "f8")}),
        (smd, lambda d: {"outcome": swapped(d["selected"], "i4")}),
        (smd, lambda d: {"label": swapped(d["truth"], "f8"), "weight": swapped(d["weight"], "f4")}),
        (residual_smd, lambda d: {"groups": big_endian_frame(d["groups"])}),
        (residual_smd, lambda d: {"prediction": swapped(d["score"], "f8")}),
        (residual_smd, lambda d: {"label": swapped(d["truth"], "f8")}),
        (residual_smd, lambda d: {"weight": swapped(d["weight"], "f8")}),
    ],
    ids=[
        "air-groups", "air-outcome-i8", "air-outcome-i4", "air-outcome-f8",
        "air-label-weight", "smd-groups", "smd-outcome-f8", "smd-outcome-i4",
        "smd-label-weight", "rsmd-groups", "rsmd-prediction", "rsmd-label", "rsmd-weight",
    ],
)
def test_big_endian_columns_give_the_native_result(data, metric, swap):
    columns = swap(data)
    native = {
        name: column.astype(column.dtype.newbyteorder("="))
        if isinstance(column, pd.Series) else column.astype({c: np.float64 for c in column})
        for name, column in columns.items()
    }
    want = metric(data, **native)
    got = metric(data, **columns)
    pd.testing.assert_frame_equal(got.summary_table, want.summary_table)
    pd.testing.assert_frame_equal(
        got.statistical_significance.summary_table, want.statistical_significance.summary_table
    )
    # The table is that of plausible numbers, not of bytes read in the wrong order.
    totals = got.summary_table["Total"]
    assert ((totals > 100) & (totals < 3 * ROWS)).all()
