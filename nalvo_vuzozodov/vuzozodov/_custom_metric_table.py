"""The summary table and record of a custom metric, from one value per group: counts and
label totals, the difference and ratio of each protected group to its reference group,
and practical significance from the caller's threshold callables."""
from typing import Callable, List, Optional

import numpy as np
import pandas as pd

from nalvo_vuzozodov import const
from nalvo_vuzozodov.types import (
    DifferenceCalculation,
    RatioCalculation,
    Vuzozodov,
    VuzozodovCalculation,
)
from nalvo_vuzozodov.utils._group_table import add_counts, by_pair, group_rows
from nalvo_vuzozodov.vuzozodov._epilogue import P_VALUE_CUTOFF


def value_column_name(metric: Callable) -> str:
    """The value column of a metric: its name in capitals, blanks for underscores."""
    return metric.__name__.upper().replace("_", " ")


def custom_metric_record(
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    counts: pd.DataFrame,
    rows: int,
    label_given: bool,
    values: pd.Series,
    name: str,
    metric: Callable,
    difference_calculation: Optional[DifferenceCalculation],
    difference_threshold: Optional[Callable],
    ratio_calculation: Optional[RatioCalculation],
    ratio_threshold: Optional[Callable],
) -> Vuzozodov:
    """The record of a custom metric. ``counts`` holds per group column the engine's
    ``count``, ``total`` and ``label`` (NaN where no term is present); ``values`` the
    metric's value per group column; ``rows`` the rows of the group data."""
    table = group_rows(protected_groups, reference_groups, group_categories)
    add_counts(table, counts, rows)
    table[name] = values
    columns = [
        const.REFERENCE_GROUP,
        const.GROUP_CATEGORY,
        const.OBSERVATIONS,
        const.PERCENT_MISSING,
        const.TOTAL,
        name,
    ]
    protected, reference = by_pair(table[name], protected_groups, reference_groups)
    with np.errstate(divide="ignore", invalid="ignore"):
        if difference_calculation is not None:
            if difference_calculation == DifferenceCalculation.REFERENCE_MINUS_PROTECTED:
                difference = reference - protected
            else:
                difference = protected - reference
            table[const.DIFFERENCE] = difference
            columns.append(const.DIFFERENCE)
        if ratio_calculation is not None:
            if ratio_calculation == RatioCalculation.REFERENCE_OVER_PROTECTED:
                ratio = reference / protected
            else:
                ratio = protected / reference
            table[const.RATIO] = ratio
            columns.append(const.RATIO)

    # Each callable sees every protected row's value as computed, NaN and infinity
    # included; the difference callable runs over all rows before the ratio callable.
    results = []
    if difference_threshold is not None:
        results.append([difference_threshold(d) for d in difference.to_numpy()])
    if ratio_threshold is not None:
        results.append([ratio_threshold(r) for r in ratio.to_numpy()])
    significant = pd.Series("", index=table.index, dtype=object)
    if results:
        for i, group in enumerate(protected_groups):
            flag = results[0][i]
            for more in results[1:]:
                flag = flag and more[i]
            significant[group] = "Yes" if flag else "No"
    table[const.PRACTICALLY_SIGNIFICANT] = significant
    columns.append(const.PRACTICALLY_SIGNIFICANT)

    if label_given:
        with np.errstate(divide="ignore", invalid="ignore"):
            table[const.TOTAL_LABEL] = counts["label"]
            table[const.AVERAGE_LABEL] = table[const.TOTAL_LABEL] / table[const.TOTAL]
        columns[5:5] = [const.TOTAL_LABEL, const.AVERAGE_LABEL]

    return Vuzozodov(
        vuzozodov_type=VuzozodovCalculation.CUSTOM_VUZOZODOV_METRIC,
        summary_table=table[columns],
        protected_groups=protected_groups,
        reference_groups=reference_groups,
        group_categories=group_categories,
        metric=metric,
        statistical_significance=None,
        difference_calculation=difference_calculation,
        ratio_calculation=ratio_calculation,
        p_value_threshold=P_VALUE_CUTOFF,
    )
