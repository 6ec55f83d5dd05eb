import multiprocessing
import os
import warnings
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pandas as pd
import pytest
import scipy.stats

from nalvo_vuzozodov.statistical_significance import chi_squared_test, fishers_exact, fishers_or_chi_squared
from nalvo_vuzozodov.statistical_significance import _fishers_or_chi_squared as module
from nalvo_vuzozodov.statistical_significance._fishers_or_chi_squared import (
    _chi_squared_test,
    _fishers_or_chi_squared,
)
from nalvo_vuzozodov.types import StatSig, StatSigTest


def table(cells):
    return pd.DataFrame(cells, index=["P", "R"], columns=["Favorable", "Unfavorable"])


def fisher_p(cells):
    return scipy.stats.fisher_exact(cells)[1]


@pytest.mark.parametrize(
    "cells, bound, p, chi2",
    [
        ([[np.inf, 1], [2, 3]], 100, np.nan, np.nan),
        ([[np.nan, np.nan], [np.nan, np.nan]], 100, np.nan, np.nan),
        ([[np.nan, np.nan], [3, 4]], 100, 1.0, np.nan),
        ([[3, 4], [np.nan, np.nan]], 100, 1.0, np.nan),
        ([[0, 40], [0, 60]], 100, 1.0, np.nan),
        ([[0, 0], [30, 70]], 100, 1.0, np.nan),
        ([[150, 250], [300, 200]], 100, 3.113045e-11, 44.1045),
        ([[120, 130], [180, 170]], 100, 0.4561, 0.555428),
        ([[200, 201], [200, 200]], 100, 1.0, 0.0),
        ([[100, 300], [300, 300]], 100, "fisher", np.nan),
        ([[101, 300], [300, 300]], 100, "chi2", "chi2"),
        ([[101, 101], [101, 10000]], 100, "fisher", np.nan),
        ([[150, 250], [300, 200]], np.inf, "fisher", np.nan),
        ([[1, 2], [3, 4]], -np.inf, "chi2", "chi2"),
    ],
)
def test_two_by_two(cells, bound, p, chi2):
    got_p, got_chi2 = _fishers_or_chi_squared(contingency_table=table(cells), max_for_fishers=bound)
    if p == "fisher":
        p = fisher_p(cells)
    if chi2 == "chi2":
        chi2, p = scipy.stats.chi2_contingency(np.array(cells, dtype=float), correction=True)[:2]
    np.testing.assert_allclose([got_p, got_chi2], [p, chi2], rtol=1e-4, equal_nan=True)


@pytest.mark.parametrize(
    "cells",
    [
        [[0.4, 0.6], [0.7, 0.3]],  # every cell truncated to 0: empty margins, p = 1
        [[2.9, 1.2], [0.7, 5.5]],  # [[2, 1], [0, 5]]
        [[0.9, 40.0], [3.0, 7.0]],  # a first row of 40 after the cast
        [[2, 9], [13, 4]],
        # Integers beyond 2**53 kept exact (as floats, SciPy answers NaN here).
        [[30, 7], [2**30, 2**54 + 1]],
    ],
)
def test_one_table_by_fishers_test_equals_scipy(cells):
    """The frame's own cells reach Fisher's test, cast to integers as SciPy casts them:
    equal to the last bit to SciPy's fisher_exact of the frame."""
    frame = table(cells)
    p_value, chi2 = _fishers_or_chi_squared(contingency_table=frame)
    assert np.isnan(chi2)
    assert p_value == scipy.stats.fisher_exact(frame, alternative="two-sided")[1]


def test_one_table_of_another_shape_by_fishers_test_is_scipys_error():
    frame = pd.DataFrame([[1, 2], [3, 4], [5, 6]])
    with pytest.raises(ValueError) as expected:
        scipy.stats.fisher_exact(frame)
    with pytest.raises(ValueError) as got:
        _fishers_or_chi_squared(contingency_table=frame)
    assert str(got.value) == str(expected.value)


def test_chi_squared_helper():
    assert _chi_squared_test(observed=np.array([1.0, 2.0]), expected=np.array([1.5, 1.5])) == (0.0, 1.0)
    observed = np.array([[150.0, 250.0], [300.0, 200.0]])
    expected = np.array([[200.0, 200.0], [250.0, 250.0]])
    chi2, _ = _chi_squared_test(observed=observed, expected=expected, correction=False)
    assert chi2 == pytest.approx(((observed - expected) ** 2 / expected).sum())
    assert observed[0, 0] == 150.0


@pytest.fixture
def four_rows():
    frame = pd.DataFrame({"Black": [1, 1, 0, 0], "White": [0, 0, 1, 1]})
    return frame, pd.Series([1, 0, 1, 0]), pd.Series([150, 250, 300, 200])


def test_small_example(four_rows):
    frame, outcome, _ = four_rows
    result = fishers_or_chi_squared(frame, ["Black"], ["White"], ["Race"], outcome)
    expected = pd.DataFrame(
        {
            "Reference Group": ["White", ""],
            "Group Category": ["Race", "Race"],
            "Observations": [4, 4],
            "Percent Missing": [0.0, 0.0],
            "Total": [2.0, 2.0],
            "P-Values": [1.0, np.nan],
            "Chi-Squared": [np.nan, np.nan],
        },
        index=pd.Index(["Black", "White"], name="Group"),
    )
    assert result == StatSig(StatSigTest.FISHERS_OR_CHI_SQUARED, expected)


def test_small_example_weighted(four_rows):
    frame, outcome, weight = four_rows
    args = (frame, ["Black"], ["White"], ["Race"], outcome, weight)
    either, chi2, fisher = fishers_or_chi_squared(*args), chi_squared_test(*args), fishers_exact(*args)
    assert (either.stat_sig_test, chi2.stat_sig_test, fisher.stat_sig_test) == (
        StatSigTest.FISHERS_OR_CHI_SQUARED, StatSigTest.CHI_SQUARED_TEST, StatSigTest.FISHERS_EXACT,
    )
    for result in (either, chi2):
        row = result.summary_table.loc["Black"]
        assert row["P-Values"] == pytest.approx(3.113045e-11, rel=1e-5)
        assert row["Chi-Squared"] == pytest.approx(44.1045, rel=1e-5)
    assert list(either.summary_table["Total"]) == [400.0, 500.0]
    assert fisher.summary_table.loc["Black", "P-Values"] == pytest.approx(fisher_p([[150, 250], [300, 200]]))
    assert np.isnan(fisher.summary_table.loc["Black", "Chi-Squared"])
    pd.testing.assert_frame_equal(frame, pd.DataFrame({"Black": [1, 1, 0, 0], "White": [0, 0, 1, 1]}))


def test_missing_rows_and_empty_groups():
    frame = pd.DataFrame(
        {
            "B": [1, 1, np.nan, 0], "W": [0, 0, np.nan, 1],
            "F": [np.nan] * 4, "M": [np.nan] * 4,
            "Z": [0, 0, 0, 0], "Y": [1, 1, 1, 1],
        }
    )
    result = fishers_or_chi_squared(
        frame, ["B", "F", "Z"], ["W", "M", "Y"], ["Race", "Gender", "Other"], pd.Series([1, 0, 1, 1])
    ).summary_table
    assert result.loc["B", "Observations"] == 3 and result.loc["B", "Percent Missing"] == 0.25
    assert result.loc["F", "Observations"] == 0 and result.loc["F", "Percent Missing"] == 1.0
    assert np.isnan(result.loc["F", "Total"]) and np.isnan(result.loc["F", "P-Values"])
    assert result.loc["Z", "Total"] == 0 and result.loc["Z", "P-Values"] == 1.0
    assert list(result.index) == ["B", "W", "F", "M", "Z", "Y"]


def call_error(frame=None, protected=("Black",), reference=("White",), categories=("Race",), outcome=None, weight=None):
    frame = pd.DataFrame({"Black": [1.0] * 5 + [0.0] * 5, "White": [0.0] * 5 + [1.0] * 5}) if frame is None else frame
    outcome = pd.Series([1, 0] * 5) if outcome is None else outcome
    with pytest.raises(ValueError) as error:
        fishers_or_chi_squared(frame, list(protected), list(reference), list(categories), outcome, weight)
    return str(error.value)


TEN = pd.DataFrame({"Black": [1.0] * 5 + [0.0] * 5, "White": [0.0] * 5 + [1.0] * 5})


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(protected=["B", "H"], reference=["W", "W"], categories=["R", "R", "R"]),
         "Mismatching lengths:\n\tprotected_groups: 2\n\treference_groups: 2\n\tgroup_categories: 3"),
        (dict(protected=[], reference=[], categories=[]), "protected_groups is empty."),
        (dict(frame=pd.DataFrame(columns=list("abcd"))), "group_data is empty with shape (0, 4)."),
        (dict(outcome=pd.Series([1] * 9)), "group_data length 10 does not match outcome length 9."),
        (dict(frame=TEN.assign(H=1.0), protected=["Black", "H"], reference=["White", "White"], categories=["Race", "Ethnicity"]),
         "A reference group cannot belong to more than one group category. If this is intentional, create a "
         "duplicate column with a different name for the reused reference group."),
        (dict(frame=TEN.assign(Black=[np.nan] + [1.0] * 4 + [0.0] * 5)),
         "Every value in row belonging to the same group category must be all missing or all non-missing."),
        (dict(outcome=pd.Series([1, None] * 5, dtype="Int64")), "outcome contains missing values."),
        (dict(protected=["Black", "Black"], reference=["White", "White"], categories=["Race", "Race"]),
         "['Black'] is used more than once in protected_groups."),
        (dict(frame=TEN.set_axis([0] * 10), outcome=pd.Series([1, 0] * 5, index=[0] * 10)),
         "group_data.index has non-unique values."),
        (dict(outcome=pd.Series([1, 0] * 5, index=range(9, -1, -1))), "outcome.index does not match group_data.index"),
        (dict(frame=TEN.assign(Black=["1"] * 10)), 'Column "Black" of group_data has a non-numeric data type object.'),
        (dict(frame=TEN.assign(Black=[-1.0] * 10)), "group_data contains negative values."),
        (dict(weight=pd.Series(["a"] * 10)), "sample_weight has a non-numeric data type object."),
        (dict(weight=pd.Series([-1.0] + [1.0] * 9)), "sample_weight contains negative values."),
        (dict(weight=pd.Series([1.0] * 9)), "group_data length 10 does not match sample_weight length 9."),
        (dict(weight=pd.Series([1.0] * 10, index=range(1, 11))), "sample_weight.index does not match group_data.index."),
        (dict(frame=TEN.assign(H=1.0), protected=["Black", "White"], reference=["White", "H"], categories=["Race", "Race"]),
         "Groups used both as protected and as reference group: ['White']. "
         "Each group must be either protected or reference."),
    ],
)
def test_checks(kwargs, message):
    assert call_error(**kwargs) == message


def test_unknown_group_is_a_key_error():
    with pytest.raises(KeyError):
        fishers_or_chi_squared(TEN, ["Nope"], ["White"], ["Race"], pd.Series([1, 0] * 5))


def random_tables(count, seed):
    """2x2 tables of every kind the rules tell apart: small and large, whole and
    fractional cells, an empty row or column, an infinite or all-missing table."""
    rng = np.random.default_rng(seed)
    tables = rng.random((count, 2, 2)) * rng.choice([1, 10, 100, 1000, 1e5], (count, 1, 1))
    whole = rng.random(count) < 0.3
    tables[whole] = np.round(tables[whole])
    kind = rng.random(count)
    tables[kind < 0.05, 0, :] = np.nan
    tables[(kind >= 0.05) & (kind < 0.1), :, 1] = 0.0
    tables[(kind >= 0.1) & (kind < 0.12), 1, 0] = np.inf
    tables[(kind >= 0.12) & (kind < 0.14)] = np.nan
    return tables


@pytest.mark.parametrize("bound", [100, 0, 50.5])
def test_many_tables_at_once_equal_one_at_a_time(bound):
    tables = random_tables(1500, seed=int(bound))
    p_values, chi2 = module.two_by_two_tests(tables, bound)
    one_by_one = [
        _fishers_or_chi_squared(contingency_table=table(cells), max_for_fishers=bound)
        for cells in tables
    ]
    # The same arithmetic: equal to the last bit.
    np.testing.assert_array_equal(np.column_stack([p_values, chi2]), np.array(one_by_one, dtype=float))


# Fisher's exact test of many tables at once. Its steps are SciPy's own (the int64 cast,
# the empty margins, the mode, the relative tolerance of ties, the binary search for the
# other tail) and every probability comes from SciPy's hypergeometric pmf, cdf and sf
# (log-gamma values only settle comparisons beyond doubt, they never make a number), so
# each p-value is compared with SciPy's fisher_exact of the same table for equality to
# the last bit, not within a tolerance.


def scipy_fisher(tables) -> np.ndarray:
    """SciPy's two-sided p-value of each table, one fisher_exact call per table."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # SciPy's own int64 overflow
        return np.array([scipy.stats.fisher_exact(t, alternative="two-sided")[1] for t in tables])


def tables_with_total_up_to(limit: int) -> np.ndarray:
    """Every 2x2 table of non-negative integers whose cells sum to at most ``limit``."""
    a, b, c = (axis.ravel() for axis in np.meshgrid(*[np.arange(limit + 1)] * 3, indexing="ij"))
    room = limit - a - b - c
    keep = room >= 0
    a, b, c, room = a[keep], b[keep], c[keep], room[keep]
    repeats = room + 1
    d = np.arange(repeats.sum()) - np.repeat(np.cumsum(repeats) - repeats, repeats)
    columns = [np.repeat(a, repeats), np.repeat(b, repeats), np.repeat(c, repeats), d]
    return np.stack(columns, axis=1).reshape(-1, 2, 2)


def test_every_table_up_to_a_total_of_sixty_in_one_call():
    tables = tables_with_total_up_to(60)
    assert len(tables) == 635_376  # C(64, 4): none lost
    p_values, chi2 = module.two_by_two_tests(tables, np.inf)
    assert np.isnan(chi2).all()
    # SciPy's answers table by table, spread over processes: there are many tables.
    with ProcessPoolExecutor(os.cpu_count(), mp_context=multiprocessing.get_context("spawn")) as pool:
        results = pool.map(scipy.stats.fisher_exact, tables.tolist(), chunksize=4096)
        expected = np.array([result.pvalue for result in results])
    np.testing.assert_array_equal(p_values, expected)


def tables_from_margins(a, row_0, column_0, total) -> np.ndarray:
    """The tables with first cell ``a`` and the given first row, first column and grand
    totals, where they exist (no negative cell)."""
    cells = np.stack([a, row_0 - a, column_0 - a, total - row_0 - column_0 + a], axis=1)
    return cells[(cells >= 0).all(axis=1)].reshape(-1, 2, 2)


def large_tables(rng):
    """Grand totals up to about 10^4, and 10^5 to 10^6 beside a small cell."""
    tables = rng.integers(0, rng.integers(1, 3000, (4000, 1, 1)), (4000, 2, 2))
    larger = rng.integers(0, rng.integers(30_000, 300_000, (300, 1, 1)), (300, 2, 2))
    larger[:, 0, 0] = rng.integers(0, 100, 300)
    return np.concatenate([tables, larger])


def weighted_tables(rng):
    """Fractional cells, as weighted totals give: SciPy truncates them to integers."""
    scale = rng.choice([1.0, 3.0, 20.0, 300.0, 2000.0], (4000, 1, 1))
    tables = rng.random((4000, 2, 2)) * scale
    tables[::7, 0, :] *= 0.5 / scale[::7, 0]  # a first row truncated to zeros
    return tables


def tables_at_the_mode(rng):
    """The observed table at SciPy's mode or next to it; and the tables with two modes,
    where the two most probable tables tie exactly in theory and the tie is decided by
    SciPy's relative tolerance: with total + 2 = u v, row_0 + 1 = u x and
    column_0 + 1 = v y, the mode x y and x y - 1 are equally probable."""
    total = rng.integers(2, 3000, 4000)
    row_0 = rng.integers(1, total)
    column_0 = rng.integers(1, total)
    mode = (column_0 + 1) * (row_0 + 1) // (total + 2)
    u, v = rng.integers(2, 60, 4000), rng.integers(2, 60, 4000)
    x, y = rng.integers(1, v), rng.integers(1, u)
    two = (u * v - 2, u * x - 1, v * y - 1)
    return np.concatenate(
        [tables_from_margins(mode + shift, row_0, column_0, total) for shift in (-1, 0, 1)]
        + [tables_from_margins(x * y + shift, *two) for shift in (-1, 0)]
    )


def tables_with_empty_margins(rng):
    """An empty row or column, as zeros or as fractions that SciPy truncates to zeros,
    beside tables whose only small cells are fractions."""
    tables = rng.integers(0, 50, (3000, 2, 2)).astype(np.float64)
    row, column = rng.integers(0, 2, 3000), rng.integers(0, 2, 3000)
    which = rng.integers(0, 4, 3000)
    everyone = np.arange(3000)
    tables[everyone[which == 0], row[which == 0], :] = 0.0
    tables[everyone[which == 1], :, column[which == 1]] = 0.0
    tables[everyone[which == 2], row[which == 2], :] = rng.random((np.sum(which == 2), 2))
    tables[everyone[which == 3], :, column[which == 3]] = rng.random((np.sum(which == 3), 2))
    return tables


def tables_with_huge_cells(rng):
    """Cells of up to 10^15 beside small ones, and cells near 2**62, where SciPy's int64
    sums and products wrap around (and it answers NaN)."""
    tables = rng.integers(0, 1000, (600, 2, 2)) * rng.choice(
        [1, 10**4, 10**8, 10**12], (600, 1, 1)
    )
    tables[:300, 1, 1] = rng.integers(0, 50, 300)
    tables[300:] += rng.integers(0, 2**60, (300, 2, 2)) * (rng.random((300, 1, 1)) < 0.3)
    near_limit = rng.integers(2**61, 2**62, (100, 2, 2))
    near_limit[:, 0, 0] = rng.integers(0, 20, 100)
    return np.concatenate([tables, near_limit])


@pytest.mark.parametrize(
    "make_tables",
    [large_tables, weighted_tables, tables_at_the_mode, tables_with_empty_margins,
     tables_with_huge_cells],
)
def test_fishers_test_of_many_tables_equals_scipy_table_by_table(make_tables):
    tables = make_tables(np.random.default_rng(2024))
    assert len(tables) > 100
    np.testing.assert_array_equal(module.fisher_p_values(tables), scipy_fisher(tables))


@pytest.mark.parametrize(
    "bad",
    [
        [[-1, 2], [3, 4]],  # negative after the cast
        [[2.5, -1.5], [3, 4]],
        [[2**62, 2**62], [2**62, 2**62 - 2]],  # the grand total wraps to -2: SciPy divides by 0
    ],
)
@pytest.mark.filterwarnings("ignore::RuntimeWarning")  # SciPy's own int64 overflow
def test_a_table_scipy_refuses_raises_its_error_in_a_batch(bad):
    with pytest.raises((ValueError, OverflowError)) as expected:
        scipy_fisher([bad])
    tables = np.array([[[1, 2], [3, 4]], bad, [[5, 6], [7, 8]]], dtype=np.asarray(bad).dtype)
    with pytest.raises(expected.type) as got:
        module.fisher_p_values(tables)
    assert str(got.value) == str(expected.value)


def test_no_table_to_test():
    assert module.fisher_p_values(np.zeros((0, 2, 2))).shape == (0,)


def test_hypergeometric_values_are_scipys_own():
    """The batch test reads SciPy's hypergeometric values without its public methods'
    argument handling: the same numbers at every point, inside the support, on its
    edges, beyond them, and for arguments SciPy rejects."""
    rng = np.random.default_rng(7)
    total = rng.integers(-3, 400, 6000)
    row_0 = rng.integers(-2, 420, 6000)
    column_0 = rng.integers(-2, 420, 6000)
    low, high = np.maximum(column_0 - (total - row_0), 0), np.minimum(row_0, column_0)
    k = np.select(
        [rng.random(6000) < 0.15, rng.random(6000) < 0.15, rng.random(6000) < 0.1],
        [low + rng.integers(-2, 1, 6000), high + rng.integers(-1, 2, 6000), rng.integers(-5, 5, 6000)],
        low + ((high - low) * rng.random(6000)).astype(np.int64),
    )
    hypergeom = scipy.stats.hypergeom
    for ours, theirs in (
        (module._hypergeom_pmf, hypergeom.pmf),
        (module._hypergeom_cdf, hypergeom.cdf),
        (module._hypergeom_sf, hypergeom.sf),
    ):
        expected = theirs(k, total, row_0, column_0)
        assert np.isnan(expected).any() and (expected == 0).any() and (expected == 1).any()
        np.testing.assert_array_equal(ours(k, total, row_0, column_0), expected)
