"""Builders shared by the tests of the two-group metrics: one protected group "P" against
its reference group "R", both in the category "Race".

A test module that uses `run` names its metric and its default thresholds:

    METRIC = adverse_impact_ratio
    THRESHOLDS = (0.8, 0.0)

and may set `COUNTED = 0` when its group counts are of the outcome 0 rather than 1.
"""
import pandas as pd
import pytest


def _two_groups(protected, reference, counted=1):
    (n_p, c_p), (n_r, c_r) = protected, reference
    group_data = pd.DataFrame({"P": [1.0] * n_p + [0.0] * n_r, "R": [0.0] * n_p + [1.0] * n_r})
    other = 1 - counted
    outcome = pd.Series(
        [counted] * c_p + [other] * (n_p - c_p) + [counted] * c_r + [other] * (n_r - c_r)
    )
    return group_data, outcome


@pytest.fixture
def two_groups(request):
    """Group data and 0/1 outcome of "P" and "R", each group given as (members, counted),
    the number of its members whose outcome is the module's `COUNTED` (1 by default).
    The members of "P" come first, and within each group the counted ones first."""
    counted = getattr(request.module, "COUNTED", 1)
    return lambda protected, reference: _two_groups(protected, reference, counted)


@pytest.fixture
def run(request):
    """Calls the module's `METRIC` for "P" against "R" in "Race". Thresholds are given
    positionally, as the metric takes them; those left out are the module's `THRESHOLDS`."""
    metric, defaults = request.module.METRIC, request.module.THRESHOLDS

    def call(group_data, outcome, *thresholds, **kwargs):
        thresholds = thresholds + tuple(defaults[len(thresholds):])
        return metric(group_data, ["P"], ["R"], ["Race"], outcome, *thresholds, **kwargs)

    return call
