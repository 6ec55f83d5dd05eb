from typing import List, Optional

import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov.statistical_significance._fishers_or_chi_squared import (
    TWO_BY_TWO_TEST_COLUMNS,
    add_pair_tests,
)
from nalvo_vuzozodov.types import ShortfallMethod, StatSigTest, Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.utils._group_table import add_counts, by_pair, yes_no
from nalvo_vuzozodov.vuzozodov._epilogue import P_VALUE_CUTOFF, check_not_negative, finish
from nalvo_vuzozodov.vuzozodov._prologue import add_favorable_rates, prologue


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def adverse_impact_ratio(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    air_threshold: float,
    percent_difference_threshold: float,
    label: Optional[pd.Series] = None,
    sample_weight: Optional[pd.Series] = None,
    max_for_fishers: int = const.MAX_FOR_FISHERS,
    shortfall_method: Optional[ShortfallMethod] = ShortfallMethod.TO_REFERENCE_MEAN,
) -> Vuzozodov:
    """Calculate the Adverse Impact Ratio (AIR) for a given set of protected and
    reference groups.

    The AIR of a protected group is its rate of favourable outcomes divided by the
    rate of its reference group: rates of 10% and 20% give an AIR of
    10% / 20% = 0.50. Some academic literature calls the AIR the "disparate impact"
    metric; it is one measure of disparate impact among others, and it can also measure
    other forms of discrimination such as disparate treatment.

    A protected group is practically significant when all three hold:

    - its AIR is below ``air_threshold``,
    - its difference from its reference group is statistically significantly
      different from parity (p-value below 0.05),
    - its percent difference (reference rate minus its own rate) is above
      ``percent_difference_threshold``.

    Args:
        group_data: One row per person and one numeric column per demographic group,
            holding membership as 0/1 or as a probability. Only the columns that
            the group lists name are read and checked; other columns may hold anything.
        protected_groups: The protected group columns.
        reference_groups: The reference group of each protected group, same positions.
        group_categories: The category of each protected and reference pair
            (for example "Race/Ethnicity", "Gender"), same positions.
        outcome: 1 (or True) for a favourable outcome, 0 (or False) for an unfavourable
            one, on the row index of ``group_data``.
        air_threshold: An AIR below it can be practically significant.
        percent_difference_threshold: A difference of favourable rates above it can be
            practically significant (20% is given as 0.2).
        label: Optional true outcome, 0/1 or boolean; adds "Total Label" and
            "Average Label". Defaults to None.
        sample_weight: Optional non-negative row weights. Defaults to None.
        max_for_fishers: Cell bound at or below which the 2x2 test is Fisher's exact
            test rather than the chi-squared test. Defaults to 100.
        shortfall_method: How the "Shortfall" column counts the favourable outcomes a
            practically significant group lacks: to the reference group's rate or to the
            pair's combined rate; None leaves the column out. Defaults to
            "to_reference_mean".

    Returns:
        Vuzozodov: the summary table (one row per group, each reference group after its
        protected groups), the test table of the 2x2 tests and the settings of the call.
    """

    def check_thresholds():
        check_not_negative("air_threshold", air_threshold)
        check_not_negative("percent_difference_threshold", percent_difference_threshold)

    prepared = prologue(
        group_data,
        protected_groups,
        reference_groups,
        group_categories,
        outcome=outcome,
        outcome_type="boolean",
        check_thresholds=check_thresholds,
        label=label,
        sample_weight=sample_weight,
    )
    # One engine pass: weighting, counts, totals, favourable and label sums together.
    table = prepared.table
    columns = air_summary(
        table,
        prepared.tally(),
        prepared.groups.rows,
        protected_groups,
        reference_groups,
        air_threshold,
        percent_difference_threshold,
        max_for_fishers,
        shortfall_method,
        label_given=label is not None,
    )
    return finish(
        table,
        columns,
        TWO_BY_TWO_TEST_COLUMNS,
        VuzozodovCalculation.ADVERSE_IMPACT_RATIO,
        StatSigTest.FISHERS_OR_CHI_SQUARED,
        protected_groups,
        reference_groups,
        group_categories,
        air_threshold=air_threshold,
        percent_difference_threshold=percent_difference_threshold,
        max_for_fishers=max_for_fishers,
        shortfall_method=shortfall_method,
    )


def air_summary(
    table: pd.DataFrame,
    tally: pd.DataFrame,
    rows: int,
    protected_groups: List[str],
    reference_groups: List[str],
    air_threshold: float,
    percent_difference_threshold: float,
    max_for_fishers: int,
    shortfall_method: Optional[ShortfallMethod],
    label_given: bool,
) -> List[str]:
    """Fills the group rows of an AIR summary table (from `group_rows`) from a tally of
    the weighted memberships (``count``, ``total``, ``favorable`` and ``label`` per
    group) and returns the summary's columns, in order. The table keeps the test
    columns as well."""
    add_counts(table, tally, rows)

    with np.errstate(divide="ignore", invalid="ignore"):
        protected_rate, reference_rate = add_favorable_rates(
            table, tally, protected_groups, reference_groups
        )
        table[const.AIR_VALUES] = protected_rate / reference_rate
        if label_given:
            table[const.TOTAL_LABEL] = tally["label"]
            table[const.AVERAGE_LABEL] = table[const.TOTAL_LABEL] / table[const.TOTAL]

    add_pair_tests(table, protected_groups, max_for_fishers)

    protected = table.loc[protected_groups]
    flags = (
        (protected[const.AIR_VALUES] < air_threshold)
        & (protected[const.P_VALUES] < P_VALUE_CUTOFF)
        & (protected[const.PERCENT_DIFFERENCE_FAVORABLE] > percent_difference_threshold)
    )
    table[const.PRACTICALLY_SIGNIFICANT] = yes_no(flags, table[const.AIR_VALUES])

    if shortfall_method is not None:
        total_p, total_r = by_pair(table[const.TOTAL], protected_groups, reference_groups)
        favorable_p, favorable_r = by_pair(
            table[const.FAVORABLE], protected_groups, reference_groups
        )
        with np.errstate(divide="ignore", invalid="ignore"):
            if shortfall_method == ShortfallMethod.TO_COMBINED_MEAN:
                shortfall = (total_p * favorable_r - total_r * favorable_p) / (total_p + total_r)
            else:
                shortfall = protected[const.PERCENT_DIFFERENCE_FAVORABLE] * total_p
        table[const.SHORTFALL] = shortfall
        table.loc[table[const.PRACTICALLY_SIGNIFICANT] != "Yes", const.SHORTFALL] = np.nan

    columns = [
        const.REFERENCE_GROUP,
        const.GROUP_CATEGORY,
        const.OBSERVATIONS,
        const.PERCENT_MISSING,
        const.TOTAL,
        const.FAVORABLE,
        const.PERCENT_FAVORABLE,
        const.PERCENT_DIFFERENCE_FAVORABLE,
        const.AIR_VALUES,
        const.P_VALUES,
        const.PRACTICALLY_SIGNIFICANT,
    ]
    if label_given:
        columns[5:5] = [const.TOTAL_LABEL, const.AVERAGE_LABEL]
    if shortfall_method is not None:
        columns.append(const.SHORTFALL)
    return columns
