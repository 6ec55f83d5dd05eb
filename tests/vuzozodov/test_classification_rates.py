import copy
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import confusion_matrix

import nalvo_vuzozodov as nv
from nalvo_vuzozodov.types import VuzozodovCalculation

# name: (function, value column, inner metric, rate from tn, fp, fn, tp, higher is worse)
RATES = {
    "false_discovery_rate": (nv.false_discovery_rate, "FDR", "fdr", lambda tn, fp, fn, tp: fp / (fp + tp), True),
    "false_negative_rate": (nv.false_negative_rate, "FNR", "fnr", lambda tn, fp, fn, tp: fn / (fn + tp), True),
    "false_positive_rate": (nv.false_positive_rate, "FPR", "fpr", lambda tn, fp, fn, tp: fp / (fp + tn), True),
    "true_positive_rate": (nv.true_positive_rate, "TPR", "tpr", lambda tn, fp, fn, tp: tp / (tp + fn), False),
    "true_negative_rate": (nv.true_negative_rate, "TNR", "tnr", lambda tn, fp, fn, tp: tn / (tn + fp), False),
    "precision": (nv.precision, "PRECISION SCORE", "precision_score", lambda tn, fp, fn, tp: tp / (tp + fp), False),
}
# The ten rows of the worked example: tp 3, fp 1, fn 2, tn 4.
TEN_OUTCOME = [1, 1, 1, 1, 0, 0, 0, 0, 0, 0]
TEN_LABEL = [1, 1, 1, 0, 1, 1, 0, 0, 0, 0]
TEN_RATES = {
    "false_discovery_rate": 0.25, "false_negative_rate": 0.4, "false_positive_rate": 0.2,
    "true_positive_rate": 0.6, "true_negative_rate": 0.8, "precision": 0.75,
}
# The reference group's rows: tp 2, fp 2, fn 1, tn 5.
REF_OUTCOME = [1, 1, 1, 1, 0, 0, 0, 0, 0, 0]
REF_LABEL = [1, 1, 0, 0, 1, 0, 0, 0, 0, 0]


def two_groups(protected, reference, index=None):
    """Group data, outcome and label of a protected group P and a reference group R, each
    given as (outcome, label) lists."""
    (p_out, p_lab), (r_out, r_lab) = protected, reference
    n_p, n_r = len(p_out), len(r_out)
    index = index if index is not None else pd.RangeIndex(n_p + n_r)
    group_data = pd.DataFrame({"P": [1.0] * n_p + [0.0] * n_r, "R": [0.0] * n_p + [1.0] * n_r}, index=index)
    return group_data, pd.Series(p_out + r_out, index=index), pd.Series(p_lab + r_lab, index=index)


def run(name, group_data, outcome, label, ratio_threshold=0.95, difference_threshold=0.05, **kwargs):
    function = RATES[name][0]
    return function(group_data, ["P"], ["R"], ["Race"], outcome, label, ratio_threshold,
                    difference_threshold, **kwargs)


def sklearn_rate(name, y_true, y_pred, weight=None):
    cells = confusion_matrix(y_true, y_pred, labels=[0, 1], sample_weight=weight).ravel()
    with np.errstate(divide="ignore", invalid="ignore"):
        return float(RATES[name][3](*cells.astype(float)))


@pytest.mark.parametrize("name", list(RATES))
def test_worked_example_of_ten_rows(name):
    index = pd.Index(np.arange(20)[::-1] * 3)  # a non-range index
    group_data, outcome, label = two_groups((TEN_OUTCOME, TEN_LABEL), (REF_OUTCOME, REF_LABEL), index)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = run(name, group_data, outcome, label, 0.95, 0.05)
    _, column, inner, _, higher_is_worse = RATES[name]
    table = result.summary_table
    protected_rate = TEN_RATES[name]
    reference_rate = sklearn_rate(name, REF_LABEL, REF_OUTCOME)
    assert table.loc["P", column] == pytest.approx(protected_rate, rel=1e-15)
    assert table.loc["R", column] == pytest.approx(reference_rate, rel=1e-15)
    if higher_is_worse:
        difference, ratio = protected_rate - reference_rate, reference_rate / protected_rate
    else:
        difference, ratio = reference_rate - protected_rate, protected_rate / reference_rate
    assert table.loc["P", "Difference"] == pytest.approx(difference)
    assert table.loc["P", "Ratio"] == pytest.approx(ratio)
    want = "Yes" if difference > 0.05 and ratio < 0.95 else "No"
    assert list(table["Practically Significant"]) == [want, ""]
    assert list(table.columns) == [
        "Reference Group", "Group Category", "Observations", "Percent Missing", "Total", "Total Label",
        "Average Label", column, "Difference", "Ratio", "Practically Significant",
    ]
    assert list(table["Observations"]) == [20, 20] and list(table["Total"]) == [10.0, 10.0]
    assert list(table["Total Label"]) == [5.0, 3.0]

    assert result.vuzozodov_type == VuzozodovCalculation(name)
    assert result.metric.__name__ == inner
    assert (result.difference_threshold, result.ratio_threshold) == (0.05, 0.95)
    assert result.statistical_significance is None and result.p_value_threshold == 0.05
    directions = (
        ("protected_minus_reference", "reference_over_protected") if higher_is_worse
        else ("reference_minus_protected", "protected_over_reference")
    )
    assert (result.difference_calculation, result.ratio_calculation) == directions
    # The inner metric computes one group's rate on its own too.
    assert result.metric(y_true=pd.Series(TEN_LABEL), y_pred=pd.Series(TEN_OUTCOME),
                         sample_weight=pd.Series([1.0] * 10)) == pytest.approx(protected_rate)


def test_verdicts_of_the_worked_example():
    group_data, outcome, label = two_groups((TEN_OUTCOME, TEN_LABEL), (REF_OUTCOME, REF_LABEL))
    verdicts = {name: run(name, group_data, outcome, label, 0.95, 0.05).summary_table.loc["P", "Practically Significant"]
                for name in RATES}
    # FNR 0.4 against 1/3 and TPR 0.6 against 2/3 are worse by more than 0.05.
    assert verdicts == {
        "false_discovery_rate": "No", "false_negative_rate": "Yes", "false_positive_rate": "No",
        "true_positive_rate": "Yes", "true_negative_rate": "No", "precision": "No",
    }


@pytest.fixture(scope="module")
def random_data():
    rng = np.random.default_rng(12)
    n = 9000  # several blocks of rows
    white = rng.random(n)
    male = rng.integers(0, 2, n).astype(float)
    group_data = pd.DataFrame({"W": white, "B": 1 - white, "M": male, "F": 1 - male}, index=rng.permutation(n))
    group_data.loc[group_data.index[rng.random(n) < 0.05], ["M", "F"]] = np.nan
    outcome = pd.Series(rng.integers(0, 2, n), index=group_data.index)
    label = pd.Series(rng.random(n) < 0.4, index=group_data.index)
    weight = pd.Series(rng.uniform(0, 3, n), index=group_data.index)
    weight[rng.random(n) < 0.02] = np.nan
    return group_data, outcome, label, weight


@pytest.mark.parametrize("name", list(RATES))
@pytest.mark.parametrize("weighted", [False, True])
def test_rates_equal_a_confusion_matrix_per_group(random_data, name, weighted):
    group_data, outcome, label, weight = random_data
    weight = weight if weighted else None
    function, column = RATES[name][:2]
    table = function(group_data, ["B", "F"], ["W", "M"], ["Race", "Gender"], outcome, label, 0.9, 0.01,
                     sample_weight=weight).summary_table
    for group in ["B", "W", "F", "M"]:
        p = group_data[group] if weight is None else group_data[group] * weight
        rows = p.notna()
        want = sklearn_rate(name, label[rows].astype(int), outcome[rows], p[rows])
        assert table.loc[group, column] == pytest.approx(want, rel=1e-12)
        assert table.loc[group, "Observations"] == rows.sum()
        assert table.loc[group, "Total"] == pytest.approx(p.sum(), rel=1e-12)
        assert table.loc[group, "Total Label"] == pytest.approx((p * label).sum(), rel=1e-12)


@pytest.mark.parametrize("name", list(RATES))
def test_the_record_metric_through_the_custom_metric_gives_the_same_table(random_data, name):
    # One confusion tally of every group, against the inner metric called once per group.
    group_data, outcome, label, weight = random_data
    function = RATES[name][0]
    groups = (group_data, ["B", "F"], ["W", "M"], ["Race", "Gender"])
    result = function(*groups, outcome, label, 0.9, 0.01, sample_weight=weight)
    again = nv.custom_vuzozodov_metric(
        *groups, outcome, result.metric, label=label, sample_weight=weight,
        difference_calculation=result.difference_calculation,
        difference_threshold=lambda d: d > 0.01,
        ratio_calculation=result.ratio_calculation,
        ratio_threshold=lambda r: r < 0.9,
    )
    pd.testing.assert_frame_equal(result.summary_table, again.summary_table, rtol=1e-12)


@pytest.mark.parametrize("name", list(RATES))
def test_nullable_weights_equal_numpy_weights(random_data, name):
    group_data, outcome, label, weight = random_data
    groups = (group_data, ["B", "F"], ["W", "M"], ["Race", "Gender"])
    whole = weight.round()
    cases = [
        (whole.astype("Int64"), whole),
        (whole.astype("Int32"), whole.astype(np.float32)),
        (weight.astype("Float64"), weight),
        (weight.astype("Float32"), weight.astype(np.float32)),
        (whole.clip(upper=1).astype("boolean"), whole.clip(upper=1)),
    ]
    for nullable, plain in cases:
        assert nullable.isna().any()
        want = RATES[name][0](*groups, outcome, label, 0.9, 0.01, sample_weight=plain).summary_table
        got = RATES[name][0](*groups, outcome, label, 0.9, 0.01, sample_weight=nullable).summary_table
        pd.testing.assert_frame_equal(got, want, rtol=1e-12)


def test_callers_objects_untouched_and_threads_give_the_results_of_one_at_a_time(random_data):
    group_data, outcome, label, weight = random_data
    outcome, label, weight = outcome.astype("Int8"), label.astype("boolean"), weight.astype("Float64")
    inputs = (group_data, outcome, label, weight)
    before = copy.deepcopy(inputs)
    groups = (group_data, ["B", "F"], ["W", "M"], ["Race", "Gender"])

    def table(name):
        return RATES[name][0](*groups, outcome, label, 0.9, 0.01, sample_weight=weight).summary_table

    want = {name: table(name) for name in RATES}
    with ThreadPoolExecutor(max_workers=8) as pool:
        got = list(pool.map(table, list(RATES) * 4))
    for name, result in zip(list(RATES) * 4, got):
        pd.testing.assert_frame_equal(result, want[name])
    for original, now in zip(before, inputs):
        if isinstance(now, pd.DataFrame):
            pd.testing.assert_frame_equal(now, original)
        else:
            pd.testing.assert_series_equal(now, original)
