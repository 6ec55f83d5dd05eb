from typing import List, Optional

import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov.types import Vuzozodov
from nalvo_vuzozodov.vuzozodov._confusion_rates import FALSE_DISCOVERY, documented, rate_result

_SUMMARY = """False discovery rate of each group: fp / (fp + tp), the share of the predicted
    positives whose true class is 0 (NaN for a group without weight on them).

    A higher rate is worse for a group: the difference is the protected group's rate minus
    its reference group's, the ratio the reference group's rate over the protected
    group's. A protected group is practically significant when the difference is above
    ``difference_threshold`` and the ratio below ``ratio_threshold``.
"""


@validate_arguments(config=dict(arbitrary_types_allowed=True))
@documented(_SUMMARY)
def false_discovery_rate(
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
    def fdr(y_true: pd.Series, y_pred: pd.Series, sample_weight: pd.Series) -> float:
        return FALSE_DISCOVERY.of(y_true, y_pred, sample_weight)

    return rate_result(
        FALSE_DISCOVERY,
        fdr,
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
