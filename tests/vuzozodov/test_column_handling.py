"""How the metrics take outcome-like columns that are not plain arrays, and infinite
weights: converted once, refused at the step that first needs numbers, never a warning
of the library's own."""
import warnings

import numpy as np
import pandas as pd
import pytest

import nalvo_vuzozodov as nv
from nalvo_vuzozodov import statistical_significance as tests_package

GROUPS = pd.DataFrame({"Black": [1.0, 1, 1, 0, 0, 0], "White": [0.0, 0, 0, 1, 1, 1]})
SCORES = pd.Series([7, 8, 9, 4, 5, 6])
TEXT = pd.Series(list("abcdef"))
NEGATIVE_WEIGHTS = pd.Series([-1.0] * 6)


def smd(outcome=SCORES, threshold=30, **kwargs):
    return nv.standardized_mean_difference(
        GROUPS, ["Black"], ["White"], ["Race/Ethnicity"], outcome, threshold, **kwargs
    )


def residual_smd(prediction=SCORES, label=SCORES, threshold=30, **kwargs):
    return nv.residual_standardized_mean_difference(
        GROUPS, ["Black"], ["White"], ["Race/Ethnicity"], prediction, label, threshold, **kwargs
    )


@pytest.mark.parametrize(
    "call, message",
    [
        # The sums of the outcome come after the thresholds and the weights are checked.
        (lambda: smd(TEXT, threshold=-1.0), "With a lower score favorable, a positive smd threshold "
         "is expected. However, the smd threshold was set to -1.0."),
        (lambda: smd(TEXT, sample_weight=NEGATIVE_WEIGHTS), "sample_weight contains negative values."),
        (lambda: smd(TEXT, label=pd.Series([1.0, None, 1, 1, 1, 1])), "label contains missing values."),
        (lambda: smd(TEXT), "outcome has a non-numeric data type object."),
        (lambda: smd(SCORES, label=TEXT, sample_weight=NEGATIVE_WEIGHTS),
         "sample_weight contains negative values."),
        (lambda: smd(SCORES, label=TEXT), "label has a non-numeric data type object."),
        # The residuals are formed right after the label's checks, before the thresholds.
        (lambda: residual_smd(TEXT, label=pd.Series([1.0, None, 1, 1, 1, 1])),
         "label contains missing values."),
        (lambda: residual_smd(TEXT, threshold=-1.0), "prediction has a non-numeric data type object."),
        (lambda: residual_smd(SCORES, label=TEXT), "label has a non-numeric data type object."),
    ],
)
def test_non_numeric_column_refused_where_first_needed(call, message):
    with pytest.raises(ValueError) as error:
        call()
    assert str(error.value) == message


class Counted:
    """A number that counts how often it is read as a float."""

    reads = 0

    def __init__(self, value):
        self.value = value

    def __float__(self):
        Counted.reads += 1
        return float(self.value)

    def __eq__(self, other):
        return self.value == other

    def __hash__(self):
        return hash(self.value)


@pytest.mark.parametrize("metric", [smd, residual_smd])
def test_object_column_converted_once(metric):
    column = pd.Series([Counted(v) for v in SCORES], dtype=object)
    Counted.reads = 0
    result = metric(column)
    assert Counted.reads == len(column)
    pd.testing.assert_frame_equal(result.summary_table, metric(SCORES).summary_table)


@pytest.mark.parametrize(
    "outcome",
    [
        SCORES.astype("Int64"),
        SCORES.astype("Float64"),
        SCORES.astype(object),
        SCORES.astype(float).astype(object).where(SCORES != 0, None),
    ],
    ids=["Int64", "Float64", "object ints", "object floats"],
)
def test_nullable_and_object_outcomes_equal_plain(outcome):
    pd.testing.assert_frame_equal(smd(outcome).summary_table, smd(SCORES).summary_table)
    approved = (SCORES > 6).astype(int).astype(outcome.dtype)
    plain = nv.adverse_impact_ratio(GROUPS, ["Black"], ["White"], ["R"], (SCORES > 6).astype(int), 0.8, 0.0)
    got = nv.adverse_impact_ratio(GROUPS, ["Black"], ["White"], ["R"], approved, 0.8, 0.0)
    pd.testing.assert_frame_equal(got.summary_table, plain.summary_table)


INFINITE_WEIGHT = pd.Series([1.0, np.inf, 1, 2, 1, 1])
APPROVED = pd.Series([0, 1, 1, 1, 0, 1])
KEYWORDS = dict(
    group_data=GROUPS, protected_groups=["Black"], reference_groups=["White"],
    group_categories=["Race/Ethnicity"], outcome=APPROVED, sample_weight=INFINITE_WEIGHT,
)


@pytest.mark.parametrize(
    "function, extra",
    [
        (nv.adverse_impact_ratio, dict(air_threshold=0.8, percent_difference_threshold=0.2)),
        (nv.odds_ratio, dict(odds_ratio_threshold=0.8, percent_difference_threshold=0.2)),
        (nv.relative_rate, dict(ratio_threshold=1.2, percent_difference_threshold=0.2)),
        (tests_package.fishers_or_chi_squared, {}),
        (tests_package.fishers_exact, {}),
        (tests_package.chi_squared_test, {}),
    ],
    ids=lambda value: getattr(value, "__name__", ""),
)
def test_infinite_weight_gives_no_warning(function, extra):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = function(**KEYWORDS, **extra)
    table = getattr(result, "statistical_significance", result).summary_table
    # The protected group's total is infinite: its 2x2 table has an infinite cell.
    assert np.isnan(table.loc["Black", "P-Values"])


def test_object_outcome_costs_one_extra_column():
    import tracemalloc

    rows = 200_000
    rng = np.random.default_rng(3)
    groups = pd.DataFrame({"Black": (rng.random(rows) < 0.3).astype(float)})
    groups["White"] = 1.0 - groups["Black"]
    outcome = pd.Series(rng.normal(size=rows)).astype(object)
    call = lambda: nv.standardized_mean_difference(groups, ["Black"], ["White"], ["R"], outcome, 0.0)
    call()
    tracemalloc.start()
    try:
        call()
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 1.5 * rows * 8
