"""The classification-rate metrics: one rate of each group's weighted confusion matrix,
compared between every protected group and its reference group as the custom metric
compares its values. The cells of every group come from one pass over the rows, the
pass that checks the values; the checks and the record are the custom metric's own.

The confusion matrix of a group is the 2x2 table of weight sums whose rows are the true
label (0, then 1) and whose columns are the prediction (0, then 1): tn, fp, fn, tp. A
row's weight is its membership in the group times its sample weight; a row whose weight
is missing takes no part, a row of weight 0 takes part with weight 0.

Each rate has a module of its own holding its public function, which `rate_function`
makes from the rate, the function's summary text and, for the false positive rate, the
warning about a ratio threshold above 1.
"""
import warnings
from typing import Callable, List, Optional, Tuple

import attr
import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov._engine_api.confusion import confusion_tally, ConfusionTally

from nalvo_vuzozodov.types import (
    DifferenceCalculation,
    RatioCalculation,
    Vuzozodov,
    VuzozodovCalculation,
)
from nalvo_vuzozodov.vuzozodov._custom_metric_checks import (
    check_custom_metric,
    MetricCall,
    RowPass,
)
from nalvo_vuzozodov.vuzozodov._custom_metric_table import custom_metric_record
from nalvo_vuzozodov.vuzozodov._prologue import cast_weights

PREDICTION_NOT_BINARY = "y_pred values must be entirely 0 or 1"
LABEL_NOT_BINARY = "y_true values must be entirely 0 or 1"


def confusion_pass(columns, categories, outcome, label, sample_weight) -> Optional[RowPass]:
    """The rates' check pass: the confusion cells of the outcome against the label, with
    the scans of the checks and both infinity flags."""
    if label is None:
        return None
    tally = confusion_tally(columns, categories, outcome, label, weight=sample_weight)
    return RowPass.of(
        tally,
        tally.prediction,
        member_infinite=tally.member_infinite,
        weight_infinite=tally.weight_infinite,
    )


@attr.define(frozen=True)
class Rate:
    """A rate of the confusion matrix: ``numerator`` over the sum of ``denominator``
    (cells named tn, fp, fn, tp), NaN where that sum is 0; the kind of its results, the
    name of its inner metric (which names the value column) and the directions in which
    protected and reference groups are compared."""

    kind: VuzozodovCalculation
    metric_name: str
    numerator: str
    denominator: Tuple[str, str]
    difference_calculation: DifferenceCalculation
    ratio_calculation: RatioCalculation

    def values(self, tally: ConfusionTally) -> pd.Series:
        """The rate of every column of the tally. A column whose present rows hold a
        prediction or label other than 0 or 1 is refused: the first such column, in
        column order, with its prediction looked at before its label."""
        for bad_prediction, bad_label in zip(tally.bad_prediction, tally.bad_label):
            if bad_prediction:
                raise ValueError(PREDICTION_NOT_BINARY)
            if bad_label:
                raise ValueError(LABEL_NOT_BINARY)
        cells = tally.table
        first, second = self.denominator
        denominator = cells[first] + cells[second]
        with np.errstate(divide="ignore", invalid="ignore"):
            value = cells[self.numerator] / denominator
        value[denominator == 0.0] = np.nan
        return value

    def of(self, y_true, y_pred, sample_weight) -> float:
        """The rate of one group's rows (the body of the inner metric): every prediction,
        then every label, must be 0 or 1; rows without a weight take no part."""
        y_pred = _as_series(y_pred)
        y_true = _as_series(y_true)
        weight = (
            pd.Series(np.ones(len(y_pred))) if sample_weight is None else _as_series(sample_weight)
        )
        tally = confusion_tally([weight], [0], y_pred, y_true)
        if tally.prediction["any_not_binary"]:
            raise ValueError(PREDICTION_NOT_BINARY)
        if tally.label["any_not_binary"]:
            raise ValueError(LABEL_NOT_BINARY)
        return float(self.values(tally).iloc[0])

    def result(self, call: MetricCall, stacklevel: int) -> Vuzozodov:
        """The custom metric's record of ``call`` (whose metric is this rate's inner
        metric), its values taken from the confusion cells of every group column: the
        cells of the pass that checked the values, or of a pass of their own. The
        warnings of the checks point ``stacklevel`` frames up from here."""
        checked = check_custom_metric(call, stacklevel + 1, check_pass=confusion_pass)
        tally = checked.tally
        if tally is None:
            tally = confusion_tally(
                checked.groups.columns,
                checked.categories,
                call.outcome,
                call.label,
                weight=call.sample_weight,
            )
        return custom_metric_record(call, checked, tally.table, self.values(tally))


def _as_series(values) -> pd.Series:
    return values if isinstance(values, pd.Series) else pd.Series(np.asarray(values))


# A higher error rate is worse for a group: difference protected - reference, ratio
# reference / protected.
_ERROR = dict(
    difference_calculation=DifferenceCalculation.PROTECTED_MINUS_REFERENCE,
    ratio_calculation=RatioCalculation.REFERENCE_OVER_PROTECTED,
)
# A lower rate is worse for a group: difference reference - protected, ratio
# protected / reference.
_SUCCESS = dict(
    difference_calculation=DifferenceCalculation.REFERENCE_MINUS_PROTECTED,
    ratio_calculation=RatioCalculation.PROTECTED_OVER_REFERENCE,
)

_KIND = VuzozodovCalculation
FALSE_DISCOVERY = Rate(_KIND.FALSE_DISCOVERY_RATE, "fdr", "fp", ("fp", "tp"), **_ERROR)
FALSE_NEGATIVE = Rate(_KIND.FALSE_NEGATIVE_RATE, "fnr", "fn", ("tp", "fn"), **_ERROR)
FALSE_POSITIVE = Rate(_KIND.FALSE_POSITIVE_RATE, "fpr", "fp", ("fp", "tn"), **_ERROR)
TRUE_POSITIVE = Rate(_KIND.TRUE_POSITIVE_RATE, "tpr", "tp", ("tp", "fn"), **_SUCCESS)
TRUE_NEGATIVE = Rate(_KIND.TRUE_NEGATIVE_RATE, "tnr", "tn", ("tn", "fp"), **_SUCCESS)
PRECISION = Rate(_KIND.PRECISION, "precision_score", "tp", ("tp", "fp"), **_SUCCESS)


_ARGUMENTS = """
    Args:
        group_data: One row per person and one numeric column per demographic group,
            holding membership as 0/1 or as a probability; a row's membership (times its
            sample weight) is its weight in that group's confusion matrix.
        protected_groups: The protected group columns.
        reference_groups: The reference group of each protected group, same positions.
        group_categories: The category of each protected and reference pair, same
            positions.
        outcome: The predicted class, 0 or 1, on the row index of ``group_data``.
        label: The true class, 0 or 1, on the same index.
        ratio_threshold: A protected group is practically significant only when its
            ratio is below this threshold.
        difference_threshold: A protected group is practically significant only when its
            difference is above this threshold.
        sample_weight: Optional non-negative weight of each row. Defaults to None.

    Returns:
        Vuzozodov: the rate, difference, ratio and practical significance of every group.
    """


def rate_function(
    rate: Rate, module: str, summary: str, above_one_warning: Optional[str] = None
) -> Callable[..., Vuzozodov]:
    """The public function of ``rate``, defined in the module named ``module``: named
    after the rate's kind, documented by ``summary`` followed by the arguments all rate
    functions share, and wrapped by the argument validator. Each call makes its own
    inner metric. With ``above_one_warning``, a ``ratio_threshold`` above 1 first draws
    that warning, its ``{ratio_threshold}`` field filled in, at the caller's line."""
    name = rate.kind.value

    def rate_metric(
        group_data: pd.DataFrame,
        protected_groups: List[str],
        reference_groups: List[str],
        group_categories: List[str],
        outcome: pd.Series,
        label: pd.Series,
        ratio_threshold: float,
        difference_threshold: float,
        sample_weight: Optional[pd.Series] = None,
    ) -> Vuzozodov:
        def metric(y_true: pd.Series, y_pred: pd.Series, sample_weight: pd.Series) -> float:
            return rate.of(y_true, y_pred, sample_weight)

        metric.__name__ = rate.metric_name
        metric.__qualname__ = f"{name}.<locals>.{rate.metric_name}"
        metric.__module__ = module
        if above_one_warning is not None and ratio_threshold > 1.0:
            warnings.warn(above_one_warning.format(ratio_threshold=ratio_threshold), stacklevel=2)
        call = MetricCall(
            group_data, protected_groups, reference_groups, group_categories, outcome, metric,
            label,
            # Nullable weights become NumPy floats (missing weights NaN) before any check.
            cast_weights(sample_weight),
            rate.difference_calculation,
            lambda difference: difference > difference_threshold,
            rate.ratio_calculation,
            lambda ratio: ratio < ratio_threshold,
        )
        # The checks' warnings point at the caller of the public function.
        result = rate.result(call, stacklevel=3)
        result.vuzozodov_type = rate.kind
        result.difference_threshold = difference_threshold
        result.ratio_threshold = ratio_threshold
        return result

    # The validator takes the name of its model, and the wrapper its name, module and
    # documentation, from the function as it is when wrapped.
    rate_metric.__name__ = rate_metric.__qualname__ = name
    rate_metric.__module__ = module
    rate_metric.__doc__ = summary.rstrip() + "\n" + _ARGUMENTS
    return validate_arguments(config=dict(arbitrary_types_allowed=True))(rate_metric)
