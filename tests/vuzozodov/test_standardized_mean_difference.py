import math

import numpy as np
import pandas as pd
import pytest
import scipy.stats

from nalvo_vuzozodov import standardized_mean_difference
from nalvo_vuzozodov.types import SMDDenominator, StatSigTest, VuzozodovCalculation


@pytest.fixture
def example():
    group_data = pd.DataFrame(
        {"Black": [1.0, 1, 1, 0, 0, 0], "White": [0.0, 0, 0, 1, 1, 1]}
    )
    outcome = pd.Series([7, 8, 9, 4, 5, 6])
    return group_data, outcome


def run(group_data, outcome, smd_threshold=30, **kwargs):
    return standardized_mean_difference(
        group_data, ["Black"], ["White"], ["Race/Ethnicity"], outcome, smd_threshold, **kwargs
    )


def test_worked_example_table(example):
    result = run(*example)
    t_statistic, p_value = scipy.stats.ttest_ind([7, 8, 9], [4, 5, 6])
    std = math.sqrt(3.5)
    want = pd.DataFrame(
        {
            "Reference Group": ["White", ""],
            "Group Category": ["Race/Ethnicity", "Race/Ethnicity"],
            "Observations": [6, 6],
            "Percent Missing": [0.0, 0.0],
            "Total": [3.0, 3.0],
            "Average Outcome": [8.0, 5.0],
            "Difference in Average Outcome": [3.0, np.nan],
            "Std. Dev. of Outcomes": [std, std],
            "SMD": [300 / std, np.nan],
            "P-Values": [p_value, np.nan],
            "Practically Significant": ["Yes", ""],
        },
        index=pd.Index(["Black", "White"], name="Group"),
    )
    pd.testing.assert_frame_equal(result.summary_table, want, rtol=1e-12)
    assert result.summary_table.loc["Black", "SMD"] == pytest.approx(160.36, abs=0.01)
    assert p_value == pytest.approx(0.021, abs=1e-3)

    test_table = result.statistical_significance.summary_table
    assert result.statistical_significance.stat_sig_test == StatSigTest.TWO_SAMPLE_T_TEST
    assert list(test_table.columns) == [
        "Reference Group", "Group Category", "Percent Missing", "T-Statistics", "P-Values",
        "Degrees of Freedom", "Total",
    ]
    assert test_table.loc["Black", "T-Statistics"] == pytest.approx(t_statistic, rel=1e-12)
    assert test_table.loc["Black", "Degrees of Freedom"] == 4.0
    assert test_table.loc["White", ["T-Statistics", "P-Values", "Degrees of Freedom"]].isna().all()

    assert result.vuzozodov_type == VuzozodovCalculation.STANDARDIZED_MEAN_DIFFERENCE
    assert (result.smd_threshold, result.lower_score_favorable) == (30.0, True)
    assert result.smd_denominator is SMDDenominator.POPULATION


@pytest.mark.parametrize(
    "options, total, std, smd, t_statistic",
    [
        (dict(smd_denominator="pooled"), 3.0, [1.0, np.nan], 300.0, 3.674),
        (dict(sample_weight=pd.Series([2] * 6)), 6.0, [math.sqrt(35 / 11)] * 2, 168.18, 5.809),
        (
            dict(sample_weight=pd.Series([2.0] * 6), smd_denominator=SMDDenominator.POOLED),
            6.0, [math.sqrt(0.8), np.nan], 335.41, 5.809,
        ),
    ],
    ids=["pooled", "weights-2", "weights-2-pooled"],
)
def test_denominators_and_weights(example, options, total, std, smd, t_statistic):
    result = run(*example, **options)
    table = result.summary_table
    assert list(table["Total"]) == [total, total]
    assert list(table["Average Outcome"]) == [8.0, 5.0]
    np.testing.assert_allclose(table["Std. Dev. of Outcomes"], std, rtol=1e-12)
    assert table.loc["Black", "SMD"] == pytest.approx(smd, abs=0.01)
    test_table = result.statistical_significance.summary_table
    assert test_table.loc["Black", "T-Statistics"] == pytest.approx(t_statistic, abs=1e-3)
    dof = 2 * total - 2
    want_p = 2 * scipy.stats.t.sf(test_table.loc["Black", "T-Statistics"], dof)
    assert test_table.loc["Black", "P-Values"] == pytest.approx(want_p, rel=1e-12)
    assert test_table.loc["Black", "Degrees of Freedom"] == dof
    assert result.smd_denominator == options.get("smd_denominator", "population")


def test_higher_score_favorable(example):
    table = run(*example, smd_threshold=-30, lower_score_favorable=False).summary_table
    assert list(table["Practically Significant"]) == ["No", ""]


@pytest.mark.parametrize(
    "lower_score_favorable, threshold, message",
    [
        (True, -0.5, "With a lower score favorable, a positive smd threshold is expected. "
                     "However, the smd threshold was set to -0.5."),
        (True, -1, "With a lower score favorable, a positive smd threshold is expected. "
                   "However, the smd threshold was set to -1.0."),
        (False, 0.2, "With a higher score favorable, a negative smd threshold is expected. "
                     "However, the smd threshold was set to 0.2."),
    ],
)
def test_threshold_sign(example, lower_score_favorable, threshold, message):
    with pytest.raises(ValueError) as error:
        run(*example, smd_threshold=threshold, lower_score_favorable=lower_score_favorable)
    assert str(error.value) == message
    # An invalid outcome is reported first, invalid weights after.
    group_data, outcome = example
    with pytest.raises(ValueError) as error:
        run(group_data, outcome.astype(float).where(outcome != 7), smd_threshold=threshold,
            lower_score_favorable=lower_score_favorable)
    assert str(error.value) == "outcome contains missing values."
    with pytest.raises(ValueError) as error:
        run(*example, smd_threshold=threshold, lower_score_favorable=lower_score_favorable,
            sample_weight=pd.Series([-1.0] * 6))
    assert str(error.value) == message


@pytest.mark.parametrize("lower_score_favorable", [True, False])
def test_zero_threshold_passes(example, lower_score_favorable):
    result = run(*example, smd_threshold=0, lower_score_favorable=lower_score_favorable)
    assert result.smd_threshold == 0.0


def test_other_checks_in_order(example):
    group_data, outcome = example
    with pytest.raises(ValueError) as error:
        run(group_data, outcome, label=pd.Series([1.0, None, 1, 1, 1, 1]),
            sample_weight=pd.Series([-1.0] * 6))
    assert str(error.value) == "label contains missing values."
    with pytest.raises(ValueError) as error:
        run(group_data, outcome, sample_weight=pd.Series([-1.0] * 6))
    assert str(error.value) == "sample_weight contains negative values."
    with pytest.raises(ValueError) as error:
        run(group_data, pd.Series(list("abcdef")))
    assert str(error.value) == "outcome has a non-numeric data type object."
    # An object column of numbers is read as numbers.
    pd.testing.assert_frame_equal(
        run(group_data, outcome.astype(object)).summary_table, run(group_data, outcome).summary_table
    )
    with pytest.raises(ValueError):
        run(group_data, outcome, smd_denominator="POOLED")


def test_empty_reference_group_is_not_tested(example):
    group_data, outcome = example
    group_data = group_data.assign(White=0.0)
    table = run(group_data, outcome).summary_table
    assert table.loc["White", "Total"] == 0.0 and np.isnan(table.loc["White", "Average Outcome"])
    assert table.loc["Black", ["Difference in Average Outcome", "SMD", "P-Values"]].isna().all()
    assert table.loc["Black", "Practically Significant"] == ""


def test_missing_category_is_not_tested(example):
    group_data, outcome = example
    group_data = group_data.assign(F=np.nan, M=np.nan)
    result = standardized_mean_difference(
        group_data, ["Black", "F"], ["White", "M"], ["Race", "Gender"], outcome, 30
    )
    table = result.summary_table
    assert list(table.loc[["F", "M"], "Observations"]) == [0, 0]
    assert list(table.loc[["F", "M"], "Percent Missing"]) == [1.0, 1.0]
    assert table.loc[["F", "M"], "Total"].isna().all()
    assert table.loc["F", "Practically Significant"] == ""
    assert table.loc["Black", "Practically Significant"] == "Yes"


@pytest.mark.parametrize(
    "members, denominator, significance",
    [
        (([1.0, 0], [0.0, 1]), "population", "No"),
        (([1.0, 0], [0.0, 1]), "pooled", ""),
        (([0.4, 0], [0.0, 0.5]), "population", "No"),
        (([0.4, 0], [0.0, 0.5]), "pooled", ""),
    ],
    ids=["single-members", "single-members-pooled", "fractions", "fractions-pooled"],
)
def test_too_few_degrees_of_freedom(members, denominator, significance):
    group_data = pd.DataFrame({"P": members[0], "R": members[1]})
    outcome = pd.Series([3.0, 1.0])
    result = standardized_mean_difference(
        group_data, ["P"], ["R"], ["Race"], outcome, 0.0, smd_denominator=denominator
    )
    table = result.summary_table
    test_table = result.statistical_significance.summary_table
    dof = sum(members[0]) + sum(members[1]) - 2
    if dof < 0:
        assert np.isnan(test_table.loc["P", "Degrees of Freedom"])
    else:
        assert test_table.loc["P", "Degrees of Freedom"] == 0.0
    assert np.isnan(table.loc["P", "P-Values"])
    assert table.loc["P", "Practically Significant"] == significance
    if denominator == "population":
        want = 100 * 2.0 / np.std([3.0, 1.0], ddof=1)
        assert table.loc["P", "SMD"] == pytest.approx(want)


@pytest.mark.parametrize("value", [0.1, 1e8, -2.5])
@pytest.mark.parametrize("denominator", ["population", "pooled"])
def test_constant_outcome_gives_no_smd(value, denominator):
    # Sum of squares minus a product of sums would leave a tiny spread (about 1e-17
    # for 0.1) and a huge or infinite SMD; the spread of a constant outcome is 0.
    rng = np.random.default_rng(0)
    n = 1000
    white = rng.integers(0, 2, n).astype(float)
    group_data = pd.DataFrame({"B": 1 - white, "W": white})
    weight = pd.Series(rng.random(n))
    result = standardized_mean_difference(
        group_data, ["B"], ["W"], ["Race"], pd.Series(np.full(n, value)), 0.0,
        sample_weight=weight, smd_denominator=denominator,
    )
    table = result.summary_table
    assert table.loc["B", "Difference in Average Outcome"] == 0.0
    assert table.loc["B", "Std. Dev. of Outcomes"] == 0.0
    assert table["SMD"].isna().all()
    assert list(table["Practically Significant"]) == ["", ""]


def reference_smd(members_p, members_r, outcome):
    """The SMD and p-value of two 0/1 groups, from two-pass statistics."""
    a, b = outcome[members_p == 1], outcome[members_r == 1]
    std = np.std(outcome, ddof=1)
    return 100 * (a.mean() - b.mean()) / std, scipy.stats.ttest_ind(a, b).pvalue


def test_large_outcomes_give_the_right_smd():
    rng = np.random.default_rng(21)
    n = 4000
    white = rng.integers(0, 2, n).astype(float)
    group_data = pd.DataFrame({"B": 1 - white, "W": white})
    noise = rng.normal(0.0, 1.0, n) + 0.2 * (1 - white)
    outcome = 1e8 + noise
    result = standardized_mean_difference(group_data, ["B"], ["W"], ["Race"], pd.Series(outcome), 0.0)
    # Shifting the outcome changes neither the SMD nor the p-value; the shift back is exact.
    smd, p_value = reference_smd(1 - white, white, outcome - 1e8)
    table = result.summary_table
    assert table.loc["B", "SMD"] == pytest.approx(smd, rel=1e-6)
    assert table.loc["B", "P-Values"] == pytest.approx(p_value, rel=1e-5)
    assert table.loc["B", "Std. Dev. of Outcomes"] == pytest.approx(np.std(outcome - 1e8, ddof=1), rel=1e-9)


def pandas_smd(group_data, outcome, weight, protected, reference, label):
    """The summary numbers with whole-column pandas operations and two-pass variances."""
    groups = [protected, reference]
    members = group_data[groups].mul(weight, axis=0)
    total = members.sum(min_count=1)
    average = members.mul(outcome, axis=0).sum(min_count=1) / total
    numerator = pd.Series({g: (members[g] * (outcome - average[g]) ** 2).sum() for g in groups})
    dof = total[protected] + total[reference] - 2
    t_statistic = (average[protected] - average[reference]) / math.sqrt(
        (numerator[protected] + numerator[reference]) / dof
        * (1 / total[protected] + 1 / total[reference])
    )
    mean = (outcome * weight).sum() / weight.sum()
    std = math.sqrt((weight * (outcome - mean) ** 2).sum() / (weight.sum() - 1))
    return {
        "Observations": members.count(),
        "Total": total,
        "Average Label": members.mul(label, axis=0).sum(min_count=1) / total,
        "Average Outcome": average,
        "Std": std,
        "SMD": 100 * (average[protected] - average[reference]) / std,
        "P": 2 * scipy.stats.t.sf(abs(t_statistic), dof),
    }


def test_weighted_probabilities_match_pandas():
    rng = np.random.default_rng(8)
    n = 3000
    white = rng.random(n)
    group_data = pd.DataFrame({"W": white, "B": 1 - white})
    outcome = pd.Series(rng.normal(600, 50, n) + 20 * white)
    label = pd.Series(rng.random(n))
    weight = pd.Series(rng.random(n) * 2)
    result = standardized_mean_difference(
        group_data, ["B"], ["W"], ["Race"], outcome, 0.0, label=label, sample_weight=weight
    )
    table = result.summary_table
    want = pandas_smd(group_data, outcome, weight, "B", "W", label)
    assert list(table.columns[4:7]) == ["Total", "Average Label", "Average Outcome"]
    assert list(table["Observations"]) == [n, n]
    for column in ["Total", "Average Label", "Average Outcome"]:
        np.testing.assert_allclose(table[column], want[column][["B", "W"]], rtol=1e-12)
    assert table.loc["B", "Std. Dev. of Outcomes"] == pytest.approx(want["Std"], rel=1e-12)
    assert table.loc["B", "SMD"] == pytest.approx(want["SMD"], rel=1e-10)
    assert table.loc["B", "P-Values"] == pytest.approx(want["P"], rel=1e-8)


@pytest.mark.parametrize(
    "make",
    [
        lambda values: pd.Series(values, dtype="Int64"),
        lambda values: pd.Series(values, dtype="Int16"),
        lambda values: pd.Series(values, dtype="Float64"),
        lambda values: pd.Series(np.array(values, dtype=float)),
    ],
    ids=["Int64", "Int16", "Float64", "float"],
)
def test_outcome_types_give_the_same_table(example, make):
    group_data, outcome = example
    want = run(group_data, outcome)
    got = run(group_data, make(outcome.tolist()))
    pd.testing.assert_frame_equal(got.summary_table, want.summary_table)


def test_boolean_outcome_counts_as_integers(example):
    group_data, _ = example
    values = [True, True, False, False, True, False]
    want = run(group_data, pd.Series([1, 1, 0, 0, 1, 0]), smd_threshold=0)
    got = run(group_data, pd.Series(values, dtype="boolean"), smd_threshold=0)
    pd.testing.assert_frame_equal(got.summary_table, want.summary_table)


def test_label_changes_no_other_cell(example):
    group_data, outcome = example
    plain = run(group_data, outcome).summary_table
    table = run(group_data, outcome, label=pd.Series([1.0, 0, 1, 0, 0, 0])).summary_table
    assert table.columns[5] == "Average Label"
    np.testing.assert_allclose(table["Average Label"], [2 / 3, 0.0])
    pd.testing.assert_frame_equal(table.drop(columns="Average Label"), plain)
