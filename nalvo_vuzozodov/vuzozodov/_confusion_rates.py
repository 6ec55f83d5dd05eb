"""The classification-rate metrics: one rate of each group's weighted confusion matrix,
compared between every protected group and its reference group through the custom
metric. The cells of every group come from one pass over the rows.

The confusion matrix of a group is the 2x2 table of weight sums whose rows are the true
label (0, then 1) and whose columns are the prediction (0, then 1): tn, fp, fn, tp. A
row's weight is its membership in the group times its sample weight; a row whose weight
is missing takes no part, a row of weight 0 takes part with weight 0.
"""
from typing import Callable, List, Optional, Sequence, Tuple

import attr
import numpy as np
import pandas as pd

from nalvo_vuzozodov._engine_api.confusion import confusion_tally, ConfusionTally

from nalvo_vuzozodov.types import (
    DifferenceCalculation,
    RatioCalculation,
    Vuzozodov,
    VuzozodovCalculation,
)
from nalvo_vuzozodov.vuzozodov._custom_vuzozodov_metric import custom_metric_result
from nalvo_vuzozodov.vuzozodov._prologue import cast_weights

PREDICTION_NOT_BINARY = "y_pred values must be entirely 0 or 1"
LABEL_NOT_BINARY = "y_true values must be entirely 0 or 1"


@attr.define(frozen=True)
class Rate:
    """A rate of the confusion matrix: ``numerator`` over the sum of ``denominator``
    (cells named tn, fp, fn, tp), NaN where that sum is 0; the kind of its results and
    the directions in which protected and reference groups are compared."""

    kind: VuzozodovCalculation
    numerator: str
    denominator: Tuple[str, str]
    difference_calculation: DifferenceCalculation
    ratio_calculation: RatioCalculation

    def tally(
        self,
        columns: Sequence[pd.Series],
        categories: Sequence,
        outcome: pd.Series,
        label: pd.Series,
        sample_weight: Optional[pd.Series],
    ) -> ConfusionTally:
        return confusion_tally(columns, categories, outcome, label, weight=sample_weight)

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

FALSE_DISCOVERY = Rate(VuzozodovCalculation.FALSE_DISCOVERY_RATE, "fp", ("fp", "tp"), **_ERROR)
FALSE_NEGATIVE = Rate(VuzozodovCalculation.FALSE_NEGATIVE_RATE, "fn", ("tp", "fn"), **_ERROR)
FALSE_POSITIVE = Rate(VuzozodovCalculation.FALSE_POSITIVE_RATE, "fp", ("fp", "tn"), **_ERROR)
TRUE_POSITIVE = Rate(VuzozodovCalculation.TRUE_POSITIVE_RATE, "tp", ("tp", "fn"), **_SUCCESS)
TRUE_NEGATIVE = Rate(VuzozodovCalculation.TRUE_NEGATIVE_RATE, "tn", ("tn", "fp"), **_SUCCESS)
PRECISION = Rate(VuzozodovCalculation.PRECISION, "tp", ("tp", "fp"), **_SUCCESS)


def rate_result(
    rate: Rate,
    metric: Callable,
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    label: pd.Series,
    ratio_threshold: float,
    difference_threshold: float,
    sample_weight: Optional[pd.Series],
) -> Vuzozodov:
    """The result of a rate metric: the custom metric of ``metric`` (the rate's inner
    metric, kept on the record) with the rate's directions, "Yes" where the difference
    is above ``difference_threshold`` and the ratio below ``ratio_threshold``; then the
    rate's kind and the two thresholds written on the record. Called from the public
    rate function, whose caller the warnings point at."""
    result = custom_metric_result(
        group_data=group_data,
        protected_groups=protected_groups,
        reference_groups=reference_groups,
        group_categories=group_categories,
        outcome=outcome,
        metric=metric,
        label=label,
        # Nullable weights become NumPy floats (missing weights NaN) before any check.
        sample_weight=cast_weights(sample_weight),
        difference_calculation=rate.difference_calculation,
        difference_threshold=lambda difference: difference > difference_threshold,
        ratio_calculation=rate.ratio_calculation,
        ratio_threshold=lambda ratio: ratio < ratio_threshold,
        stacklevel=4,
        rate=rate,
    )
    result.vuzozodov_type = rate.kind
    result.difference_threshold = difference_threshold
    result.ratio_threshold = ratio_threshold
    return result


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


def documented(summary: str):
    """Gives a rate function its documentation: ``summary``, then the arguments all rate
    functions share."""

    def document(function):
        function.__doc__ = summary.rstrip() + "\n" + _ARGUMENTS
        return function

    return document
