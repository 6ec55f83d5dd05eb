"""A member with an infinite sample weight and an outcome (or residual) of exactly 0: its
product is missing and the per-group sums leave it out, as pandas' sums do."""
import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import residual_standardized_mean_difference, standardized_mean_difference

GROUPS = pd.DataFrame(
    {"Black": [1.0, 1, 1, 0, 0, 0, 0.5], "White": [0.0, 0, 0, 1, 1, 1, 0.5]},
    index=[10, 11, 12, 13, 14, 15, 16],
)
WEIGHT = pd.Series([np.inf, 1.0, 2.0, 1.0, 1.0, 3.0, 1.0], index=GROUPS.index)


def smd_by_the_formulas(group_data, outcome, weight, denominator):
    """The summary numbers as whole-column pandas sums, each formula written out."""
    with np.errstate(invalid="ignore", divide="ignore"):
        members = group_data.mul(weight, axis=0)
        total = members.sum(min_count=1)
        outcome_sum = members.mul(outcome, axis=0).sum(min_count=1)
        squared_sum = members.mul(outcome**2, axis=0).sum(min_count=1)
        average = outcome_sum / total
        numerator = squared_sum - average * (2 * outcome_sum - average * total)
        dof = total["Black"] + total["White"] - 2
        if denominator == "pooled":
            std = np.sqrt((numerator["Black"] + numerator["White"]) / dof)
            stds = [std, np.nan]
        else:
            weights = weight.sum(min_count=1)
            mean = (outcome * weight).sum() / weights
            std = np.sqrt((weight * (outcome - mean) ** 2).sum() / (weights - 1))
            stds = [std, std]
        difference = average["Black"] - average["White"]
        smd = 100 * difference / std
    return pd.DataFrame(
        {
            "Total": total,
            "Average Outcome": average,
            "Difference in Average Outcome": [difference, np.nan],
            "Std. Dev. of Outcomes": stds,
            "SMD": [smd, np.nan],
        },
        index=pd.Index(["Black", "White"], name="Group"),
    )


@pytest.mark.parametrize("denominator", ["population", "pooled"])
def test_smd_leaves_out_an_infinite_weight_times_zero(denominator):
    outcome = pd.Series([0.0, 8, 9, 4, 5, 6, 7], index=GROUPS.index)
    result = standardized_mean_difference(
        GROUPS, ["Black"], ["White"], ["Race"], outcome, 30.0, sample_weight=WEIGHT,
        smd_denominator=denominator,
    )
    table = result.summary_table
    want = smd_by_the_formulas(GROUPS, outcome, WEIGHT, denominator)
    pd.testing.assert_frame_equal(table[want.columns], want, rtol=1e-12)
    # inf * 0 is left out of the outcome sum, which is then finite: 0 over an infinite
    # total; the weighted population spread is a finite sum over an infinite total too.
    assert table.loc["Black", "Average Outcome"] == 0.0
    if denominator == "population":
        assert list(table["Std. Dev. of Outcomes"]) == [0.0, 0.0]


def test_residual_smd_leaves_out_an_infinite_weight_times_zero():
    label = pd.Series([3.0, 8, 9, 4, 5, 6, 7], index=GROUPS.index)
    prediction = pd.Series([3.0, 7, 7, 3, 3, 3, 6], index=GROUPS.index)
    result = residual_standardized_mean_difference(
        GROUPS, ["Black"], ["White"], ["Race"], prediction, label, 30.0, sample_weight=WEIGHT
    )
    table = result.summary_table
    want = smd_by_the_formulas(GROUPS, label - prediction, WEIGHT, "population")
    with np.errstate(invalid="ignore"):
        members = GROUPS.mul(WEIGHT, axis=0)
        want["Average Prediction"] = members.mul(prediction, axis=0).sum(min_count=1) / want["Total"]
        want["Average Label"] = members.mul(label, axis=0).sum(min_count=1) / want["Total"]
    want = want.rename(
        columns={
            "Average Outcome": "Average Residual",
            "Difference in Average Outcome": "Difference in Average Residual",
            "Std. Dev. of Outcomes": "Std. Dev. of Residuals",
            "SMD": "Residual SMD",
        }
    )
    pd.testing.assert_frame_equal(table[want.columns], want, rtol=1e-12)
    assert table.loc["Black", "Average Residual"] == 0.0
    assert list(table["Std. Dev. of Residuals"]) == [0.0, 0.0]
