"""Order statistics, quantiles and medians of a column, found without sorting it, against
NumPy's sort, the table library's quantiles and the statistics library's weighted
quantiles."""
import threading

import numpy as np
import pandas as pd
import pytest
from statsmodels.stats.weightstats import DescrStatsW

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api import parts
from nalvo_vuzozodov._engine_api.quantiles import (
    at_least,
    linear_quantiles,
    median,
    order_statistics,
    weighted_quantiles,
)



def samples(n, rng):
    """Value columns whose spreads defeat simple bucketing: ties, heavy tails, both signs,
    extremes, infinities, signed zeros, a constant."""
    mixed = rng.normal(size=n)
    mixed[::7] = 1e300
    mixed[::11] = -np.inf
    mixed[::13] = 5e-324
    mixed[::17] = -0.0
    return {
        "normal": rng.normal(size=n),
        "ties": rng.integers(-50, 50, n).astype(float),
        "three values": rng.choice([0.0, 1.0, 2.5], n),
        "heavy tail": np.exp(rng.normal(size=n) * 30),
        "mixed": mixed,
        "constant": np.full(n, 3.25),
        "clustered": 1.0 + rng.random(n) * 1e-12,
    }


@pytest.mark.parametrize("n", [1, 2, 7, 4096, 4097, 60_000])
def test_order_statistics_match_a_sort(n):
    rng = np.random.default_rng(n)
    for name, values in samples(n, rng).items():
        ranks = sorted({0, n - 1, n // 2, n // 3, max(n - 2, 0), (n * 9) // 10})
        got = _engine.order_statistics(values, ranks)
        assert np.array_equal(got, np.sort(values)[ranks]), name


@pytest.mark.parametrize("n", [4097, 60_000])
def test_order_statistics_in_parts_match_a_sort(monkeypatch, n):
    # A long column is narrowed down in parts of rows; the values it finds are the sort's,
    # -0.0 read as 0.0, and missing values take no part.
    monkeypatch.setattr(parts, "PART_ROWS", 2048)
    rng = np.random.default_rng(n + 1)
    columns = samples(n, rng)
    with_missing = rng.normal(size=n)
    with_missing[::3] = np.nan
    columns["missing"] = with_missing
    for name, values in columns.items():
        present = np.sort(values[~np.isnan(values)]) + 0.0
        m = len(present)
        ranks = np.array(sorted({0, m - 1, m // 2, m // 3, max(m - 2, 0), (m * 9) // 10}))
        got = order_statistics(pd.Series(values), ranks)
        assert got.tobytes() == present[ranks].tobytes(), name
    with pytest.raises(ValueError, match=f"rank {n} of {n} values"):
        order_statistics(pd.Series(columns["normal"]), np.array([0, n]))


def test_order_statistics_skip_missing_values_and_weights():
    rng = np.random.default_rng(3)
    values = rng.normal(size=20_000)
    values[::5] = np.nan
    weight = rng.random(20_000)
    weight[::3] = np.nan
    weight[1::7] = np.inf
    present = np.sort(values[~np.isnan(values)])
    assert np.array_equal(_engine.order_statistics(values, [0, 5, len(present) - 1]), present[[0, 5, -1]])
    kept = np.sort(values[~np.isnan(values) & np.isfinite(weight)])
    assert np.array_equal(
        _engine.order_statistics(values, [0, 100, len(kept) - 1], weight), kept[[0, 100, -1]]
    )
    with pytest.raises(ValueError):
        _engine.order_statistics(values, [len(present)])


@pytest.mark.parametrize("dtype", ["float32", "int8", "int64", "uint16", "bool"])
def test_order_statistics_read_stored_types(dtype):
    values = np.random.default_rng(4).integers(0, 100, 9000).astype(dtype)
    ranks = [0, 4500, 8999]
    assert np.array_equal(_engine.order_statistics(values, ranks), np.sort(values).astype(float)[ranks])


POINTS = [1e-9, 0.07, 0.1, 0.2, 0.25, 1 / 3, 0.5, 0.6, 0.75, 0.8, 0.9, 0.999, 1.0]


@pytest.mark.parametrize("n", [1, 2, 3, 4, 10, 1001, 50_000])
def test_linear_quantiles_equal_the_table_library(n):
    rng = np.random.default_rng(n)
    for name, values in samples(n, rng).items():
        if name == "mixed":
            values = values[np.isfinite(values)]
            if not len(values):
                continue
        series = pd.Series(values)
        want = series.quantile(POINTS).to_numpy()
        np.testing.assert_array_equal(linear_quantiles(series, POINTS), want, err_msg=name)


def test_linear_quantiles_of_integer_scores():
    scores = pd.Series(np.random.default_rng(1).integers(-1000, 1000, 777))
    np.testing.assert_array_equal(
        linear_quantiles(scores, POINTS), scores.quantile(POINTS).to_numpy()
    )


@pytest.mark.parametrize("weights", ["integers", "fractions", "with zeros"])
@pytest.mark.parametrize("n", [1, 5, 999, 40_000])
def test_weighted_quantiles_equal_the_statistics_library(n, weights):
    rng = np.random.default_rng(n)
    if weights == "integers":
        weight = rng.integers(1, 4, n).astype(float)
    elif weights == "fractions":
        weight = rng.random(n) + 0.01
    else:
        weight = rng.integers(0, 3, n).astype(float)
        weight[0] = 1.0
    for name, values in samples(n, rng).items():
        if name == "mixed":
            continue
        want = DescrStatsW(data=values, weights=weight).quantile(POINTS).to_numpy()
        got = weighted_quantiles(pd.Series(values), pd.Series(weight), POINTS)
        np.testing.assert_array_equal(got, want, err_msg=name)


def test_weighted_quantiles_take_only_rows_with_a_present_finite_weight():
    # Scores 1, 2, 3, 4; the row of 2 has no weight. At the point 1/3 the cumulative
    # weight meets a third of the total exactly at 1, whose next value is 3: the
    # midpoint is 2. Counting the weightless row as a weight of 0 would give 1.5.
    scores = pd.Series([1.0, 2.0, 3.0, 4.0])
    got = weighted_quantiles(scores, pd.Series([1.0, np.nan, 1.0, 1.0]), [1 / 3])
    assert got[0] == 2.0
    assert DescrStatsW(data=[1.0, 3.0, 4.0], weights=[1.0, 1.0, 1.0]).quantile([1 / 3]).iloc[0] == 2.0
    # An infinite weight takes no part either; with no weight at all there is no quantile.
    got = weighted_quantiles(scores, pd.Series([1.0, 1.0, np.inf, 1.0]), [0.5, 1.0])
    assert list(got) == list(DescrStatsW(data=[1.0, 2.0, 4.0], weights=[1.0, 1.0, 1.0]).quantile([0.5, 1.0]))
    assert np.isnan(weighted_quantiles(scores, pd.Series([np.nan] * 4), [0.5])).all()


def test_weighted_midpoint_of_integer_scores_is_not_truncated():
    # Integer scores 1, 2, 3, 4 with equal weights at 0.5: the midpoint of 2 and 3.
    scores = pd.Series([1, 2, 3, 4])
    assert weighted_quantiles(scores, pd.Series([1.0] * 4), [0.5])[0] == 2.5


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5000, 5001])
def test_median_equals_the_table_library(n):
    values = pd.Series(np.random.default_rng(n).normal(size=n))
    assert median(values) == values.median()


def test_at_least():
    values = pd.Series([1.0, 2.5, -np.inf, np.nan, 2.5, np.inf], index=list("abcdef"))
    got = at_least(values, 2.5)
    pd.testing.assert_series_equal(got, values >= 2.5)


def test_selection_in_threads():
    values = np.random.default_rng(8).normal(size=200_000)
    ranks = [0, 1000, 100_000, 199_999]
    want = np.sort(values)[ranks]
    results = []

    def work():
        for _ in range(5):
            results.append(_engine.order_statistics(values, ranks))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(r, want) for r in results)
