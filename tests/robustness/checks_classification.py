"""Argument generators, references and checks of the custom metric and of the six
confusion-matrix rates (false discovery, false negative, false positive and true
positive, true negative rates, precision).

The references are whole-column pandas arithmetic on each group's weighted memberships:
a row takes part in a group's matrix when its weighted membership is present, with that
weight; a rate is its cell sum over the sum of its two denominator cells, missing where
that sum is 0."""
from typing import Callable, Dict, List, Optional

import numpy as np
import pandas as pd
from hypothesis import strategies as st

import faults
import references as ref
from checks_rates import assert_close, groups_of, near
from inputs import as_float

INFINITE_WEIGHTS = ("sample_weight contains infinite values. This will cause scikit-learn 1.8.0 "
                    "and greater to raise an exception")
PREDICTION_NOT_BINARY = "y_pred values must be entirely 0 or 1"
LABEL_NOT_BINARY = "y_true values must be entirely 0 or 1"
# Refusals that come after the weights' checks and warnings: the directions and
# thresholds of the comparison, then the evaluation of the groups.
CALCULATIONS = {
    "difference": "difference_calculation is None but difference_threshold is not None.",
    "ratio": "ratio_calculation is None but ratio_threshold is not None.",
    "both": "Both difference_calculation and ratio_calculation are None.",
}
LATER_REFUSALS = (PREDICTION_NOT_BINARY, LABEL_NOT_BINARY, *CALCULATIONS.values())


def weighted_members(kw) -> pd.DataFrame:
    groups = ref.ordered(kw["protected_groups"], kw["reference_groups"])
    return ref.members(kw["group_data"], list(dict.fromkeys(groups)), kw["sample_weight"])


def infinite_weight_warnings(kw, expected_error, declares_weight=True) -> List[str]:
    """The warning about infinite weights, issued once the weights pass their checks (a
    refusal from the evaluation of the groups comes after it)."""
    weight = kw.get("sample_weight")
    if weight is None or not declares_weight:
        return []
    if expected_error is not None and expected_error not in LATER_REFUSALS:
        return []
    return [INFINITE_WEIGHTS] if np.isinf(as_float(weight)).any() else []


def _entering_row(kw) -> Optional[int]:
    """The position of the first row that enters some group's evaluation."""
    present = np.flatnonzero(weighted_members(kw).notna().any(axis=1).to_numpy())
    return None if len(present) == 0 else int(present[0])


def _not_binary(name: str, message: str) -> faults.Fault:
    """A value 0.5 on a row some group evaluates; a row no group evaluates is never looked at."""

    def fault(kwargs, _roles):
        row = _entering_row(kwargs)
        if row is None:
            return None
        values = as_float(kwargs[name])
        values.iloc[row] = 0.5
        kwargs[name] = values
        return message

    return fault


def _confusion(kw, group: pd.Series) -> Dict[str, float]:
    present = group.notna()
    if not present.any():
        return None
    y, p = as_float(kw["label"]), as_float(kw["outcome"])
    return {name: group[present & (y == t) & (p == q)].sum()
            for name, t, q in [("tn", 0, 0), ("fp", 0, 1), ("fn", 1, 0), ("tp", 1, 1)]}


# name -> (value column, numerator, denominator cells, higher rate worse)
RATES = {
    "false_discovery_rate": ("FDR", "fp", ("fp", "tp"), True),
    "false_negative_rate": ("FNR", "fn", ("fn", "tp"), True),
    "false_positive_rate": ("FPR", "fp", ("fp", "tn"), True),
    "true_positive_rate": ("TPR", "tp", ("tp", "fn"), False),
    "true_negative_rate": ("TNR", "tn", ("tn", "fp"), False),
    "precision": ("PRECISION SCORE", "tp", ("tp", "fp"), False),
}


def rate_arguments(draw, d):
    return dict(
        groups_of(d), outcome=d.binary, label=d.binary_label,
        ratio_threshold=draw(st.sampled_from([0.8, 1.0, 1.25, 0.0, -1.0, np.nan])),
        difference_threshold=draw(st.sampled_from([0.0, 0.1, -0.2])),
        sample_weight=d.sample_weight,
    )


def rate_faults():
    return dict(faults.COMMON, **{
        "outcome of 0.5": _not_binary("outcome", PREDICTION_NOT_BINARY),
        "label of 0.5": _not_binary("label", LABEL_NOT_BINARY),
    })


def rate_warnings(name: str) -> Callable:
    def expected(kw, expected_error) -> List[str]:
        found = []
        if name == "false_positive_rate" and kw["ratio_threshold"] > 1.0:
            found.append(
                "The ratio_threshold is greater than 1. Protected groups with an FPR ratio between "
                f"1 and {kw['ratio_threshold']: 0.2f} is indicative of favorable treatment for the "
                "protected group and will not be considered practically significant despite being "
                "below the threshold.")
        return found + infinite_weight_warnings(kw, expected_error)

    return expected


def _values_with_comparisons(kw, values: pd.Series, higher_worse: bool) -> pd.DataFrame:
    """Per group its value; per protected group the difference and the ratio to its
    reference group in the direction the metric compares them."""
    groups = ref.ordered(kw["protected_groups"], kw["reference_groups"])
    want = ref.counts(weighted_members(kw)[groups])
    want["Value"] = values[groups].to_numpy()
    want["Difference"] = np.nan
    want["Ratio"] = np.nan
    with np.errstate(divide="ignore", invalid="ignore"):
        for p, r in zip(kw["protected_groups"], kw["reference_groups"]):
            vp, vr = np.float64(want.at[p, "Value"]), np.float64(want.at[r, "Value"])
            want.at[p, "Difference"] = vp - vr if higher_worse else vr - vp
            want.at[p, "Ratio"] = vr / vp if higher_worse else vp / vr
    return want


def _label_columns(kw, want):
    weighted = weighted_members(kw)[list(want.index)]
    with np.errstate(divide="ignore", invalid="ignore"):
        want["Total Label"] = weighted.mul(as_float(kw["label"]), axis=0).sum(min_count=1).to_numpy()
        want["Average Label"] = want["Total Label"] / want["Total"]


def _assert_frame(table, want, value_column, columns):
    assert list(table.index) == list(want.index)
    assert list(table.columns) == columns
    for name in ["Observations", "Percent Missing", "Total", "Difference", "Ratio"]:
        if name in columns:
            assert_close(table[name], want[name], name)
    if "Total Label" in columns:
        assert_close(table["Total Label"], want["Total Label"], "Total Label")
        assert_close(table["Average Label"], want["Average Label"], "Average Label")
    assert_close(table[value_column], want["Value"], value_column)


def _assert_reference_cells(table, kw):
    categories = dict(zip(kw["protected_groups"], kw["group_categories"]))
    for p, r in zip(kw["protected_groups"], kw["reference_groups"]):
        assert table.at[p, "Reference Group"] == r
        assert table.at[p, "Group Category"] == categories[p]
        assert table.at[r, "Reference Group"] == ""
        if "Practically Significant" in table.columns:
            assert table.at[r, "Practically Significant"] == ""


def _decide(tests, row) -> Optional[bool]:
    """The AND of the threshold tests on one row; None where a value sits too close to
    its bound to tell."""
    outcome = True
    for column, bound, test in tests:
        value = row[column]
        if near(value, bound):
            return None
        outcome = outcome and bool(test(value, bound))
    return outcome


def _assert_significance(table, want, kw, tests):
    for p in kw["protected_groups"]:
        decision = _decide(tests, want.loc[p])
        if decision is not None:
            assert table.at[p, "Practically Significant"] == ("Yes" if decision else "No"), p


def rate_check(name: str) -> Callable:
    column, numerator, denominator, higher_worse = RATES[name]

    def rate(kw, group):
        cells = _confusion(kw, group)
        if cells is None:
            return np.nan
        total = cells[denominator[0]] + cells[denominator[1]]
        with np.errstate(divide="ignore", invalid="ignore"):
            return np.nan if total == 0 else np.float64(cells[numerator]) / total

    def check(result, kw):
        weighted = weighted_members(kw)
        values = pd.Series({g: rate(kw, weighted[g]) for g in weighted.columns}, dtype=np.float64)
        want = _values_with_comparisons(kw, values, higher_worse)
        _label_columns(kw, want)
        table = result.summary_table
        _assert_frame(table, want, column, [
            "Reference Group", "Group Category", "Observations", "Percent Missing", "Total",
            "Total Label", "Average Label", column, "Difference", "Ratio", "Practically Significant"])
        _assert_reference_cells(table, kw)
        _assert_significance(table, want, kw, [
            ("Difference", kw["difference_threshold"], lambda v, b: v > b),
            ("Ratio", kw["ratio_threshold"], lambda v, b: v < b)])
        assert result.vuzozodov_type == name
        assert result.ratio_threshold == kw["ratio_threshold"] or np.isnan(kw["ratio_threshold"])
        assert result.difference_threshold == kw["difference_threshold"]

    return check


# Custom metric: analysts' metrics with and without weights.

# The analyst's metrics read their inputs as floats and divide quietly: a warning or a
# missing value of theirs is not the library's.

def _floats(values) -> np.ndarray:
    return pd.Series(values).to_numpy(dtype=np.float64, na_value=np.nan)


def mean_outcome(outcome, sample_weight):
    weight = _floats(sample_weight)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.nansum(_floats(outcome) * weight) / np.nansum(weight)


def mean_gap(y_pred, y_true, sample_weight):
    weight = _floats(sample_weight)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.nansum((_floats(y_pred) - _floats(y_true)) * weight) / np.nansum(weight)


def share_positive(score):
    return float(np.mean(_floats(score) > 0)) if len(score) else np.nan


def exceeds_tenth(value):
    return value > 0.1


def below_one(value):
    return value < 1.0


def custom_arguments(draw, d):
    metric = draw(st.sampled_from([mean_outcome, mean_gap, share_positive]))
    label = d.score_label if metric is mean_gap else draw(st.sampled_from([None, d.score_label]))
    kwargs = dict(groups_of(d), outcome=d.score, metric=metric, label=label,
                  sample_weight=d.sample_weight if metric is not share_positive
                  else draw(st.sampled_from([None, d.sample_weight])))
    difference = draw(st.sampled_from([None, "reference_minus_protected", "protected_minus_reference"]))
    ratio = draw(st.sampled_from([None, "protected_over_reference", "reference_over_protected"]))
    if difference != "reference_minus_protected" or draw(st.booleans()):
        kwargs["difference_calculation"] = difference
    kwargs["ratio_calculation"] = ratio
    choice = draw(st.sampled_from(["default", "none", "given"]))
    if choice != "default":
        kwargs["difference_threshold"] = exceeds_tenth if choice == "given" else None
    kwargs["ratio_threshold"] = draw(st.sampled_from([None, below_one]))
    return kwargs


def _settings(kw):
    difference = kw.get("difference_calculation", "reference_minus_protected")
    threshold = kw.get("difference_threshold", "default")
    return difference, threshold, kw["ratio_calculation"], kw["ratio_threshold"]


def custom_refusal(kw) -> Optional[str]:
    """Data the custom metric refuses as it is, in the order of its checks."""
    metric = kw["metric"]
    if metric is share_positive:
        groups = ref.ordered(kw["protected_groups"], kw["reference_groups"])
        values = pd.DataFrame({g: as_float(kw["group_data"][g]) for g in groups})
        if not values.isin([0.0, 1.0]).where(values.notna(), True).all().all():
            return "group_data must be boolean if sample_weight is not a parameter exposed by metric."
        if kw["sample_weight"] is not None:
            return ("sample_weight was provided to custom_vuzozodov_metric but sample_weight "
                    "is not an argument of share_positive.")
    difference, threshold, ratio, ratio_threshold = _settings(kw)
    if difference is None and threshold is not None:
        return CALCULATIONS["difference"]
    if ratio is None and ratio_threshold is not None:
        return CALCULATIONS["ratio"]
    if difference is None and ratio is None:
        return CALCULATIONS["both"]
    return None


def custom_warnings(kw, expected_error) -> List[str]:
    return infinite_weight_warnings(kw, expected_error, kw["metric"] is not share_positive)


def _custom_value(kw, group: pd.Series) -> float:
    y = as_float(kw["outcome"])
    with np.errstate(divide="ignore", invalid="ignore"):
        if kw["metric"] is share_positive:
            members = group == 1
            return float((y[members] > 0).mean()) if members.any() else np.nan
        present = group.notna()
        if not present.any():
            return np.nan
        if kw["metric"] is mean_gap:
            y = y - as_float(kw["label"])
        return (y[present] * group[present]).sum() / group[present].sum()


def custom_check(result, kw):
    metric = kw["metric"]
    column = metric.__name__.upper().replace("_", " ")
    difference, threshold, ratio, ratio_threshold = _settings(kw)
    # The value compared as the requested direction orders it: "higher worse" is the
    # protected-minus-reference difference and reference-over-protected ratio.
    weighted = weighted_members(kw) if metric is not share_positive else pd.DataFrame(
        {g: as_float(kw["group_data"][g]) for g in dict.fromkeys(ref.ordered(
            kw["protected_groups"], kw["reference_groups"]))})
    values = pd.Series({g: _custom_value(kw, weighted[g]) for g in weighted.columns}, dtype=np.float64)
    want = _values_with_comparisons(kw, values, higher_worse=difference == "protected_minus_reference")
    if ratio is not None and (ratio == "reference_over_protected") != (difference == "protected_minus_reference"):
        flipped = _values_with_comparisons(kw, values, higher_worse=ratio == "reference_over_protected")
        want["Ratio"] = flipped["Ratio"]
    columns = ["Reference Group", "Group Category", "Observations", "Percent Missing", "Total"]
    if kw["label"] is not None:
        _label_columns(kw, want)
        columns += ["Total Label", "Average Label"]
    columns += [column] + (["Difference"] if difference else []) + (["Ratio"] if ratio else [])
    columns.append("Practically Significant")
    table = result.summary_table
    _assert_frame(table, want, column, columns)
    _assert_reference_cells(table, kw)
    tests = []
    if threshold is not None:
        tests.append(("Difference", 0.1 if threshold is exceeds_tenth else 0.0,
                      (lambda v, b: v > b) if threshold is exceeds_tenth else (lambda v, b: v < b)))
    if ratio_threshold is not None:
        tests.append(("Ratio", 1.0, lambda v, b: v < b))
    if tests:
        _assert_significance(table, want, kw, tests)
    else:
        assert (table["Practically Significant"] == "").all()
    assert result.vuzozodov_type == "custom_vuzozodov_metric"
    assert result.metric is metric
