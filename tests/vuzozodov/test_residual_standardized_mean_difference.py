import math

import numpy as np
import pandas as pd
import pytest
import scipy.stats

from nalvo_vuzozodov import residual_standardized_mean_difference, standardized_mean_difference
from nalvo_vuzozodov.types import (
    ResidualSMDDenominator,
    SMDDenominator,
    StatSigTest,
    VuzozodovCalculation,
)

COLUMNS = [
    "Reference Group", "Group Category", "Observations", "Percent Missing", "Total",
    "Average Prediction", "Average Label", "Average Residual", "Difference in Average Residual",
    "Std. Dev. of Residuals", "Residual SMD", "P-Values", "Practically Significant",
]


@pytest.fixture
def group_data():
    return pd.DataFrame({"Black": [1.0, 1, 1, 0, 0, 0], "White": [0.0, 0, 0, 1, 1, 1]})


LABEL = pd.Series([7, 8, 9, 4, 5, 6])
PREDICTION = pd.Series([6] * 6)


def run(group_data, prediction=PREDICTION, label=LABEL, threshold=30, **kwargs):
    return residual_standardized_mean_difference(
        group_data, ["Black"], ["White"], ["Race/Ethnicity"], prediction, label, threshold, **kwargs
    )


def test_worked_example_table(group_data):
    result = run(group_data)
    std = math.sqrt(3.5)
    p_value = scipy.stats.ttest_ind([1, 2, 3], [-2, -1, 0]).pvalue
    want = pd.DataFrame(
        {
            "Reference Group": ["White", ""],
            "Group Category": ["Race/Ethnicity", "Race/Ethnicity"],
            "Observations": [6, 6],
            "Percent Missing": [0.0, 0.0],
            "Total": [3.0, 3.0],
            "Average Prediction": [6.0, 6.0],
            "Average Label": [8.0, 5.0],
            "Average Residual": [2.0, -1.0],
            "Difference in Average Residual": [3.0, np.nan],
            "Std. Dev. of Residuals": [std, std],
            "Residual SMD": [300 / std, np.nan],
            "P-Values": [p_value, np.nan],
            "Practically Significant": ["Yes", ""],
        },
        index=pd.Index(["Black", "White"], name="Group"),
    )
    pd.testing.assert_frame_equal(result.summary_table, want, rtol=1e-12)
    assert result.summary_table.loc["Black", "Residual SMD"] == pytest.approx(160.36, abs=0.01)

    test_table = result.statistical_significance.summary_table
    assert result.statistical_significance.stat_sig_test == StatSigTest.TWO_SAMPLE_T_TEST
    assert list(test_table.columns) == [
        "Reference Group", "Group Category", "Percent Missing", "T-Statistics", "P-Values",
        "Degrees of Freedom", "Total",
    ]
    assert result.vuzozodov_type == VuzozodovCalculation.RESIDUAL_STANDARDIZED_MEAN_DIFFERENCE
    assert result.residual_smd_threshold == 30.0 and result.smd_threshold is None
    assert result.residual_smd_denominator is ResidualSMDDenominator.POPULATION
    assert result.smd_denominator == SMDDenominator.POPULATION
    assert result.lower_score_favorable is True


def test_smd_of_the_residuals(group_data):
    rng = np.random.default_rng(3)
    n = 500
    white = rng.integers(0, 2, n).astype(float)
    group_data = pd.DataFrame({"Black": 1 - white, "White": white})
    label = pd.Series(rng.normal(10, 2, n))
    prediction = pd.Series(rng.normal(10, 2, n))
    weight = pd.Series(rng.random(n))
    for denominator in ["population", "pooled"]:
        got = run(group_data, prediction, label, 0.0, sample_weight=weight,
                  residual_smd_denominator=denominator)
        want = standardized_mean_difference(
            group_data, ["Black"], ["White"], ["Race/Ethnicity"], label - prediction, 0.0,
            sample_weight=weight, smd_denominator=denominator,
        )
        table, smd = got.summary_table, want.summary_table
        for mine, theirs in [
            ("Average Residual", "Average Outcome"),
            ("Difference in Average Residual", "Difference in Average Outcome"),
            ("Std. Dev. of Residuals", "Std. Dev. of Outcomes"),
            ("Residual SMD", "SMD"),
            ("P-Values", "P-Values"),
        ]:
            np.testing.assert_allclose(table[mine], smd[theirs], rtol=1e-10, equal_nan=True)
        members = group_data.mul(weight, axis=0)
        np.testing.assert_allclose(
            table["Average Prediction"], members.mul(prediction, axis=0).sum() / members.sum(),
            rtol=1e-12,
        )


def test_a_constant_added_to_the_predictions(group_data):
    base = run(group_data).summary_table
    shifted = run(group_data, prediction=PREDICTION + 2.5).summary_table
    for column in ["Difference in Average Residual", "Std. Dev. of Residuals", "Residual SMD", "P-Values"]:
        np.testing.assert_allclose(shifted[column], base[column], rtol=1e-12, equal_nan=True)
    assert list(shifted["Average Prediction"]) == [8.5, 8.5]
    assert list(shifted["Average Residual"]) == [-0.5, -3.5]


def test_pooled_denominator(group_data):
    result = run(group_data, residual_smd_denominator="pooled")
    table = result.summary_table
    assert table.loc["Black", "Std. Dev. of Residuals"] == 1.0
    assert np.isnan(table.loc["White", "Std. Dev. of Residuals"])
    assert result.residual_smd_denominator is ResidualSMDDenominator.POOLED
    assert list(table.columns) == COLUMNS


def test_mismatching_lengths_are_reported_first(group_data):
    with pytest.raises(ValueError) as error:
        run(group_data, prediction=pd.Series([6.0, None, 6, 6, 6]), threshold=-1)
    assert str(error.value) == (
        "Mismatching lengths:\n\tgroup_data length 6 \n\tprediction length 5 \n\tlabel length 6."
    )


@pytest.mark.parametrize(
    "change, message",
    [
        (dict(prediction=pd.Series([6.0, None, 6, 6, 6, 6]), threshold=-1),
         "prediction contains missing values."),
        (dict(label=pd.Series([7.0, 8, 9, 4, 5, 6], index=range(1, 7)), threshold=-1),
         "label.index does not match group_data.index"),
        (dict(threshold=-0.5, sample_weight=pd.Series([-1.0] * 6)),
         "With a lower score favorable, a positive residual SMD threshold is expected. "
         "However, the residual SMD threshold was set to -0.5."),
        (dict(threshold=0.2, lower_score_favorable=False),
         "With a higher score favorable, a negative residual SMD threshold is expected. "
         "However, the residual SMD threshold was set to 0.2."),
        (dict(label=pd.Series([np.inf, 8, 9, 4, 5, 6]), prediction=pd.Series([np.inf] * 6),
              sample_weight=pd.Series([-1.0] * 6)),
         "outcome contains missing values."),
        (dict(sample_weight=pd.Series([-1.0] * 6)), "sample_weight contains negative values."),
    ],
)
def test_check_order_and_messages(group_data, change, message):
    arguments = dict(prediction=PREDICTION, label=LABEL, threshold=30)
    arguments.update(change)
    with pytest.raises(ValueError) as error:
        run(group_data, **arguments)
    assert str(error.value) == message


@pytest.mark.parametrize("lower_score_favorable", [True, False])
def test_zero_threshold_passes(group_data, lower_score_favorable):
    assert run(group_data, threshold=0, lower_score_favorable=lower_score_favorable).residual_smd_threshold == 0.0


def test_unknown_denominator_is_refused_by_the_smd(group_data):
    with pytest.raises(ValueError) as mine:
        run(group_data, residual_smd_denominator="POOLED")
    with pytest.raises(ValueError) as smd:
        standardized_mean_difference(
            group_data, ["Black"], ["White"], ["Race/Ethnicity"], LABEL, 30,
            smd_denominator="POOLED",
        )
    assert str(mine.value) == str(smd.value)
    # Every check of this function comes first.
    with pytest.raises(ValueError) as error:
        run(group_data, threshold=-1, residual_smd_denominator="POOLED")
    assert str(error.value) == (
        "With a lower score favorable, a positive residual SMD threshold is expected. "
        "However, the residual SMD threshold was set to -1.0."
    )


def test_boolean_label_and_prediction():
    group_data = pd.DataFrame({"P": [1.0, 1, 1, 0, 0, 0], "R": [0.0, 0, 0, 1, 1, 1]})
    label = pd.Series([True, True, False, True, False, False])
    prediction = pd.Series([True, False, False, True, True, False])
    table = residual_standardized_mean_difference(
        group_data, ["P"], ["R"], ["Race"], prediction, label, 0.0
    ).summary_table
    assert list(table["Average Residual"]) == [1 / 3, -1 / 3]
