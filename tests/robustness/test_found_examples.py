"""Examples the property tests found, kept as plain cases."""
import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import residual_standardized_mean_difference, standardized_mean_difference

GROUPS = pd.DataFrame({"Female": [1.0, 0, 0, 1], "Male": [0.0, 1, 1, 0]})


@pytest.mark.parametrize("denominator", ["population", "pooled"])
def test_all_weights_zero_leave_every_spread_missing(denominator):
    # With no weight at all there is no mean to spread around: the population spread is
    # missing, not the square root of 0 / -1 (a negative zero).
    zero = pd.Series(0.0, index=GROUPS.index)
    result = standardized_mean_difference(
        GROUPS, ["Female"], ["Male"], ["Gender"], pd.Series([1.0, 2, 3, 4]), 20.0,
        sample_weight=zero, smd_denominator=denominator,
    )
    table = result.summary_table
    assert table["Std. Dev. of Outcomes"].isna().all()
    assert list(table["Total"]) == [0.0, 0.0]
    assert list(table["Practically Significant"]) == ["", ""]


def test_infinite_weight_with_zero_residual_leaves_the_pooled_spread_missing():
    # Both groups hold the row of infinite weight (residual 0): their totals are infinite,
    # their averages 0, and the pooled spread, from the sums, infinity times 0: missing.
    groups = pd.DataFrame({"Female": [1.0, 0, 1], "Male": [0.0, 1, 1]})
    weight = pd.Series([0.0, 0.0, np.inf])
    zero = pd.Series([0.0, 0.0, 0.0])
    result = residual_standardized_mean_difference(
        groups, ["Female"], ["Male"], ["Gender"], zero, zero, 0.0,
        lower_score_favorable=False, sample_weight=weight, residual_smd_denominator="pooled",
    )
    table = result.summary_table
    assert list(table["Total"]) == [np.inf, np.inf]
    assert list(table["Average Residual"]) == [0.0, 0.0]
    assert table["Std. Dev. of Residuals"].isna().all()
    assert list(table["Practically Significant"]) == ["", ""]


# Complex columns count as numeric to pandas, but their imaginary parts cannot take part
# in any count or sum: they are refused with the non-numeric messages, and nothing warns.
COMPLEX_GROUPS = GROUPS.assign(Male=GROUPS["Male"] + 0.5j)
COMPLEX_WEIGHT = pd.Series([1.0, 2.0, 1.0, 1.0]) + 0.5j
OUTCOME = pd.Series([1, 0, 1, 1])


def _calls():
    from nalvo_vuzozodov import (
        adverse_impact_ratio, odds_ratio, relative_rate, statistical_significance as tests,
    )

    pairs = (["Female"], ["Male"], ["Gender"])
    return {
        "adverse_impact_ratio": lambda g, w: adverse_impact_ratio(g, *pairs, OUTCOME, 0.8, 0.1, sample_weight=w),
        "odds_ratio": lambda g, w: odds_ratio(g, *pairs, OUTCOME, 0.8, 0.1, sample_weight=w),
        "relative_rate": lambda g, w: relative_rate(g, *pairs, OUTCOME, 1.25, 0.1, sample_weight=w),
        "standardized_mean_difference": lambda g, w: standardized_mean_difference(
            g, *pairs, OUTCOME * 1.5, 20.0, sample_weight=w),
        "residual_standardized_mean_difference": lambda g, w: residual_standardized_mean_difference(
            g, *pairs, OUTCOME * 1.0, OUTCOME * 2.0, 20.0, sample_weight=w),
        "fishers_or_chi_squared": lambda g, w: tests.fishers_or_chi_squared(g, *pairs, OUTCOME, sample_weight=w),
        "stacked_regression": lambda g, w: tests.stacked_regression(g, *pairs, OUTCOME, sample_weight=w),
    }


@pytest.mark.parametrize("name", list(_calls()))
def test_complex_columns_are_refused_without_a_warning(name, recwarn):
    call = _calls()[name]
    with pytest.raises(ValueError) as refused:
        call(COMPLEX_GROUPS, None)
    assert str(refused.value) == 'Column "Male" of group_data has a non-numeric data type complex128.'
    with pytest.raises(ValueError) as refused:
        call(GROUPS, COMPLEX_WEIGHT)
    assert str(refused.value) == "sample_weight has a non-numeric data type complex128."
    assert [str(w.message) for w in recwarn] == []


def test_no_outcome_term_left_gives_no_average():
    # White's one member has an infinite weight and an outcome of exactly 0; every other
    # row's membership 0 meets an infinite weight too: each product is missing, so
    # White has no outcome sum (at least one term is required) and no average, though
    # its total is infinite.
    groups = pd.DataFrame({"Black": [0.0, 1, 1], "White": [1.0, 0, 0]})
    result = standardized_mean_difference(
        groups, ["Black"], ["White"], ["Race"], pd.Series([0.0, 1, 3]), 20.0,
        sample_weight=pd.Series([np.inf] * 3),
    )
    table = result.summary_table
    assert list(table["Total"]) == [np.inf, np.inf]
    assert table["Average Outcome"].isna().all()
