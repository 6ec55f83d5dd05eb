from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd
from pydantic import validate_arguments
from scipy.stats import t

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.moments import checked_group_moments
from nalvo_vuzozodov.types import SMDDenominator, StatSigTest, Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.utils._group_table import LEADING_COLUMNS, count_columns
from nalvo_vuzozodov.vuzozodov._epilogue import P_VALUE_CUTOFF, finish
from nalvo_vuzozodov.vuzozodov._prologue import Prepared, prologue

# The test table of the pooled t-test.
T_TEST_COLUMNS = [
    const.REFERENCE_GROUP,
    const.GROUP_CATEGORY,
    const.PERCENT_MISSING,
    const.T_STATISTICS,
    const.P_VALUES,
    const.DOF,
    const.TOTAL,
]


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def standardized_mean_difference(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    smd_threshold: float,
    lower_score_favorable: bool = True,
    label: Optional[pd.Series] = None,
    sample_weight: Optional[pd.Series] = None,
    smd_denominator: SMDDenominator = SMDDenominator.POPULATION,
) -> Vuzozodov:
    """Calculate the Standardized Mean Difference (SMD) for a given set of protected and
    reference groups.

    The SMD of a protected group is 100 times the difference of the average outcomes
    (protected group's mean minus reference group's mean, each weighted by membership)
    divided by a standard deviation: that of the outcome over all rows
    (``smd_denominator`` "population") or the pooled standard deviation of the pair
    ("pooled"). The difference is tested with a pooled two-sample t-test.

    A protected group is practically significant when its difference is statistically
    significantly different from zero (p-value below 0.05) and, with a lower score
    favourable, its SMD is greater than ``smd_threshold``; with a higher score
    favourable, its SMD is less than ``smd_threshold``.

    Args:
        group_data: One row per person and one numeric column per demographic group,
            holding membership as 0/1 or as a probability.
        protected_groups: The protected group columns.
        reference_groups: The reference group of each protected group, same positions.
        group_categories: The category of each protected and reference pair
            (for example race, gender, age), same positions.
        outcome: Continuous outcome on the row index of ``group_data``.
        smd_threshold: Threshold of the SMD: not negative when
            ``lower_score_favorable`` is true, not positive when it is false.
        lower_score_favorable: True when a lower outcome is the favourable one.
            Defaults to True.
        label: Optional continuous true outcome, averaged per group alongside
            ``outcome``. Defaults to None.
        sample_weight: Optional non-negative weight of each row. Defaults to None.
        smd_denominator: "population" (the standard deviation of the outcome over all
            rows) or "pooled" (the pooled standard deviation of each pair). Defaults to
            "population".

    Returns:
        Vuzozodov: the summary table, the t-test table and the settings of the call.
    """

    def check_thresholds():
        if lower_score_favorable and smd_threshold < 0:
            raise ValueError(
                "With a lower score favorable, a positive smd threshold is expected. "
                f"However, the smd threshold was set to {smd_threshold}."
            )
        if not lower_score_favorable and smd_threshold > 0:
            raise ValueError(
                "With a higher score favorable, a negative smd threshold is expected. "
                f"However, the smd threshold was set to {smd_threshold}."
            )

    prepared = prologue(
        group_data,
        protected_groups,
        reference_groups,
        group_categories,
        outcome=outcome,
        outcome_type="continuous",
        check_thresholds=check_thresholds,
        label=label,
        sample_weight=sample_weight,
        # The checks' scans and the moments in one pass over the rows.
        check_pass=checked_group_moments,
    )
    columns, _ = smd_columns(
        prepared, smd_threshold, lower_score_favorable, smd_denominator
    )
    names = [
        *LEADING_COLUMNS,
        const.AVERAGE_OUTCOME,
        const.DIFFERENCE_IN_AVERAGE_OUTCOME,
        const.OUTCOME_STD,
        const.SMD_VALUES,
        const.P_VALUES,
        const.PRACTICALLY_SIGNIFICANT,
    ]
    if label is not None:
        names.insert(5, const.AVERAGE_LABEL)
    return finish(
        prepared.layout,
        columns,
        names,
        T_TEST_COLUMNS,
        VuzozodovCalculation.STANDARDIZED_MEAN_DIFFERENCE,
        StatSigTest.TWO_SAMPLE_T_TEST,
        protected_groups,
        reference_groups,
        group_categories,
        smd_threshold=smd_threshold,
        lower_score_favorable=lower_score_favorable,
        smd_denominator=smd_denominator,
    )


def smd_columns(
    prepared: Prepared,
    smd_threshold: float,
    lower_score_favorable: bool,
    smd_denominator: SMDDenominator,
    subtract: Optional[pd.Series] = None,
    averaged: Sequence[pd.Series] = (),
) -> Tuple[Dict[str, np.ndarray], List[np.ndarray]]:
    """The columns of the SMD's summary and test tables (arrays over the layout's
    groups) for the prepared outcome (less `subtract`, when given), from one engine
    pass. A prepared label is averaged into "Average Label"; the weighted averages of
    the `averaged` columns come back beside the columns, per group, in the order
    given."""
    population = smd_denominator == SMDDenominator.POPULATION
    with_label = prepared.label is not None
    extras = ((prepared.label,) if with_label else ()) + tuple(averaged)
    moments, whole = prepared.moments(overall=population, subtract=subtract, extras=extras)

    layout = prepared.layout
    protected = layout.protected
    total = moments["total"].to_numpy()
    columns = count_columns(moments["count"].to_numpy(), total, prepared.groups.rows)
    with np.errstate(divide="ignore", invalid="ignore"):
        average = moments["mean"].to_numpy()
        columns[const.AVERAGE_OUTCOME] = average

        total_p, total_r = layout.pair(total)
        dof = total_p + total_r - 2
        dof[dof < 0] = np.nan
        columns[const.DOF] = layout.on_protected(dof)

        # Pairs with an empty or missing group are not tested.
        tested = (total_p != 0) & ~np.isnan(total_p) & (total_r != 0) & ~np.isnan(total_r)
        average_p, average_r = layout.pair(average)
        numerator_p, numerator_r = layout.pair(moments["m2"].to_numpy())
        t_statistics = np.full(len(protected), np.nan)
        t_statistics[tested] = (average_p - average_r)[tested] / np.sqrt(
            ((numerator_p + numerator_r) / dof * (1.0 / total_p + 1.0 / total_r))[tested]
        )
        p_values = np.full(len(protected), np.nan)
        p_values[tested] = 2 * t.sf(np.abs(t_statistics[tested]), dof[tested])
        columns[const.T_STATISTICS] = layout.on_protected(t_statistics)
        columns[const.P_VALUES] = layout.on_protected(p_values)

        if population:
            std = np.full(len(layout), np.sqrt(whole["m2"] / (whole["total"] - 1)))
        else:
            std = layout.on_protected(np.sqrt((numerator_p + numerator_r) / dof))
        columns[const.OUTCOME_STD] = std
        difference = layout.on_protected(average_p - average_r)
        columns[const.DIFFERENCE_IN_AVERAGE_OUTCOME] = difference
        columns[const.SMD_VALUES] = 100 * difference / std
        averages = [moments[f"extra_{e}"].to_numpy() / total for e in range(len(extras))]
    if with_label:
        columns[const.AVERAGE_LABEL] = averages.pop(0)

    smd = columns[const.SMD_VALUES]
    significant = columns[const.P_VALUES][protected] < P_VALUE_CUTOFF
    if lower_score_favorable:
        flags = (smd[protected] > smd_threshold) & significant
    else:
        flags = (smd[protected] < smd_threshold) & significant
    columns[const.PRACTICALLY_SIGNIFICANT] = layout.practically_significant(flags, smd)
    return columns, averages
