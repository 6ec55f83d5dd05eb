from typing import List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd
from pydantic import validate_arguments
from scipy.stats import t

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.moments import checked_group_moments
from nalvo_vuzozodov.types import SMDDenominator, StatSigTest, Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.utils._group_table import add_counts, by_pair, yes_no
from nalvo_vuzozodov.vuzozodov._epilogue import P_VALUE_CUTOFF, finish
from nalvo_vuzozodov.vuzozodov._prologue import Prepared, prologue

# Working column: the group's weighted sum of squared deviations of the outcome from its
# average.
_POOLED_VARIANCE_NUMERATOR = "Pooled Outcome Variance Numerator"
# The test table of the pooled t-test.
_T_TEST_COLUMNS = [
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
    result, _ = _smd_result(
        prepared,
        protected_groups,
        reference_groups,
        group_categories,
        smd_threshold=smd_threshold,
        lower_score_favorable=lower_score_favorable,
        smd_denominator=smd_denominator,
    )
    return result


def _smd_result(
    prepared: Prepared,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    smd_threshold: float,
    lower_score_favorable: bool,
    smd_denominator: SMDDenominator,
    subtract: Optional[pd.Series] = None,
    averaged: Sequence[pd.Series] = (),
) -> Tuple[Vuzozodov, List[pd.Series]]:
    """The SMD of the prepared outcome (less `subtract`, when given): one engine pass,
    then the per-group table. A prepared label is averaged into "Average Label"; the
    weighted averages of the `averaged` columns come back beside the record, per group,
    in the order given."""
    population = smd_denominator == SMDDenominator.POPULATION
    with_label = prepared.label is not None
    extras = ((prepared.label,) if with_label else ()) + tuple(averaged)
    moments, whole = prepared.moments(overall=population, subtract=subtract, extras=extras)

    table = prepared.table
    add_counts(table, moments, prepared.groups.rows)
    with np.errstate(divide="ignore", invalid="ignore"):
        table[const.AVERAGE_OUTCOME] = moments["mean"]
        table[_POOLED_VARIANCE_NUMERATOR] = moments["m2"]

        total_p, total_r = by_pair(table[const.TOTAL], protected_groups, reference_groups)
        dof = total_p + total_r - 2
        dof[dof < 0] = np.nan
        table[const.DOF] = dof

        # Pairs with an empty or missing group are not tested.
        tested = (total_p != 0) & total_p.notna() & (total_r != 0) & total_r.notna()
        average_p, average_r = by_pair(
            table[const.AVERAGE_OUTCOME], protected_groups, reference_groups
        )
        numerator_p, numerator_r = by_pair(
            table[_POOLED_VARIANCE_NUMERATOR], protected_groups, reference_groups
        )
        t_statistics = (average_p - average_r)[tested] / np.sqrt(
            ((numerator_p + numerator_r) / dof * (1.0 / total_p + 1.0 / total_r))[tested]
        )
        p_values = pd.Series(
            2 * t.sf(np.abs(t_statistics.to_numpy()), dof[tested].to_numpy()),
            index=t_statistics.index,
            dtype=np.float64,
        )
        table[const.T_STATISTICS] = t_statistics.astype(np.float64)
        table[const.P_VALUES] = p_values

        if population:
            table[const.OUTCOME_STD] = np.sqrt(whole["m2"] / (whole["total"] - 1))
        else:
            table[const.OUTCOME_STD] = np.sqrt((numerator_p + numerator_r) / dof)
        table[const.DIFFERENCE_IN_AVERAGE_OUTCOME] = average_p - average_r
        table[const.SMD_VALUES] = (
            100 * table[const.DIFFERENCE_IN_AVERAGE_OUTCOME] / table[const.OUTCOME_STD]
        )
        averages = [moments[f"extra_{e}"] / table[const.TOTAL] for e in range(len(extras))]
    if with_label:
        table[const.AVERAGE_LABEL] = averages.pop(0)

    protected = table.loc[protected_groups]
    significant = protected[const.P_VALUES] < P_VALUE_CUTOFF
    if lower_score_favorable:
        flags = (protected[const.SMD_VALUES] > smd_threshold) & significant
    else:
        flags = (protected[const.SMD_VALUES] < smd_threshold) & significant
    table[const.PRACTICALLY_SIGNIFICANT] = yes_no(flags, table[const.SMD_VALUES])

    columns = [
        const.REFERENCE_GROUP,
        const.GROUP_CATEGORY,
        const.OBSERVATIONS,
        const.PERCENT_MISSING,
        const.TOTAL,
        const.AVERAGE_OUTCOME,
        const.DIFFERENCE_IN_AVERAGE_OUTCOME,
        const.OUTCOME_STD,
        const.SMD_VALUES,
        const.P_VALUES,
        const.PRACTICALLY_SIGNIFICANT,
    ]
    if with_label:
        columns.insert(5, const.AVERAGE_LABEL)
    result = finish(
        table,
        columns,
        _T_TEST_COLUMNS,
        VuzozodovCalculation.STANDARDIZED_MEAN_DIFFERENCE,
        StatSigTest.TWO_SAMPLE_T_TEST,
        protected_groups,
        reference_groups,
        group_categories,
        smd_threshold=smd_threshold,
        lower_score_favorable=lower_score_favorable,
        smd_denominator=smd_denominator,
    )
    return result, averages
