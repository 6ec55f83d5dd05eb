"""The checks of the custom metric: their messages, their order (all before the metric is
called), and the two infinity warnings."""
import inspect
import warnings

import numpy as np
import pandas as pd
import pytest
from pydantic import ValidationError

from nalvo_vuzozodov import custom_vuzozodov_metric

N = 6


def base():
    group_data = pd.DataFrame(
        {"P": [1.0, 0, 1, 0, 1, 0], "R": [0.0, 1, 0, 1, 0, 1], "Other": [7.0, -1, 0.5, 0, 0, 0]}
    )
    return dict(
        group_data=group_data,
        protected_groups=["P"],
        reference_groups=["R"],
        group_categories=["Race"],
        outcome=pd.Series([1.0, 0, 1, 1, 0, 0]),
    )


def mean_outcome(outcome):
    return float(outcome.mean())


def weighted_mean(outcome, sample_weight):
    total = float(sample_weight.sum())
    return float((outcome * sample_weight).sum()) / total if total else float("nan")


def half_member(kwargs):
    kwargs["group_data"] = kwargs["group_data"].assign(P=[0.5, 0, 1, 0, 1, 0])


def missing_outcome(kwargs):
    kwargs["outcome"] = kwargs["outcome"].where(kwargs["outcome"].index != 2)


CASES = [
    # (changes, metric, extra arguments, message)
    ([], mean_outcome, dict(protected_groups=[], reference_groups=[], group_categories=[]),
     "protected_groups is empty."),
    ([half_member, missing_outcome], mean_outcome, {},
     "group_data must be boolean if sample_weight is not a parameter exposed by metric."),
    ([missing_outcome], weighted_mean, dict(label=pd.Series([1.0] * 5)), "outcome contains missing values."),
    ([], weighted_mean, dict(label=pd.Series([1.0] * 5)), "group_data length 6 does not match label length 5."),
    ([], weighted_mean, dict(label=pd.Series([1.0] * N, index=range(1, N + 1))),
     "label.index does not match group_data.index"),
    ([], mean_outcome, dict(sample_weight=pd.Series([1.0, -1, 1, 1, 1, 1]), difference_calculation=None),
     "sample_weight contains negative values."),
    ([], mean_outcome, dict(sample_weight=pd.Series([1.0] * N), difference_calculation=None),
     "sample_weight was provided to custom_vuzozodov_metric but sample_weight is not an argument "
     "of mean_outcome."),
    ([], mean_outcome, dict(difference_calculation=None),
     "difference_calculation is None but difference_threshold is not None."),
    ([], mean_outcome, dict(ratio_calculation=None, ratio_threshold=lambda r: r < 1),
     "ratio_calculation is None but ratio_threshold is not None."),
    ([], lambda y_true: 1.0, dict(difference_calculation=None, difference_threshold=None, ratio_calculation=None),
     "Both difference_calculation and ratio_calculation are None."),
    ([], lambda y_true: 1.0, {}, "label is None but <lambda> declares the parameter y_true, which receives the label."),
]


@pytest.mark.parametrize("changes, metric, extra, message", CASES)
def test_messages_in_their_order(changes, metric, extra, message):
    kwargs = base()
    for change in changes:
        change(kwargs)
    calls = []

    def counted(*args, **kw):
        calls.append(1)
        return metric(*args, **kw)

    counted.__signature__ = inspect.signature(metric)
    counted.__name__ = metric.__name__
    with pytest.raises(ValueError) as error:
        custom_vuzozodov_metric(**{**kwargs, **extra, "metric": counted})
    assert str(error.value) == message
    assert calls == []


def test_membership_values_of_a_weighted_metric_need_not_be_0_or_1():
    kwargs = base()
    half_member(kwargs)
    result = custom_vuzozodov_metric(**kwargs, metric=weighted_mean)
    assert result.summary_table.loc["P", "WEIGHTED MEAN"] == pytest.approx(1.5 / 2.5)


def test_wrong_argument_types_fail_in_the_validator():
    with pytest.raises(ValidationError):
        custom_vuzozodov_metric(**base(), metric=mean_outcome, difference_calculation="sideways")
    with pytest.raises(ValidationError):
        custom_vuzozodov_metric(**base(), metric="not callable")


INFINITE_WEIGHTS = (
    "sample_weight contains infinite values. This will cause scikit-learn 1.8.0 and greater to "
    "raise an exception"
)
INFINITE_GROUPS = (
    "group_data contains infinite values. This will cause scikit-learn 1.8.0 and greater to "
    "raise an exception"
)


@pytest.mark.parametrize(
    "weight, membership, want",
    [
        ([1.0, np.inf, 1, 1, 1, 1], 1.0, [INFINITE_WEIGHTS]),
        ([1.0] * N, np.inf, [INFINITE_GROUPS]),
        ([np.inf] * N, np.inf, [INFINITE_WEIGHTS, INFINITE_GROUPS]),
        (None, np.inf, []),  # without weights neither test runs
    ],
)
def test_infinity_warnings(weight, membership, want):
    kwargs = base()
    kwargs["group_data"] = kwargs["group_data"].assign(P=[membership, 0, 1, 0, 1, 0])
    weight = None if weight is None else pd.Series(weight)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = custom_vuzozodov_metric(**kwargs, metric=weighted_mean, sample_weight=weight)
    assert [str(w.message) for w in caught] == want
    assert all(w.category is UserWarning and w.filename == __file__ for w in caught)
    assert list(result.summary_table.index) == ["P", "R"]


def test_a_missing_weight_counts_as_missing_in_every_group():
    kwargs = base()
    weight = pd.Series([1.0, np.nan, 2, 1, 1, 1])
    table = custom_vuzozodov_metric(**kwargs, metric=weighted_mean, sample_weight=weight).summary_table
    assert list(table["Observations"]) == [5, 5]
    np.testing.assert_allclose(table["Percent Missing"], [1 / 6, 1 / 6])
    np.testing.assert_allclose(table["Total"], [4.0, 2.0])
