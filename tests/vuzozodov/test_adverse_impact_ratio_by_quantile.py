import copy

import numpy as np
import pandas as pd
import pytest
from statsmodels.stats.weightstats import DescrStatsW

from nalvo_vuzozodov import adverse_impact_ratio, adverse_impact_ratio_by_quantile
from nalvo_vuzozodov.types import ShortfallMethod, StatSigTest, VuzozodovCalculation

PAIRS = (["B", "F"], ["W", "M"], ["Race", "Gender"])


def quantile_air(group_data, outcome, quantiles, *args, **kwargs):
    return adverse_impact_ratio_by_quantile(group_data, *PAIRS, outcome, 0.8, 0.0, quantiles, *args, **kwargs)


def people(n=2000, seed=1):
    rng = np.random.default_rng(seed)
    black = rng.random(n)
    female = rng.integers(0, 2, n).astype(float)
    frame = pd.DataFrame({"B": black, "W": 1 - black, "F": female, "M": 1 - female, "Other": "x"})
    frame.loc[rng.random(n) < 0.05, ["F", "M"]] = np.nan
    # Non-range row labels: the Series must carry the same ones.
    index = pd.Index(rng.permutation(n) * 3 + 7)
    frame.index = index
    score = pd.Series(np.round(rng.normal(size=n) - 0.3 * black, 2), index=index)
    label = pd.Series(rng.integers(0, 2, n), index=index)
    weight = pd.Series(rng.integers(0, 4, n), index=index, dtype="Int64")
    weight[rng.random(n) < 0.03] = pd.NA
    return frame, score, label, weight


def stacked_air_runs(frame, score, quantiles, label=None, weight=None, lower=True):
    """The metric as plain AIR runs: one per quantile at the pandas (or weighted) cut-off,
    stacked under the quantile."""
    groups = frame[["B", "W", "F", "M"]]
    points = [q if lower else 1 - q for q in quantiles]
    if weight is None:
        cutoffs = list(score.quantile(points))
    else:
        weight = weight.astype("float64")
        present = weight.notna()
        cutoffs = list(DescrStatsW(data=score[present], weights=weight[present]).quantile(points))
    summaries, tests = [], []
    for quantile, cutoff in zip(quantiles, cutoffs):
        outcome = score <= cutoff if lower else score >= cutoff
        run = adverse_impact_ratio(groups, *PAIRS, outcome, 0.8, 0.0, label=label,
                                   sample_weight=weight, shortfall_method=None)
        for tables, table in ((summaries, run.summary_table), (tests, run.statistical_significance.summary_table)):
            table = table.reset_index()
            table["Quantile"] = quantile
            table["Quantile Cutoff"] = cutoff
            tables.append(table)
    summary = pd.concat(summaries, ignore_index=True).set_index(["Group", "Quantile"])
    columns = list(summary.columns.drop("Quantile Cutoff"))
    summary = summary[columns[:2] + ["Quantile Cutoff"] + columns[2:]]
    test = pd.concat(tests, ignore_index=True).set_index(["Group", "Quantile"]).reindex(
        columns=["Reference Group", "Group Category", "Quantile Cutoff", "Observations",
                 "Percent Missing", "Total", "P-Values", "Chi-Squared"]
    )
    return summary, test


@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("lower", [True, False])
@pytest.mark.parametrize("with_label", [False, True])
def test_equals_one_air_run_per_quantile(weighted, lower, with_label):
    frame, score, label, weight = people()
    quantiles = [0.8, 0.1, 0.5, 1.0]
    before = copy.deepcopy((frame, score, label, weight))
    result = quantile_air(frame, score, quantiles, label=label if with_label else None,
                          sample_weight=weight if weighted else None, lower_score_favorable=lower,
                          merge_bins=False)
    summary, test = stacked_air_runs(frame, score, quantiles, label if with_label else None,
                                     weight if weighted else None, lower)
    pd.testing.assert_frame_equal(result.summary_table, summary, rtol=1e-12)
    pd.testing.assert_frame_equal(result.statistical_significance.summary_table, test, rtol=1e-12)
    assert len(result.summary_table.columns) == (14 if with_label else 12)
    assert test[["Observations", "Percent Missing", "Total"]].isna().all().all()
    for now, then in zip((frame, score, label, weight), before):
        assert now.equals(then)


def test_record():
    frame, score, _, _ = people(300)
    result = adverse_impact_ratio_by_quantile(
        frame, *PAIRS, score, 0.9, 0.1, [0.5], max_for_fishers=50, lower_score_favorable=False
    )
    assert result.vuzozodov_type == VuzozodovCalculation.ADVERSE_IMPACT_RATIO_BY_QUANTILE
    assert (result.protected_groups, result.reference_groups, result.group_categories) == tuple(PAIRS)
    assert (result.air_threshold, result.percent_difference_threshold, result.max_for_fishers) == (0.9, 0.1, 50)
    assert result.lower_score_favorable is False
    assert result.shortfall_method == ShortfallMethod.TO_REFERENCE_MEAN
    assert result.statistical_significance.stat_sig_test == StatSigTest.FISHERS_OR_CHI_SQUARED
    assert list(result.summary_table.index.names) == ["Group", "Quantile"]


def two_people(scores):
    n = len(scores)
    frame = pd.DataFrame({"B": [1.0, 0.0] * (n // 2), "W": [0.0, 1.0] * (n // 2)})
    return frame, pd.Series(scores, dtype=float)


def run_two(frame, scores, quantiles, **kwargs):
    return adverse_impact_ratio_by_quantile(frame, ["B"], ["W"], ["Race"], scores, 0.8, 0.0, quantiles, **kwargs)


@pytest.mark.parametrize(
    "scores, quantile, weights, lower, cutoff, favorable",
    [
        ([1, 2, 3, 4], 0.6, None, True, 2.8, 2.0),
        ([1, 2, 3, 4], 0.6, [1.0] * 4, True, 3.0, 3.0),
        ([1, 2, 3, 4], 0.5, None, True, 2.5, 2.0),
        ([1, 2, 3, 4], 0.5, [1.0] * 4, True, 2.5, 2.0),
        ([1, 1, 1, 2], 0.25, None, True, 1.0, 3.0),
        ([1, 2, 3, 4], 1.0, None, True, 4.0, 4.0),
        ([1, 2, 3, 4], 1.0, [2.0] * 4, False, 1.0, 4.0),
        # Higher scores favourable: 0.2 takes its cut-off at the 0.8 point.
        ([1, 2, 3, 4], 0.2, None, False, 3.4, 1.0),
        # A missing weight takes no part in the cut-off: 1, 3, 4 equally weighted.
        ([1, 2, 3, 4], 1 / 3, [1.0, np.nan, 1.0, 1.0], True, 2.0, 1.0),
    ],
)
def test_cutoffs(scores, quantile, weights, lower, cutoff, favorable):
    frame, scores = two_people(scores)
    weights = None if weights is None else pd.Series(weights)
    table = run_two(frame, scores, [quantile], sample_weight=weights, lower_score_favorable=lower).summary_table
    assert list(table["Quantile Cutoff"]) == [pytest.approx(cutoff, rel=1e-15)] * 2
    weighted = table["Favorable"] if weights is None else table["Favorable"] / weights.max()
    assert weighted.sum() == favorable


def test_quantile_one_makes_everyone_favourable():
    frame, score, _, _ = people(500)
    for lower in (True, False):
        table = quantile_air(frame, score, [1.0], lower_score_favorable=lower).summary_table
        assert (table["Percent Favorable"] == 1.0).all()


def test_merge_bins():
    # 0.2 and 0.3 share a cut-off: one block, under the later of the two in input order.
    frame, scores = two_people([1, 1, 1, 1, 2, 3, 4, 5, 6, 7])
    merged = run_two(frame, scores, [0.2, 0.5, 0.3]).summary_table
    assert list(merged.index.get_level_values("Quantile")) == [0.3, 0.3, 0.5, 0.5]
    assert list(merged["Quantile Cutoff"]) == [1.0, 1.0, 2.5, 2.5]
    kept = run_two(frame, scores, [0.2, 0.5, 0.3], merge_bins=False).summary_table
    assert list(kept.index.get_level_values("Quantile")) == [0.2, 0.2, 0.5, 0.5, 0.3, 0.3]
    pd.testing.assert_frame_equal(kept.xs(0.2, level="Quantile"), kept.xs(0.3, level="Quantile"))
    # Out of order, and kept in that order in both tables.
    result = run_two(frame, scores, [0.8, 0.5])
    for table in (result.summary_table, result.statistical_significance.summary_table):
        assert list(table.index.get_level_values("Quantile")) == [0.8, 0.8, 0.5, 0.5]


def test_nullable_weights_equal_float_weights():
    frame, score, _, weight = people(800)
    floats = weight.astype("float64")
    a = quantile_air(frame, score, [0.25, 0.5], sample_weight=weight)
    b = quantile_air(frame, score, [0.25, 0.5], sample_weight=floats)
    assert a == b


@pytest.mark.parametrize(
    "quantiles, message",
    [
        ([0.5, 0], "AIR is not defined at quantile 0 (non-inclusive). Exclude 0 from the quantiles list."),
        ([0, 0], "AIR is not defined at quantile 0 (non-inclusive). Exclude 0 from the quantiles list."),
        ([-0.0], "AIR is not defined at quantile 0 (non-inclusive). Exclude 0 from the quantiles list."),
        ([], "Quantiles list must contain at least one value."),
        ([1.2], "Quantiles must be within the interval [0, 1]."),
        ([-0.1], "Quantiles must be within the interval [0, 1]."),
        ([float("nan")], "Quantiles must be within the interval [0, 1]."),
        ([1.2, 1.2], "Quantiles must be within the interval [0, 1]."),
        ([0.5, 0.5], "All quantiles must be unique."),
    ],
)
def test_quantile_checks(quantiles, message):
    frame, score, _, _ = people(50)
    with pytest.raises(ValueError) as error:
        quantile_air(frame, score, quantiles)
    assert str(error.value) == message


def test_checks_in_order():
    frame, score, label, weight = people(60)
    missing = score.copy()
    missing.iloc[3] = np.nan

    def message(**changes):
        args = dict(group_data=frame, protected_groups=PAIRS[0], reference_groups=PAIRS[1],
                    group_categories=PAIRS[2], outcome=score, air_threshold=0.8,
                    percent_difference_threshold=0.0, quantiles=[0.5])
        args.update(changes)
        with pytest.raises(ValueError) as error:
            adverse_impact_ratio_by_quantile(**args)
        return str(error.value)

    # A missing score is found before any threshold or quantile check.
    assert message(outcome=missing, air_threshold=-1, quantiles=[0]) == "outcome contains missing values."
    assert message(air_threshold=-1, quantiles=[0]) == "air_threshold -1.0 is negative."
    assert message(percent_difference_threshold=-0.5) == "percent_difference_threshold -0.5 is negative."
    assert message(label=label.iloc[1:], quantiles=[0.5, 0.5]) == "All quantiles must be unique."
    assert message(label=label.iloc[1:]) == "group_data length 60 does not match label length 59."
    negative = weight.astype("float64").fillna(1.0) - 5
    assert message(sample_weight=negative) == "sample_weight contains negative values."
    # The label is first checked as a continuous column, then as each quantile's 0/1 outcome.
    assert message(label=label * 2, sample_weight=negative) == "sample_weight contains negative values."
    assert message(label=label * 2) == "label contains non-boolean values."
    assert message(outcome=pd.Series(["a"] * 60, index=frame.index)) == (
        "outcome has a non-numeric data type object."
    )
    # A group named both as protected and as reference: refused as the AIR refuses it.
    both = dict(group_data=frame.fillna(0.0), protected_groups=["B", "W"], reference_groups=["W", "M"])
    with pytest.raises(ValueError) as error:
        adverse_impact_ratio(outcome=score > 0, group_categories=PAIRS[2], air_threshold=0.8,
                             percent_difference_threshold=0.0, **both)
    assert message(**both) == str(error.value)
    repeated = frame.set_axis([0] * 60)
    assert message(group_data=repeated) == "group_data.index has non-unique values."


def test_weighted_cutoff_of_integer_scores_is_a_midpoint():
    frame = pd.DataFrame({"B": [1.0, 0.0, 1.0, 0.0], "W": [0.0, 1.0, 0.0, 1.0]})
    scores = pd.Series([1, 2, 3, 4])  # int64
    table = run_two(frame, scores, [0.5], sample_weight=pd.Series([1.0] * 4)).summary_table
    assert list(table["Quantile Cutoff"]) == [2.5, 2.5]


def test_same_result_from_several_threads():
    from concurrent.futures import ThreadPoolExecutor

    frame, score, label, weight = people(20_000)

    def call(weighted):
        return quantile_air(frame, score, [0.3, 0.6, 0.9], label=label,
                            sample_weight=weight if weighted else None)

    want = [call(False), call(True)]
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(call, [False, True] * 4))
    assert all(result == want[k % 2] for k, result in enumerate(results))
