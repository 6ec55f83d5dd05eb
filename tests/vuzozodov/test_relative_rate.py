import numpy as np
import pandas as pd
import pytest
import scipy.stats

from nalvo_vuzozodov import adverse_impact_ratio, relative_rate
from nalvo_vuzozodov.types import VuzozodovCalculation

METRIC = relative_rate
THRESHOLDS = (1.5, 0.1)
# The group counts of `two_groups` are of unfavourable outcomes, 0.
COUNTED = 0


def test_worked_example_table(two_groups, run):
    group_data, outcome = two_groups((100, 25), (200, 25))
    result = run(group_data, outcome, 1.5, 0.1)
    p_value = scipy.stats.fisher_exact([[75, 25], [175, 25]])[1]
    assert p_value == pytest.approx(0.0083, abs=1e-4)
    want = pd.DataFrame(
        {
            "Reference Group": ["R", ""],
            "Group Category": ["Race", "Race"],
            "Observations": [300, 300],
            "Percent Missing": [0.0, 0.0],
            "Total": [100.0, 200.0],
            "Unfavorable": [25.0, 25.0],
            "Percent Unfavorable": [0.25, 0.125],
            "Percent Difference Unfavorable": [0.125, np.nan],
            "Relative Rate": [2.0, np.nan],
            "P-Values": [p_value, np.nan],
            "Practically Significant": ["Yes", ""],
            "Shortfall": [12.5, np.nan],
        },
        index=pd.Index(["P", "R"], name="Group"),
    )
    pd.testing.assert_frame_equal(result.summary_table, want, rtol=1e-12)
    assert result.vuzozodov_type == VuzozodovCalculation.RELATIVE_RATE
    assert result.air_threshold is None
    assert (result.ratio_threshold, result.percent_difference_threshold) == (1.5, 0.1)

    combined = run(group_data, outcome, 1.5, 0.1, shortfall_method="to_combined_mean")
    assert combined.summary_table.loc["P", "Shortfall"] == pytest.approx((200 * 25 - 100 * 25) / 300)


def test_significance_equals_the_adverse_impact_ratio(two_groups, run):
    group_data, outcome = two_groups((100, 25), (200, 25))
    result = run(group_data, outcome)
    air = adverse_impact_ratio(group_data, ["P"], ["R"], ["Race"], outcome, 0.8, 0.1)
    assert result.statistical_significance == air.statistical_significance
    pd.testing.assert_series_equal(result.summary_table["P-Values"], air.summary_table["P-Values"])


def test_no_shortfall_method_gives_an_empty_last_column(two_groups, run):
    group_data, outcome = two_groups((100, 25), (200, 25))
    table = run(group_data, outcome, shortfall_method=None).summary_table
    assert table.columns[-1] == "Shortfall"
    assert table["Shortfall"].isna().all()
    assert table.loc["P", "Practically Significant"] == "Yes"


@pytest.mark.parametrize(
    "thresholds, want",
    [
        ((1.5, 0.1), "Yes"),
        ((2.0, 0.1), "No"),  # relative rate equal to the threshold
        ((1.5, 0.125), "No"),  # difference equal to the threshold
        ((np.nan, 0.1), "No"),
    ],
)
def test_practical_significance_is_strict(two_groups, run, thresholds, want):
    group_data, outcome = two_groups((100, 25), (200, 25))
    table = run(group_data, outcome, *thresholds).summary_table
    assert table.loc["P", "Practically Significant"] == want
    assert np.isnan(table.loc["P", "Shortfall"]) == (want != "Yes")


@pytest.mark.parametrize(
    "protected, reference, ratio, significance",
    [
        ((100, 30), (100, 0), np.inf, "Yes"),
        ((100, 0), (100, 0), np.nan, ""),
        ((100, 0), (100, 30), 0.0, "No"),
    ],
)
def test_zero_unfavourable_rates(two_groups, run, protected, reference, ratio, significance):
    group_data, outcome = two_groups(protected, reference)
    table = run(group_data, outcome).summary_table
    np.testing.assert_equal(table.loc["P", "Relative Rate"], ratio)
    assert table.loc["P", "Practically Significant"] == significance


def test_reference_rows_and_label(two_groups, run):
    group_data, outcome = two_groups((40, 10), (60, 6))
    label = pd.Series([1] * 30 + [0] * 10 + [1] * 15 + [0] * 45)
    table = run(group_data, outcome, label=label).summary_table
    assert list(table.columns[4:8]) == ["Total", "Total Label", "Average Label", "Unfavorable"]
    # The label is not turned around.
    assert list(table["Total Label"]) == [30.0, 15.0]
    assert list(table["Average Label"]) == [0.75, 0.25]
    # 1 minus the favourable rate, as the table is turned around.
    assert list(table.loc["R", ["Unfavorable", "Percent Unfavorable"]]) == [6.0, 1 - 54 / 60]
    assert table.loc["R", ["Relative Rate", "Percent Difference Unfavorable", "P-Values", "Shortfall"]].isna().all()
    assert table.loc["R", "Practically Significant"] == ""


@pytest.mark.parametrize(
    "ratio_threshold, difference_threshold, message",
    [
        (0.99, 0.1, "ratio_threshold 0.99 is less than 1.0."),
        (0, 0.1, "ratio_threshold 0.0 is less than 1.0."),
        (1.0, -0.1, "percent_difference_threshold -0.1 is negative."),
    ],
)
def test_threshold_checks_come_before_the_data(two_groups, run, ratio_threshold, difference_threshold, message):
    group_data, outcome = two_groups((5, 2), (5, 3))
    with pytest.raises(ValueError) as error:
        run(group_data, outcome * 3, ratio_threshold, difference_threshold)
    assert str(error.value) == message


def test_boundary_thresholds_are_accepted(two_groups, run):
    group_data, outcome = two_groups((5, 2), (5, 3))
    assert run(group_data, outcome, 1.0, 0.0).ratio_threshold == 1.0
