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
