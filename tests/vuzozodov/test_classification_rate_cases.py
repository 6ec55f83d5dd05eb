"""The rate metrics' public faces, errors, warnings, missing rates and threshold edges, and
their plots."""
import inspect
import pickle
import warnings
from typing import List, Optional

import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest
from pydantic import ValidationError

import nalvo_vuzozodov as nv
from nalvo_vuzozodov.types import Vuzozodov

RATES = {
    "false_discovery_rate": nv.false_discovery_rate,
    "false_negative_rate": nv.false_negative_rate,
    "false_positive_rate": nv.false_positive_rate,
    "true_positive_rate": nv.true_positive_rate,
    "true_negative_rate": nv.true_negative_rate,
    "precision": nv.precision,
}
COLUMN = {
    "false_discovery_rate": "FDR", "false_negative_rate": "FNR", "false_positive_rate": "FPR",
    "true_positive_rate": "TPR", "true_negative_rate": "TNR", "precision": "PRECISION SCORE",
}


def four_groups():
    """Protected groups B and F, reference groups W and M, on eight rows."""
    group_data = pd.DataFrame(
        {
            "B": [1.0, 1, 1, 1, 0, 0, 0, 0],
            "W": [0.0, 0, 0, 0, 1, 1, 1, 1],
            "F": [1.0, 0, 1, 0, 1, 0, np.nan, np.nan],
            "M": [0.0, 1, 0, 1, 0, 1, np.nan, np.nan],
        }
    )
    outcome = pd.Series([1, 0, 1, 0, 1, 0, 1, 0])
    label = pd.Series([1, 1, 0, 0, 1, 1, 0, 0])
    return group_data, outcome, label


def call(name, group_data, outcome, label, ratio_threshold=0.8, difference_threshold=0.1, **kwargs):
    return RATES[name](group_data, ["B", "F"], ["W", "M"], ["Race", "Gender"], outcome, label,
                       ratio_threshold, difference_threshold, **kwargs)


def set_rows(series, rows, value):
    series = series.astype(float)
    series[rows] = value
    return series


# How each rate function's documentation begins: its own summary.
SUMMARY = {
    "false_discovery_rate": "False discovery rate of each group: fp / (fp + tp), the share of",
    "false_negative_rate": "False negative rate (miss rate) of each group: fn / (tp + fn),",
    "false_positive_rate": "False positive rate (fall-out) of each group: fp / (fp + tn),",
    "true_positive_rate": "True positive rate (sensitivity, recall) of each group: tp / (tp + fn),",
    "true_negative_rate": "True negative rate (specificity) of each group: tn / (tn + fp),",
    "precision": "Precision (positive predictive value) of each group: tp / (tp + fp),",
}
PARAMETERS = [
    ("group_data", pd.DataFrame), ("protected_groups", List[str]), ("reference_groups", List[str]),
    ("group_categories", List[str]), ("outcome", pd.Series), ("label", pd.Series),
    ("ratio_threshold", float), ("difference_threshold", float),
    ("sample_weight", Optional[pd.Series]),
]
INFINITE_WEIGHTS = (
    "sample_weight contains infinite values. This will cause scikit-learn 1.8.0 and greater to "
    "raise an exception"
)
INFINITE_GROUPS = (
    "group_data contains infinite values. This will cause scikit-learn 1.8.0 and greater to "
    "raise an exception"
)


@pytest.mark.parametrize("name", list(RATES))
def test_each_rate_function_has_its_own_public_face(name):
    function = RATES[name]
    assert (function.__name__, function.__qualname__) == (name, name)
    assert function.__module__ == f"nalvo_vuzozodov.vuzozodov._{name}"
    assert pickle.loads(pickle.dumps(function)) is function
    signature = inspect.signature(function)
    assert [(p.name, p.annotation) for p in signature.parameters.values()] == PARAMETERS
    assert [p.default for p in signature.parameters.values()] == [inspect.Parameter.empty] * 8 + [None]
    assert signature.return_annotation is Vuzozodov
    doc = function.__doc__
    assert doc.startswith(SUMMARY[name])
    assert "\n    Args:\n        group_data: " in doc and doc.rstrip().endswith("of every group.")
    assert [other for other in RATES if SUMMARY[other] in doc] == [name]
    # The validator's errors name the function.
    group_data, outcome, label = four_groups()
    with pytest.raises(ValidationError) as error:
        call(name, group_data, outcome, None)
    title = "".join(part.title() for part in name.split("_"))
    assert str(error.value) == (
        f"1 validation error for {title}\nlabel\n  none is not an allowed value "
        "(type=type_error.none.not_allowed)"
    )
    # The inner metric of each call, named as the value column is.
    first, second = call(name, group_data, outcome, label), call(name, group_data, outcome, label)
    assert first.metric is not second.metric
    assert first.metric.__name__.upper().replace("_", " ") == COLUMN[name]
    assert list(inspect.signature(first.metric).parameters) == ["y_true", "y_pred", "sample_weight"]


@pytest.mark.parametrize("name", list(RATES))
def test_infinity_warnings_of_the_rates_point_at_the_caller(name):
    group_data, outcome, label = four_groups()
    group_data = group_data.assign(B=[np.inf, 1, 1, 1, 0, 0, 0, 0])
    weight = pd.Series([1.0, 1, np.inf, 1, 1, 1, 1, 1])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call(name, group_data, outcome, label, sample_weight=weight)
    assert [str(w.message) for w in caught] == [INFINITE_WEIGHTS, INFINITE_GROUPS]
    assert all(w.category is UserWarning and w.filename == __file__ for w in caught)


Y_PRED = "y_pred values must be entirely 0 or 1"
Y_TRUE = "y_true values must be entirely 0 or 1"


@pytest.mark.parametrize(
    "outcome_change, label_change, message",
    [
        (([2], 2.0), None, Y_PRED),
        (([3], 0.35), None, Y_PRED),  # a score is no prediction
        (([2], 0.5), ([2], 2.0), Y_PRED),  # both wrong: the prediction is named
        (None, ([5], 2.0), Y_TRUE),
        (None, ([4], np.inf), Y_TRUE),
        (([6], 3.0), None, Y_PRED),
        # B (evaluated first) has a bad label, F a bad prediction: the first group decides.
        (([6], 3.0), ([1], 2.0), Y_TRUE),
        # Missing in every group: the row enters no confusion matrix.
        (([8], 3.0), ([8], -1.0), None),
    ],
)
@pytest.mark.parametrize("name", list(RATES))
def test_values_other_than_0_or_1(name, outcome_change, label_change, message):
    group_data, outcome, label = four_groups()
    group_data.loc[6] = [np.nan, np.nan, 1.0, 0.0]  # row 6: in the gender groups only
    group_data.loc[8] = [np.nan] * 4  # row 8: in no group
    outcome[8], label[8] = 0, 0
    if outcome_change:
        outcome = set_rows(outcome, *outcome_change)
    if label_change:
        label = set_rows(label, *label_change)
    if message is None:
        assert call(name, group_data, outcome, label).summary_table.shape[0] == 4
        return
    with pytest.raises(ValueError) as error:
        call(name, group_data, outcome, label)
    assert str(error.value) == message


@pytest.mark.parametrize("name", list(RATES))
def test_text_and_nullable_outcomes(name):
    group_data, outcome, label = four_groups()
    want = call(name, group_data, outcome, label).summary_table
    got = call(name, group_data, outcome.astype("Int64"), label.astype(object)).summary_table
    pd.testing.assert_frame_equal(got, want)
    with pytest.raises(ValueError) as error:
        call(name, group_data, outcome.astype(str), label)
    assert str(error.value) == Y_PRED


@pytest.mark.parametrize("name", list(RATES))
def test_checks_come_before_the_values(name):
    group_data, outcome, label = four_groups()
    outcome = set_rows(outcome, [0], 2.0)
    with pytest.raises(ValueError) as error:
        call(name, group_data, outcome, label.iloc[:7])
    assert str(error.value) == "group_data length 8 does not match label length 7."
    with pytest.raises(ValidationError):
        call(name, group_data, outcome, None)
    with pytest.raises(ValidationError):
        RATES[name](group_data, ["B"], ["W"], ["Race"], outcome, ratio_threshold=1.0, difference_threshold=0.0)


@pytest.mark.parametrize(
    "name, outcome, label, nan_group",
    [
        ("false_discovery_rate", [0, 0, 0, 0], [1, 0, 1, 0], "B"),  # nothing predicted 1
        ("precision", [0, 0, 0, 0], [1, 0, 1, 0], "B"),
        ("false_negative_rate", [1, 0, 1, 0], [0, 0, 0, 0], "B"),  # no label 1
        ("true_positive_rate", [1, 0, 1, 0], [0, 0, 0, 0], "B"),
        ("false_positive_rate", [1, 0, 1, 0], [1, 1, 1, 1], "B"),  # no label 0
        ("true_negative_rate", [1, 0, 1, 0], [1, 1, 1, 1], "B"),
        ("false_negative_rate", [1, 0, 1, 0], [1, 1, 1, 1], None),  # ... while FNR is defined
    ],
)
def test_zero_denominators_give_nan_and_no(name, outcome, label, nan_group):
    group_data, full_outcome, full_label = four_groups()
    full_outcome[:4], full_label[:4] = outcome, label
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        table = call(name, group_data, full_outcome, full_label).summary_table
    if nan_group is None:
        assert table[COLUMN[name]].notna().all()
        return
    assert np.isnan(table.loc[nan_group, COLUMN[name]])
    assert np.isnan(table.loc["B", "Difference"]) and np.isnan(table.loc["B", "Ratio"])
    assert table.loc["B", "Practically Significant"] == "No"


@pytest.mark.parametrize(
    "rates, thresholds, want",
    [
        # (protected rate, reference rate): FDR of two groups of ten rows
        ((0.3, 0.1), (0.8, 0.05), ("Yes", 0.2, 1 / 3)),
        ((0.3, 0.1), (0.8, 0.25), ("No", 0.2, 1 / 3)),
        ((0.3, 0.1), (0.1 / 0.3, 0.05), ("No", 0.2, 1 / 3)),  # ratio equal to the threshold
        ((0.3, 0.1), (0.8, 0.3 - 0.1), ("No", 0.2, 1 / 3)),  # difference equal to the threshold
        ((0.0, 0.2), (0.8, -1.0), ("No", -0.2, np.inf)),
        ((0.2, 0.0), (0.01, 0.1), ("Yes", 0.2, 0.0)),
        ((0.3, 0.1), (np.nan, 0.05), ("No", 0.2, 1 / 3)),
    ],
)
def test_thresholds_of_the_false_discovery_rate(rates, thresholds, want):
    def rows(rate):  # ten predicted positives, a share `rate` of them labelled 0
        false = int(round(rate * 10))
        return [1] * 10, [0] * false + [1] * (10 - false)

    (p_out, p_lab), (r_out, r_lab) = rows(rates[0]), rows(rates[1])
    group_data = pd.DataFrame({"P": [1.0] * 10 + [0.0] * 10, "R": [0.0] * 10 + [1.0] * 10})
    ratio_threshold, difference_threshold = thresholds
    result = nv.false_discovery_rate(
        group_data, ["P"], ["R"], ["Race"], pd.Series(p_out + r_out), pd.Series(p_lab + r_lab),
        ratio_threshold, difference_threshold,
    )
    flag, difference, ratio = want
    row = result.summary_table.loc["P"]
    assert row["Practically Significant"] == flag
    assert row["Difference"] == pytest.approx(difference)
    assert row["Ratio"] == pytest.approx(ratio)


def test_precision_with_probability_membership():
    # The only predicted positives: memberships 0.5 (label 1) and 1.0 (label 0).
    group_data = pd.DataFrame({"P": [0.5, 1.0, 1.0, 0.2], "R": [0.5, 0.0, 0.0, 0.8]})
    outcome, label = pd.Series([1, 1, 0, 0]), pd.Series([1, 0, 1, 7])
    with pytest.raises(ValueError):  # rows with a prediction of 0 are still checked
        nv.precision(group_data, ["P"], ["R"], ["Race"], outcome, label, 0.8, 0.1)
    label[3] = 0
    table = nv.precision(group_data, ["P"], ["R"], ["Race"], outcome, label, 0.8, 0.1).summary_table
    assert table.loc["P", "PRECISION SCORE"] == pytest.approx(0.5 / 1.5)
    assert table.loc["R", "PRECISION SCORE"] == 1.0
    # Membership 0.5 with sample weight 2 counts as a whole row.
    weighted = nv.precision(group_data, ["P"], ["R"], ["Race"], outcome, label, 0.8, 0.1,
                            sample_weight=pd.Series([2.0, 1.0, 1.0, 1.0])).summary_table
    assert weighted.loc["P", "PRECISION SCORE"] == pytest.approx(0.5)


FPR_WARNING = (
    "The ratio_threshold is greater than 1. Protected groups with an FPR ratio between 1 and {} is "
    "indicative of favorable treatment for the protected group and will not be considered "
    "practically significant despite being below the threshold."
)


@pytest.mark.parametrize(
    "name, ratio_threshold, shown",
    [
        ("false_positive_rate", 1.0, None),
        ("false_positive_rate", 1.25, " 1.25"),
        ("false_positive_rate", 1.001, " 1.00"),
        ("false_positive_rate", np.nan, None),
        ("false_discovery_rate", 1.25, None),
        ("false_negative_rate", 1.25, None),
        ("true_positive_rate", 1.25, None),
        ("precision", -3.0, None),
    ],
)
def test_warning_of_a_false_positive_ratio_threshold_above_one(name, ratio_threshold, shown):
    group_data, outcome, label = four_groups()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call(name, group_data, outcome, label, ratio_threshold=ratio_threshold)
    assert [str(w.message) for w in caught] == ([] if shown is None else [FPR_WARNING.format(shown)])
    assert all(w.category is UserWarning and w.filename == __file__ for w in caught)
    if np.isnan(ratio_threshold):
        assert set(result.summary_table.loc[["B", "F"], "Practically Significant"]) == {"No"}


def test_integer_thresholds_are_stored_as_floats():
    group_data, outcome, label = four_groups()
    result = nv.true_negative_rate(group_data, ["B"], ["W"], ["Race"], outcome, label, 1, 0)
    assert (result.ratio_threshold, result.difference_threshold) == (1.0, 0.0)
    assert type(result.ratio_threshold) is float


@pytest.mark.parametrize("name", list(RATES))
def test_plots_draw_the_real_results(name):
    group_data, outcome, label = four_groups()
    result = call(name, group_data, outcome, label, ratio_threshold=0.8, difference_threshold=0.1)
    table = result.summary_table
    for column, threshold in [("Ratio", 0.8), ("Difference", 0.1)]:
        figure = result.plot() if column == "Ratio" else result.plot(column=column)
        assert isinstance(figure, go.Figure)
        finite = table[np.isfinite(table[column])]
        bars = [trace for trace in figure.data if trace.type == "bar"]
        assert [trace.name for trace in bars] == list(finite.index)
        assert [trace.y[0] for trace in bars] == pytest.approx(list(finite[column]))
        assert figure.layout.shapes[0].y0 == threshold
        hatched = [trace.name for trace in bars if trace.marker.pattern.shape == "/"]
        assert hatched == list(finite.index[finite["Practically Significant"] == "Yes"])


def test_plot_of_a_custom_metric_result():
    group_data, outcome, label = four_groups()
    result = nv.custom_vuzozodov_metric(
        group_data, ["B", "F"], ["W", "M"], ["Race", "Gender"], outcome, lambda outcome: outcome.mean(),
        ratio_calculation=None,
    )
    figure = result.plot()
    assert figure.layout.title.text == "Difference"
    table = result.summary_table
    assert [trace.y[0] for trace in figure.data if trace.type == "bar"] == pytest.approx(
        list(table["Difference"].dropna())
    )
