import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import custom_vuzozodov_metric
from nalvo_vuzozodov.types import VuzozodovCalculation

GROUPS = dict(
    protected_groups=["B", "F"], reference_groups=["W", "M"], group_categories=["Race", "Gender"]
)
ORDER = ["B", "W", "F", "M"]  # each reference group after its protected group
INDEX = pd.Index([10, 3, 7, 1, 8, 5, 2, 9])  # not a range, not sorted


@pytest.fixture
def data():
    white = np.array([1, 1, 1, 0, 0, 0, 1, 0], dtype=float)
    male = np.array([1, 0, 1, 0, 1, 0, np.nan, 1])
    group_data = pd.DataFrame(
        # "Other" is neither a protected nor a reference group: ignored, whatever it holds.
        {"W": white, "B": 1 - white, "M": male, "F": 1 - male, "Other": [5, -1, 0, 0, 0, 0, 0, 0]},
        index=INDEX,
    )
    outcome = pd.Series([0, 0, 1, 1, 1, 0, 1, 1], index=INDEX, dtype=float)
    label = pd.Series([0, 1, 1, 0, 1, 0, 1, 1], index=INDEX)
    return group_data, outcome, label


def mean_outcome(outcome):
    return float(outcome.mean())


def run(group_data, outcome, **kwargs):
    return custom_vuzozodov_metric(group_data=group_data, outcome=outcome, **{**GROUPS, **kwargs})


def test_default_call(data):
    group_data, outcome, _ = data
    result = run(group_data, outcome, metric=mean_outcome)

    members = group_data[ORDER]
    value = pd.Series({g: outcome[members[g] == 1].mean() for g in ORDER})
    reference = value[["W", "W", "M", "M"]].to_numpy()
    difference = pd.Series(reference - value.to_numpy(), index=ORDER)[["B", "F"]]
    ratio = pd.Series(value.to_numpy() / reference, index=ORDER)[["B", "F"]]
    want = pd.DataFrame(
        {
            "Reference Group": ["W", "", "M", ""],
            "Group Category": ["Race", "Race", "Gender", "Gender"],
            "Observations": members.count().to_numpy(),
            "Percent Missing": 1.0 - members.count().to_numpy() / 8,
            "Total": members.sum().to_numpy(),
            "MEAN OUTCOME": value.to_numpy(),
            "Difference": difference.reindex(ORDER).to_numpy(),
            "Ratio": ratio.reindex(ORDER).to_numpy(),
            # "Yes" exactly where the difference is below 0.0.
            "Practically Significant": ["Yes", "", "No", ""],
        },
        index=pd.Index(ORDER, name="Group"),
    )
    pd.testing.assert_frame_equal(result.summary_table, want)
    assert result.vuzozodov_type == VuzozodovCalculation.CUSTOM_VUZOZODOV_METRIC
    assert result.metric is mean_outcome
    assert result.statistical_significance is None
    assert (result.difference_calculation, result.ratio_calculation) == (
        "reference_minus_protected", "protected_over_reference"
    )
    assert (result.difference_threshold, result.ratio_threshold, result.p_value_threshold) == (
        None, None, 0.05
    )


def test_label_routing_and_label_columns(data):
    group_data, outcome, label = data
    seen = []

    def everything(outcome, predictions, score, y_pred, y_score, label, target, true_outcome, y_true):
        seen.append(dict(locals()))
        return 0.5

    result = run(group_data, outcome, metric=everything, label=label)
    assert len(seen) == 4
    for group, arguments in zip(ORDER, seen):
        rows = group_data.index[group_data[group] == 1]
        for name in ["outcome", "predictions", "score", "y_pred", "y_score"]:
            pd.testing.assert_series_equal(arguments[name], outcome.loc[rows])
        for name in ["label", "target", "true_outcome", "y_true"]:
            pd.testing.assert_series_equal(arguments[name], label.loc[rows])

    table = result.summary_table
    assert list(table.columns[4:8]) == ["Total", "Total Label", "Average Label", "EVERYTHING"]
    members = group_data[ORDER]
    total_label = members.mul(label, axis=0).sum()
    np.testing.assert_allclose(table["Total Label"], total_label)
    np.testing.assert_allclose(table["Average Label"], total_label / members.sum())

    # A label given to a metric that takes none only feeds the label columns.
    assert "Total Label" in run(group_data, outcome, metric=mean_outcome, label=label).summary_table
    calls = []
    run(group_data, outcome, metric=lambda **kwargs: calls.append(kwargs) or 1.0)
    assert calls == [{}] * 4


@pytest.mark.parametrize(
    "settings, columns, want",
    [
        (dict(difference_calculation="protected_minus_reference", ratio_calculation="reference_over_protected",
              difference_threshold=lambda d: d > 0.2, ratio_threshold=lambda r: r < 0.7),
         ["Difference", "Ratio"], {"B": ("Yes", 0.25, 0.5 / 0.75), "F": ("No", 1 / 3 - 0.75, 0.75 * 3)}),
        (dict(difference_calculation=None, difference_threshold=None, ratio_threshold=lambda r: r > 1.0),
         ["Ratio"], {"B": ("Yes", None, 1.5), "F": ("No", None, 1 / 3 / 0.75)}),
        (dict(ratio_calculation=None, difference_threshold=lambda d: d > 0.0),
         ["Difference"], {"B": ("No", -0.25, None), "F": ("Yes", 0.75 - 1 / 3, None)}),
        (dict(difference_threshold=None),
         ["Difference", "Ratio"], {"B": ("", -0.25, 1.5), "F": ("", 0.75 - 1 / 3, 1 / 3 / 0.75)}),
    ],
)
def test_directions_and_thresholds(data, settings, columns, want):
    group_data, outcome, _ = data
    table = run(group_data, outcome, metric=mean_outcome, **settings).summary_table
    assert list(table.columns[5:]) == ["MEAN OUTCOME", *columns, "Practically Significant"]
    for group, (flag, difference, ratio) in want.items():
        assert table.loc[group, "Practically Significant"] == flag
        if difference is not None:
            assert table.loc[group, "Difference"] == pytest.approx(difference)
        if ratio is not None:
            assert table.loc[group, "Ratio"] == pytest.approx(ratio)
    assert (table.loc[["W", "M"], "Practically Significant"] == "").all()
    assert table.loc[["W", "M"], columns].isna().all().all()


def test_threshold_callables_see_every_value_in_order(data):
    group_data, outcome, _ = data
    calls = []
    values = {"B": 0.0, "W": 0.0, "F": np.nan, "M": 2.0}
    columns = iter(ORDER)

    def metric(y_pred):
        return values[next(columns)]

    table = run(
        group_data, outcome, metric=metric,
        difference_threshold=lambda d: calls.append(("difference", d)) or True,
        ratio_threshold=lambda r: calls.append(("ratio", r)) or True,
    ).summary_table
    # B: 0 - 0 and 0 / 0; F: 2 - NaN and NaN / 2; differences first, then ratios.
    assert [kind for kind, _ in calls] == ["difference", "difference", "ratio", "ratio"]
    assert calls[0][1] == 0.0 and np.isnan(calls[1][1])
    assert np.isnan(calls[2][1]) and np.isnan(calls[3][1])
    assert list(table["Practically Significant"]) == ["Yes", "", "Yes", ""]
    # Under the default threshold a NaN difference is "No"; a zero reference value gives
    # infinite ratios of the sign of the protected value.
    values.update(B=1.0, W=0.0, F=np.nan, M=1.0)
    columns = iter(ORDER)
    table = run(group_data, outcome, metric=metric).summary_table
    assert table.loc["B", "Ratio"] == np.inf and np.isnan(table.loc["F", "Difference"])
    assert list(table["Practically Significant"]) == ["Yes", "", "No", ""]


def test_evaluation_passes_the_present_rows_and_their_weights():
    index = pd.Index(["d", "a", "c", "b"])
    group_data = pd.DataFrame(
        {
            "P": [0.2, 0.0, np.nan, 0.9],
            "R": [1.0, 0.0, np.nan, 1.0],
            "E": [np.nan] * 4,
            "Q": [np.nan] * 4,
        },
        index=index,
    )
    outcome = pd.Series([1.0, 2.0, 3.0, 4.0], index=index)
    seen = {}

    def weighted(y_pred, sample_weight):
        seen[sample_weight.name] = (y_pred, sample_weight)
        return float((y_pred * sample_weight).sum())

    result = custom_vuzozodov_metric(group_data, ["P", "E"], ["R", "Q"], ["A", "B"], outcome, weighted)
    y_pred, weight = seen["P"]
    pd.testing.assert_series_equal(weight, pd.Series([0.2, 0.0, 0.9], index=["d", "a", "b"], name="P"))
    pd.testing.assert_series_equal(y_pred, outcome.loc[["d", "a", "b"]])
    assert set(seen) == {"P", "R"}  # E and Q are missing on every row: NaN without a call
    assert result.summary_table["WEIGHTED"].isna().tolist() == [False, False, True, True]
    assert result.summary_table.loc["P", "WEIGHTED"] == pytest.approx(0.2 + 3.6)

    # With sample weights the metric sees membership times weight.
    sample_weight = pd.Series([2.0, 3.0, 4.0, 5.0], index=index)
    custom_vuzozodov_metric(
        group_data, ["P"], ["R"], ["A"], outcome, weighted, sample_weight=sample_weight
    )
    np.testing.assert_allclose(seen["R"][1], [2.0, 0.0, 5.0])
    np.testing.assert_allclose(seen["P"][1], [0.4, 0.0, 4.5])

    # Unweighted: the rows equal to 1 (True, 1.0); a group without any gets empty Series.
    group_data = pd.DataFrame(
        {
            "P": [True, False, True, False],
            "N": [0, 0, 0, 0],
            "R": [1.0, 0.0, 0.0, 1.0],
            "X": [1.0, np.nan, 0.0, 1.0],
            "Y": [0.0, np.nan, 1.0, 0.0],
        },
        index=index,
    )
    cuts = []
    result = custom_vuzozodov_metric(
        group_data, ["P", "N", "X"], ["R", "R", "Y"], ["A", "A", "B"], outcome,
        lambda outcome: cuts.append(list(outcome.index)) or len(outcome),
    )
    # P, N, R (evaluated once for both of its groups), X, Y
    assert cuts == [["d", "c"], [], ["d", "b"], ["d", "b"], ["c"]]
    assert list(result.summary_table.index) == ["P", "N", "R", "X", "Y"]


@pytest.mark.parametrize("weighted", [False, True], ids=["members", "weighted"])
def test_every_row_selected_gives_the_metric_copies(weighted):
    """A group whose every row is selected (present, or equal to 1) hands the metric the
    same Series as a cut would, and a metric that writes into them changes nothing of
    the caller's."""
    index = pd.Index([10, 3, 7])
    group_data = pd.DataFrame({"P": [1.0, 1.0, 1.0], "R": [1.0, 0.0, 1.0]}, index=index)
    outcome = pd.Series([1.0, 2.0, 3.0], index=index, name="y")
    kept = (group_data.copy(), outcome.copy())
    seen = []

    def scribble(outcome, sample_weight=None):
        seen.append((outcome.copy(), None if sample_weight is None else sample_weight.copy()))
        outcome[:] = -1.0
        if sample_weight is not None:
            sample_weight[:] = -1.0
        return 0.5

    def by_members(outcome):  # no sample_weight: the rows equal to 1
        return scribble(outcome)

    custom_vuzozodov_metric(group_data, ["P"], ["R"], ["A"], outcome, scribble if weighted else by_members)
    pd.testing.assert_series_equal(seen[0][0], outcome)
    if weighted:
        pd.testing.assert_series_equal(seen[0][1], group_data["P"])
    pd.testing.assert_frame_equal(group_data, kept[0])
    pd.testing.assert_series_equal(outcome, kept[1])


def test_metric_is_called_by_keyword_only(data):
    group_data, outcome, label = data

    def metric(*, y_true, y_pred, sample_weight):
        return float((y_true == y_pred).mean())

    table = run(group_data, outcome, metric=metric, label=label).summary_table
    assert table["METRIC"].notna().all()


def test_a_metric_asking_for_a_missing_label_is_refused_before_any_call(data):
    group_data, outcome, _ = data
    calls = []

    def accuracy(y_true, y_pred):
        calls.append(1)
        return 1.0

    with pytest.raises(ValueError) as error:
        run(group_data, outcome, metric=accuracy)
    assert str(error.value) == "label is None but accuracy declares the parameter y_true, which receives the label."
    assert calls == []
