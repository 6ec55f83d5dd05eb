import warnings
from typing import List, Optional

import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov.types import Vuzozodov
from nalvo_vuzozodov.vuzozodov._confusion_rates import FALSE_POSITIVE, documented, rate_result

_SUMMARY = """False positive rate (fall-out) of each group: fp / (fp + tn), the share of the true
    negatives predicted 1 (NaN for a group without weight on them).

    A higher rate is worse for a group: the difference is the protected group's rate minus
    its reference group's, the ratio the reference group's rate over the protected
    group's. A protected group is practically significant when the difference is above
    ``difference_threshold`` and the ratio below ``ratio_threshold``.

    A ``ratio_threshold`` above 1 draws a warning: a ratio between 1 and the threshold
    means the protected group is treated favourably, yet it is not flagged.
"""


@validate_arguments(config=dict(arbitrary_types_allowed=True))
@documented(_SUMMARY)
def false_positive_rate(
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
    def fpr(y_true: pd.Series, y_pred: pd.Series, sample_weight: pd.Series) -> float:
        return FALSE_POSITIVE.of(y_true, y_pred, sample_weight)

    if ratio_threshold > 1.0:
        warnings.warn(
            "The ratio_threshold is greater than 1. Protected groups with an FPR ratio "
            "between 1 and " + format(ratio_threshold, " 0.2f") + " is indicative of "
            "favorable treatment for the protected group and will not be considered "
            "practically significant despite being below the threshold.",
            stacklevel=2,
        )
    return rate_result(
        FALSE_POSITIVE,
        fpr,
        group_data,
        protected_groups,
        reference_groups,
        group_categories,
        outcome,
        label,
        ratio_threshold,
        difference_threshold,
        sample_weight,
    )
