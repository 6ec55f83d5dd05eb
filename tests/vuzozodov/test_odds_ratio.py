import numpy as np
import pandas as pd
import pytest
import scipy.stats

from nalvo_vuzozodov import odds_ratio
from nalvo_vuzozodov.types import StatSigTest, VuzozodovCalculation

METRIC = odds_ratio
THRESHOLDS = (1.0, 0.2)


def test_worked_example_and_rounded_difference(two_groups, run):
    group_data, outcome = two_groups((1000, 600), (1000, 800))
    result = run(group_data, outcome, 1.0, 0.2)
    chi2, p_value = scipy.stats.chi2_contingency([[600, 400], [800, 200]], correction=True)[:2]
    want = pd.DataFrame(
        {
            "Reference Group": ["R", ""],
            "Group Category": ["Race", "Race"],
            "Observations": [2000, 2000],
            "Percent Missing": [0.0, 0.0],
            "Total": [1000.0, 1000.0],
            "Favorable": [600.0, 800.0],
            "Percent Favorable": [0.6, 0.8],
            "Odds": [0.6 / 0.4, 0.8 / (1 - 0.8)],
            "Percent Difference Favorable": [0.8 - 0.6, np.nan],
            "Odds Ratio": [(0.6 / 0.4) / (0.8 / (1 - 0.8)), np.nan],
            "P-Values": [p_value, np.nan],
            "Practically Significant": ["No", ""],
        },
        index=pd.Index(["P", "R"], name="Group"),
    )
    pd.testing.assert_frame_equal(result.summary_table, want, rtol=1e-12)
    # The difference is 0.20000000000000007 in the table and 0.2 when compared.
    assert result.summary_table.loc["P", "Percent Difference Favorable"] == 0.20000000000000007
    assert run(group_data, outcome, 1.0, 0.19).summary_table.loc["P", "Practically Significant"] == "Yes"

    test_table = result.statistical_significance.summary_table
    assert result.statistical_significance.stat_sig_test == StatSigTest.FISHERS_OR_CHI_SQUARED
    assert list(test_table.columns) == ["Reference Group", "Group Category", "Chi-Squared", "P-Values"]
    assert test_table.loc["P", "Chi-Squared"] == pytest.approx(chi2)
    assert result.vuzozodov_type == VuzozodovCalculation.ODDS_RATIO
    assert (result.odds_ratio_threshold, result.percent_difference_threshold) == (1.0, 0.2)
    assert result.lower_score_favorable is False and result.max_for_fishers == 100


@pytest.mark.parametrize(
    "protected, reference, lower_score_favorable, ratio, p_value, significance",
    [
        ((10, 10), (10, 10), False, 1.0, 1.0, "No"),
        ((10, 10), (10, 5), False, np.inf, None, "No"),
        ((10, 5), (10, 0), False, np.inf, None, "No"),
        ((10, 0), (10, 0), False, np.nan, 1.0, ""),
        ((0, 0), (10, 5), False, np.nan, 1.0, ""),
    ],
    ids=["both-shares-1", "protected-share-1", "reference-share-0", "both-shares-0", "empty-group"],
)
def test_degenerate_shares(
    two_groups, run, protected, reference, lower_score_favorable, ratio, p_value, significance
):
    group_data, outcome = two_groups(protected, reference)
    table = run(group_data, outcome, lower_score_favorable=lower_score_favorable).summary_table
    np.testing.assert_equal(table.loc["P", "Odds Ratio"], ratio)
    if p_value is not None:
        assert table.loc["P", "P-Values"] == p_value
    assert table.loc["P", "Practically Significant"] == significance


@pytest.mark.parametrize("threshold, want", [(0.0, "Yes"), (2.0, "Yes"), (2.3, "No")])
def test_lower_score_favorable(two_groups, run, threshold, want):
    group_data, outcome = two_groups((500, 300), (500, 200))
    result = run(group_data, outcome, threshold, 0.0, lower_score_favorable=True)
    table = result.summary_table
    assert list(table.columns) == [
        "Reference Group", "Group Category", "Observations", "Percent Missing", "Total",
        "Unfavorable", "Percent Unfavorable", "Odds", "Percent Difference Unfavorable",
        "Odds Ratio", "P-Values", "Practically Significant",
    ]
    assert list(table["Unfavorable"]) == [300.0, 200.0]
    assert table.loc["P", "Odds Ratio"] == pytest.approx((0.6 / 0.4) / (0.4 / 0.6))
    assert table.loc["P", "Percent Difference Unfavorable"] == pytest.approx(-0.2)
    assert table.loc["P", "Practically Significant"] == want
    assert result.lower_score_favorable is True


@pytest.mark.parametrize("lower_score_favorable", [False, True])
def test_label_columns(two_groups, run, lower_score_favorable):
    group_data, outcome = two_groups((100, 40), (100, 60))
    label = pd.Series([1] * 50 + [0] * 50 + [1] * 20 + [0] * 80)
    plain = run(group_data, outcome, lower_score_favorable=lower_score_favorable).summary_table
    table = run(
        group_data, outcome, lower_score_favorable=lower_score_favorable, label=label
    ).summary_table
    added = (
        ["Label Unfavorable", "Percent Label Unfavorable", "Label Odds"]
        if lower_score_favorable
        else ["Total Label", "Average Label", "Label Odds"]
    )
    assert len(table.columns) == 15
    assert list(table.columns[5:8]) == added
    np.testing.assert_allclose(table[added[0]], [50.0, 20.0])
    np.testing.assert_allclose(table[added[1]], [0.5, 0.2])
    np.testing.assert_allclose(table["Label Odds"], [1.0, 0.25])
    pd.testing.assert_frame_equal(table.drop(columns=added), plain)


def test_reference_rows(two_groups, run):
    group_data, outcome = two_groups((50, 20), (50, 30))
    table = run(group_data, outcome).summary_table
    assert table.loc["R", "Reference Group"] == ""
    assert table.loc["R", "Practically Significant"] == ""
    assert table.loc["R", ["Percent Difference Favorable", "Odds Ratio", "P-Values"]].isna().all()


def test_nullable_outcome_and_int32_weights(two_groups, run):
    group_data, outcome = two_groups((30, 10), (30, 20))
    want = run(group_data, outcome, sample_weight=pd.Series([2.0] * 60))
    got = run(
        group_data,
        pd.Series(outcome.astype(bool), dtype="boolean"),
        sample_weight=pd.Series([2] * 60, dtype="Int32"),
    )
    pd.testing.assert_frame_equal(got.summary_table, want.summary_table)


@pytest.mark.parametrize(
    "thresholds, message",
    [
        ((-1, 0.2), "odds_ratio_threshold -1.0 is negative."),
        ((1.0, -0.1), "percent_difference_threshold -0.1 is negative."),
        ((-1, -0.1), "odds_ratio_threshold -1.0 is negative."),
    ],
)
def test_threshold_checks(two_groups, run, thresholds, message):
    group_data, outcome = two_groups((5, 2), (5, 3))
    with pytest.raises(ValueError) as error:
        run(group_data, outcome, *thresholds)
    assert str(error.value) == message
    # An invalid outcome is reported first.
    with pytest.raises(ValueError) as error:
        run(group_data, outcome * 2, *thresholds)
    assert str(error.value) == "outcome contains non-boolean values."


def test_zero_thresholds_are_accepted(two_groups, run):
    group_data, outcome = two_groups((5, 2), (5, 3))
    assert run(group_data, outcome, 0.0, 0.0).odds_ratio_threshold == 0.0
