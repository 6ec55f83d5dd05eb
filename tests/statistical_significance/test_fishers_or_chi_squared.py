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


def test_fractional_cells_reach_fisher_unchanged(monkeypatch):
    seen = []

    def fake(table, alternative):
        seen.append((table.copy(), alternative))
        return 1.0, 0.25

    monkeypatch.setattr(module, "fisher_exact", fake)
    p_value, chi2 = _fishers_or_chi_squared(contingency_table=table([[0.4, 0.6], [0.7, 0.3]]))
    assert p_value == 0.25 and np.isnan(chi2)
    cells, alternative = seen[0]
    assert alternative == "two-sided"
    assert cells.values.tolist() == [[0.4, 0.6], [0.7, 0.3]]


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
