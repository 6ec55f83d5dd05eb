import numpy as np
import pandas as pd
import pytest
import scipy.stats

from nalvo_vuzozodov import adverse_impact_ratio, const
from nalvo_vuzozodov.types import ShortfallMethod, StatSigTest, VuzozodovCalculation

METRIC = adverse_impact_ratio
THRESHOLDS = (0.8, 0.0)


def test_worked_example_table(two_groups, run):
    group_data, outcome = two_groups((100, 10), (200, 40))
    result = run(group_data, outcome, 0.8, 0.05)
    p_value = scipy.stats.fisher_exact([[10, 90], [40, 160]])[1]
    want = pd.DataFrame(
        {
            "Reference Group": ["R", ""],
            "Group Category": ["Race", "Race"],
            "Observations": [300, 300],
            "Percent Missing": [0.0, 0.0],
            "Total": [100.0, 200.0],
            "Favorable": [10.0, 40.0],
            "Percent Favorable": [0.1, 0.2],
            "Percent Difference Favorable": [0.1, np.nan],
            "AIR": [0.5, np.nan],
            "P-Values": [p_value, np.nan],
            "Practically Significant": ["Yes", ""],
            "Shortfall": [10.0, np.nan],
        },
        index=pd.Index(["P", "R"], name="Group"),
    )
    pd.testing.assert_frame_equal(result.summary_table, want)

    test_table = result.statistical_significance.summary_table
    assert result.statistical_significance.stat_sig_test == StatSigTest.FISHERS_OR_CHI_SQUARED
    assert list(test_table.columns) == ["Reference Group", "Group Category", "Chi-Squared", "P-Values"]
    # The smallest expected cell is 16.67, so Fisher's exact test was used: no statistic.
    assert test_table["Chi-Squared"].isna().all()
    assert test_table.loc["P", "P-Values"] == p_value and np.isnan(test_table.loc["R", "P-Values"])

    assert result.vuzozodov_type == VuzozodovCalculation.ADVERSE_IMPACT_RATIO
    assert (result.protected_groups, result.reference_groups, result.group_categories) == (
        ["P"], ["R"], ["Race"],
    )
    assert (result.air_threshold, result.percent_difference_threshold) == (0.8, 0.05)
    assert result.max_for_fishers == 100
    assert result.shortfall_method == ShortfallMethod.TO_REFERENCE_MEAN


@pytest.mark.parametrize(
    "method, shortfall",
    [
        ("to_reference_mean", 10.0),
        ("to_combined_mean", (100 * 40 - 200 * 10) / 300),
        (None, None),
    ],
)
def test_shortfall_methods(two_groups, run, method, shortfall):
    group_data, outcome = two_groups((100, 10), (200, 40))
    result = run(group_data, outcome, 0.8, 0.05, shortfall_method=method)
    table = result.summary_table
    assert result.shortfall_method == method
    if method is None:
        assert "Shortfall" not in table.columns
        assert table.columns[-1] == "Practically Significant"
    else:
        assert table.loc["P", "Shortfall"] == pytest.approx(shortfall)
        assert np.isnan(table.loc["R", "Shortfall"])


@pytest.mark.parametrize(
    "air_threshold, difference_threshold, want",
    [
        (0.8, 0.05, "Yes"),
        (0.5, 0.05, "No"),  # AIR equal to the threshold
        (0.8, 0.1, "No"),  # difference equal to the threshold
        (np.nan, 0.05, "No"),
        (0.8, np.nan, "No"),
    ],
)
def test_practical_significance_is_strict(two_groups, run, air_threshold, difference_threshold, want):
    group_data, outcome = two_groups((100, 10), (200, 40))
    table = run(group_data, outcome, air_threshold, difference_threshold).summary_table
    assert list(table["Practically Significant"]) == [want, ""]
    if want == "No":
        assert table["Shortfall"].isna().all()


def test_shared_reference_group():
    group_data = pd.DataFrame(
        {
            "W": [1.0, 1, 1, 1, 0, 0, 0, 0, 0, 0],
            "B": [0.0, 0, 0, 0, 1, 1, 1, 0, 0, 0],
            "H": [0.0, 0, 0, 0, 0, 0, 0, 1, 1, 1],
        }
    )
    outcome = pd.Series([1, 1, 1, 0, 1, 0, 0, 1, 1, 0])
    result = adverse_impact_ratio(group_data, ["B", "H"], ["W", "W"], ["Race", "Race"], outcome, 0.8, 0.0)
    table = result.summary_table
    assert list(table.index) == ["B", "H", "W"]
    assert list(table["Reference Group"]) == ["W", "W", ""]
    np.testing.assert_allclose(table["AIR"], [(1 / 3) / 0.75, (2 / 3) / 0.75, np.nan])
    for group, favorable in [("B", 1), ("H", 2)]:
        expected = scipy.stats.fisher_exact([[favorable, 3 - favorable], [3, 1]])[1]
        assert table.loc[group, "P-Values"] == pytest.approx(expected)


@pytest.mark.parametrize(
    "protected, reference, air, significance",
    [
        ((10, 5), (10, 0), np.inf, "No"),
        ((10, 0), (10, 0), np.nan, ""),
        ((10, 10), (10, 10), 1.0, "No"),
    ],
    ids=["reference-rate-0", "both-rates-0", "both-rates-1"],
)
def test_zero_and_full_rates(two_groups, run, protected, reference, air, significance):
    group_data, outcome = two_groups(protected, reference)
    table = run(group_data, outcome).summary_table
    np.testing.assert_equal(table.loc["P", "AIR"], air)
    assert table.loc["P", "Practically Significant"] == significance
    if protected[1] == reference[1] and protected[0] == reference[0]:
        # A column of the 2x2 table sums to 0.
        assert table.loc["P", "P-Values"] == 1.0


def test_empty_group_and_missing_category():
    group_data = pd.DataFrame(
        {
            "P": [0.0, 0.0, 0.0, 0.0],
            "R": [1.0, 1.0, 1.0, 1.0],
            "F": [np.nan] * 4,
            "M": [np.nan] * 4,
        }
    )
    outcome = pd.Series([1, 0, 1, 1])
    result = adverse_impact_ratio(
        group_data, ["P", "F"], ["R", "M"], ["Race", "Gender"], outcome, 0.8, 0.0
    )
    table = result.summary_table
    # A group without members: Total 0, no rate, and a 2x2 row summing to 0.
    assert table.loc["P", "Total"] == 0.0 and np.isnan(table.loc["P", "Percent Favorable"])
    assert table.loc["P", "P-Values"] == 1.0 and table.loc["P", "Practically Significant"] == ""
    # A category without any value: nothing present at all.
    assert list(table.loc[["F", "M"], "Observations"]) == [0, 0]
    assert list(table.loc[["F", "M"], "Percent Missing"]) == [1.0, 1.0]
    for column in ["Total", "Favorable", "Percent Favorable", "AIR"]:
        assert table.loc[["F", "M"], column].isna().all()
    assert np.isnan(table.loc["F", "P-Values"])
    assert table.loc["F", "Practically Significant"] == ""


def pandas_air(group_data, outcome, weight, protected, reference):
    """The same table with whole-column pandas operations."""
    members = group_data[protected + reference].mul(weight, axis=0)
    table = pd.DataFrame(
        {
            "Observations": members.count(),
            "Total": members.sum(min_count=1),
            "Favorable": members.mul(outcome, axis=0).sum(min_count=1),
        }
    )
    table["Percent Missing"] = 1.0 - table["Observations"] / len(group_data)
    table["Percent Favorable"] = table["Favorable"] / table["Total"]
    return table


def test_weighted_probabilities_match_pandas():
    rng = np.random.default_rng(12)
    n = 2000
    white = rng.random(n)
    group_data = pd.DataFrame(
        {"W": white, "B": 1 - white, "M": rng.integers(0, 2, n).astype(float)}
    )
    group_data["F"] = 1 - group_data["M"]
    group_data.loc[rng.random(n) < 0.05, ["M", "F"]] = np.nan
    weight = pd.Series(rng.random(n) * 3)
    weight[rng.random(n) < 0.02] = np.nan
    outcome = pd.Series(rng.random(n) < 0.4 + 0.2 * white)
    result = adverse_impact_ratio(
        group_data, ["B", "F"], ["W", "M"], ["Race", "Gender"], outcome, 0.8, 0.0,
        sample_weight=weight,
    )
    table = result.summary_table
    want = pandas_air(group_data, outcome, weight, ["B", "F"], ["W", "M"])
    assert list(table.index) == ["B", "W", "F", "M"]
    assert list(table["Observations"]) == list(want.loc[table.index, "Observations"])
    for column in ["Percent Missing", "Total", "Favorable", "Percent Favorable"]:
        np.testing.assert_allclose(table[column], want.loc[table.index, column], rtol=1e-12)
    rate = want["Percent Favorable"]
    np.testing.assert_allclose(
        table.loc[["B", "F"], "AIR"], [rate["B"] / rate["W"], rate["F"] / rate["M"]], rtol=1e-12
    )
    # Large weighted cells: the corrected chi-squared test.
    cells = np.array(
        [[want.loc["B", "Favorable"], want.loc["B", "Total"] - want.loc["B", "Favorable"]],
         [want.loc["W", "Favorable"], want.loc["W", "Total"] - want.loc["W", "Favorable"]]]
    )
    chi2, p_value = scipy.stats.chi2_contingency(cells, correction=True)[:2]
    test_table = result.statistical_significance.summary_table
    assert test_table.loc["B", "Chi-Squared"] == pytest.approx(chi2, rel=1e-9)
    assert table.loc["B", "P-Values"] == pytest.approx(p_value, rel=1e-9)


def test_missing_and_zero_weights(two_groups, run):
    group_data, outcome = two_groups((3, 1), (3, 2))
    weight = pd.Series([1.0, np.nan, 0.0, 2.0, 2.0, 2.0])
    table = run(group_data, outcome, sample_weight=weight).summary_table
    # The missing weight makes its row missing in every group; a zero weight still counts.
    assert list(table["Observations"]) == [5, 5]
    assert list(table["Percent Missing"]) == [1 - 5 / 6, 1 - 5 / 6]
    assert list(table["Total"]) == [1.0, 6.0]
    assert list(table["Favorable"]) == [1.0, 4.0]


def test_label_columns(two_groups, run):
    group_data, outcome = two_groups((100, 10), (200, 40))
    label = pd.Series([True] * 50 + [False] * 50 + [True] * 20 + [False] * 180)
    plain = run(group_data, outcome, 0.8, 0.05).summary_table
    table = run(group_data, outcome, 0.8, 0.05, label=label).summary_table
    assert list(table.columns[4:8]) == ["Total", "Total Label", "Average Label", "Favorable"]
    assert list(table["Total Label"]) == [50.0, 20.0]
    assert list(table["Average Label"]) == [0.5, 0.1]
    pd.testing.assert_frame_equal(table.drop(columns=["Total Label", "Average Label"]), plain)


@pytest.mark.parametrize(
    "outcome",
    [
        lambda values: pd.Series(values, dtype="boolean"),
        lambda values: pd.Series(values, dtype="Int64"),
        lambda values: pd.Series(values, dtype="Int8"),
        lambda values: pd.Series(values, dtype="Float64"),
        lambda values: pd.Series(np.array(values, dtype=bool)),
        lambda values: pd.Series(np.array(values, dtype=float)),
    ],
    ids=["boolean", "Int64", "Int8", "Float64", "bool", "float"],
)
def test_outcome_types_give_the_same_table(two_groups, run, outcome):
    group_data, plain = two_groups((30, 5), (40, 20))
    want = run(group_data, plain)
    got = run(group_data, outcome(plain.tolist()))
    pd.testing.assert_frame_equal(got.summary_table, want.summary_table)
    assert got == want


def test_int32_weights_are_used_as_32_bit_floats(two_groups, run):
    group_data, outcome = two_groups((1, 1), (1, 0))
    weight = pd.Series([16777217, 1], dtype="Int32")
    table = run(group_data, outcome, sample_weight=weight).summary_table
    assert table.loc["P", "Total"] == float(np.float32(16777217)) == 16777216.0


@pytest.fixture
def frame_and_series(two_groups):
    return two_groups((4, 2), (4, 3))


@pytest.mark.parametrize(
    "change, message",
    [
        (dict(outcome=pd.Series([1, 0, 2, 1, 1, 0, 1, 1]), air_threshold=-1),
         "outcome contains non-boolean values."),
        (dict(outcome=pd.Series([1, 0, None, 1, 1, 0, 1, 1], dtype="Int64")),
         "outcome contains missing values."),
        (dict(air_threshold=-1), "air_threshold -1.0 is negative."),
        (dict(air_threshold=-1, percent_difference_threshold=-0.1), "air_threshold -1.0 is negative."),
        (dict(percent_difference_threshold=-0.1), "percent_difference_threshold -0.1 is negative."),
        (dict(percent_difference_threshold=-0.1, label=pd.Series([2] * 8)),
         "percent_difference_threshold -0.1 is negative."),
        (dict(label=pd.Series([2] * 8), sample_weight=pd.Series([-1.0] * 8)),
         "label contains non-boolean values."),
        (dict(sample_weight=pd.Series([-1.0] * 8)), "sample_weight contains negative values."),
        (dict(sample_weight=pd.Series(["a"] * 8)), "sample_weight has a non-numeric data type object."),
        (dict(outcome=pd.Series([1, 0, 1, 1, 1, 0, 1, 1], index=range(1, 9))),
         "outcome.index does not match group_data.index"),
    ],
)
def test_check_order_and_messages(change, message, frame_and_series):
    group_data, outcome = frame_and_series
    arguments = dict(
        group_data=group_data,
        protected_groups=["P"],
        reference_groups=["R"],
        group_categories=["Race"],
        outcome=outcome,
        air_threshold=0.8,
        percent_difference_threshold=0.1,
    )
    arguments.update(change)
    with pytest.raises(ValueError) as error:
        adverse_impact_ratio(**arguments)
    assert str(error.value) == message


def test_group_checks_come_first(frame_and_series):
    group_data, outcome = frame_and_series
    with pytest.raises(ValueError) as error:
        adverse_impact_ratio(group_data, [], [], [], outcome, -1.0, 0.1)
    assert str(error.value) == "protected_groups is empty."


def test_argument_types_are_validated(frame_and_series):
    group_data, outcome = frame_and_series
    with pytest.raises(ValueError):
        adverse_impact_ratio(group_data, ["P"], ["R"], ["Race"], outcome.tolist(), 0.8, 0.1)
    with pytest.raises(ValueError):
        adverse_impact_ratio(
            group_data, ["P"], ["R"], ["Race"], outcome, 0.8, 0.1, shortfall_method="to_nowhere"
        )


def test_group_named_as_protected_and_reference_is_refused(frame_and_series):
    group_data, outcome = frame_and_series
    with pytest.raises(ValueError) as error:
        adverse_impact_ratio(group_data, ["P", "R"], ["R", "P"], ["Race", "Race"], outcome, 0.8, 0.1)
    assert str(error.value) == (
        "Duplicated demographic columns found in `group_data` argument: ['P', 'R']"
    )
