"""The summary table and record of a custom metric, from one value per group: counts and
label totals, the difference and ratio of each protected group to its reference group,
and practical significance from the caller's threshold callables."""
import numpy as np
import pandas as pd

from nalvo_vuzozodov import const
from nalvo_vuzozodov.types import (
    DifferenceCalculation,
    RatioCalculation,
    Vuzozodov,
    VuzozodovCalculation,
)
from nalvo_vuzozodov.utils._group_table import (
    LEADING_COLUMNS,
    GroupLayout,
    by_pair,
    count_columns,
)
from nalvo_vuzozodov.vuzozodov._custom_metric_checks import Checked, MetricCall
from nalvo_vuzozodov.vuzozodov._epilogue import P_VALUE_CUTOFF


def custom_metric_record(
    call: MetricCall, checked: Checked, counts: pd.DataFrame, values: pd.Series
) -> Vuzozodov:
    """The record of a custom metric call. ``counts`` holds per group column the engine's
    ``count``, ``total`` and ``label`` (NaN where no term is present); ``values`` the
    metric's value per group column."""
    protected_groups, reference_groups = call.protected_groups, call.reference_groups
    difference_calculation, ratio_calculation = call.difference_calculation, call.ratio_calculation
    name = checked.name
    layout = GroupLayout(protected_groups, reference_groups, call.group_categories)
    columns = count_columns(
        counts["count"].to_numpy(), counts["total"].to_numpy(), checked.groups.rows
    )
    columns[name] = layout.aligned(values)
    names = [
        *LEADING_COLUMNS,
        name,
    ]
    protected, reference = by_pair(values, protected_groups, reference_groups)
    with np.errstate(divide="ignore", invalid="ignore"):
        if difference_calculation is not None:
            if difference_calculation == DifferenceCalculation.REFERENCE_MINUS_PROTECTED:
                difference = reference - protected
            else:
                difference = protected - reference
            columns[const.DIFFERENCE] = layout.aligned(difference)
            names.append(const.DIFFERENCE)
        if ratio_calculation is not None:
            if ratio_calculation == RatioCalculation.REFERENCE_OVER_PROTECTED:
                ratio = reference / protected
            else:
                ratio = protected / reference
            columns[const.RATIO] = layout.aligned(ratio)
            names.append(const.RATIO)

    # Each callable sees every protected row's value as computed, NaN and infinity
    # included; the difference callable runs over all rows before the ratio callable.
    results = []
    if call.difference_threshold is not None:
        results.append([call.difference_threshold(d) for d in difference.to_numpy()])
    if call.ratio_threshold is not None:
        results.append([call.ratio_threshold(r) for r in ratio.to_numpy()])
    significant = np.full(len(layout), "", dtype=object)
    if results:
        for i, position in enumerate(layout.protected):
            flag = results[0][i]
            for more in results[1:]:
                flag = flag and more[i]
            significant[position] = "Yes" if flag else "No"
    columns[const.PRACTICALLY_SIGNIFICANT] = significant
    names.append(const.PRACTICALLY_SIGNIFICANT)

    if call.label is not None:
        with np.errstate(divide="ignore", invalid="ignore"):
            columns[const.TOTAL_LABEL] = counts["label"].to_numpy()
            columns[const.AVERAGE_LABEL] = columns[const.TOTAL_LABEL] / columns[const.TOTAL]
        names[5:5] = [const.TOTAL_LABEL, const.AVERAGE_LABEL]

    return Vuzozodov(
        vuzozodov_type=VuzozodovCalculation.CUSTOM_VUZOZODOV_METRIC,
        summary_table=layout.frame(columns, names),
        protected_groups=protected_groups,
        reference_groups=reference_groups,
        group_categories=call.group_categories,
        metric=call.metric,
        statistical_significance=None,
        difference_calculation=difference_calculation,
        ratio_calculation=ratio_calculation,
        p_value_threshold=P_VALUE_CUTOFF,
    )
