from typing import List, Optional

import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov.statistical_significance._fishers_or_chi_squared import (
    TWO_BY_TWO_TEST_COLUMNS,
)
from nalvo_vuzozodov.types import ShortfallMethod, StatSigTest, Vuzozodov, VuzozodovCalculation

from ._adverse_impact_ratio import air_columns, air_prologue
from ._epilogue import P_VALUE_CUTOFF, check_not_negative, finish

# The adverse impact ratio's columns read on unfavourable outcomes.
_TURNED = {
    const.FAVORABLE: const.UNFAVORABLE,
    const.PERCENT_FAVORABLE: const.PERCENT_UNFAVORABLE,
    const.PERCENT_DIFFERENCE_FAVORABLE: const.PERCENT_DIFFERENCE_UNFAVORABLE,
    const.AIR_VALUES: const.RR_VALUES,
}


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def relative_rate(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    ratio_threshold: float,
    percent_difference_threshold: float,
    label: Optional[pd.Series] = None,
    sample_weight: Optional[pd.Series] = None,
    max_for_fishers: int = const.MAX_FOR_FISHERS,
    shortfall_method: Optional[ShortfallMethod] = ShortfallMethod.TO_REFERENCE_MEAN,
) -> Vuzozodov:
    """Calculate the Relative Rate (RR) for a given set of protected and reference
    groups.

    The relative rate of a protected group is its percentage of unfavourable outcomes
    divided by the percentage of unfavourable outcomes of its reference group: a
    relative rate above 1 means that the protected group meets unfavourable outcomes
    more often.

    A protected group is practically significant when all three hold:

    - its relative rate is above ``ratio_threshold``,
    - its difference from its reference group is statistically significantly
      different from parity (p-value below 0.05),
    - its percent difference (its own unfavourable rate minus the reference group's)
      is above ``percent_difference_threshold``.

    Args:
        group_data: One row per person and one numeric column per demographic group,
            holding membership as 0/1 or as a probability.
        protected_groups: The protected group columns.
        reference_groups: The reference group of each protected group, same positions.
        group_categories: The category of each protected and reference pair, same
            positions.
        outcome: 1 (or True) for a favourable outcome, 0 (or False) for an unfavourable
            one, on the row index of ``group_data``.
        ratio_threshold: A relative rate above it can be practically significant; must
            be at least 1.0.
        percent_difference_threshold: A difference of unfavourable rates above it can
            be practically significant (20% is given as 0.2); must not be negative.
        label: Optional true outcome, 0/1 or boolean; adds "Total Label" and
            "Average Label". Defaults to None.
        sample_weight: Optional non-negative row weights. Defaults to None.
        max_for_fishers: Cell bound at or below which the 2x2 test is Fisher's exact
            test. Defaults to 100.
        shortfall_method: How the "Shortfall" column counts the excess unfavourable
            outcomes of a practically significant group: to the reference group's rate
            or to the pair's combined rate; with None the column is empty. Defaults to
            "to_reference_mean".

    Returns:
        Vuzozodov: the summary table, the test table of the 2x2 tests and the settings
        of the call.
    """
    if ratio_threshold < 1.0:
        raise ValueError(f"ratio_threshold {ratio_threshold} is less than 1.0.")
    check_not_negative("percent_difference_threshold", percent_difference_threshold)

    # The adverse impact ratio's steps, with thresholds that every group passes.
    prepared = air_prologue(
        group_data,
        protected_groups,
        reference_groups,
        group_categories,
        outcome,
        np.inf,
        0.0,
        label,
        sample_weight,
    )
    columns, names = air_columns(prepared, np.inf, 0.0, max_for_fishers, shortfall_method)
    layout = prepared.layout

    # Turned around to unfavourable outcomes.
    with np.errstate(divide="ignore", invalid="ignore"):
        columns[const.UNFAVORABLE] = columns[const.TOTAL] - columns[const.FAVORABLE]
        columns[const.PERCENT_UNFAVORABLE] = 1 - columns[const.PERCENT_FAVORABLE]
        protected_rate, reference_rate = layout.pair(columns[const.PERCENT_UNFAVORABLE])
        columns[const.RR_VALUES] = layout.on_protected(protected_rate / reference_rate)
    columns[const.PERCENT_DIFFERENCE_UNFAVORABLE] = columns[const.PERCENT_DIFFERENCE_FAVORABLE]

    protected = layout.protected
    flags = (
        (columns[const.RR_VALUES][protected] > ratio_threshold)
        & (columns[const.P_VALUES][protected] < P_VALUE_CUTOFF)
        & (columns[const.PERCENT_DIFFERENCE_UNFAVORABLE][protected] > percent_difference_threshold)
    )
    columns[const.PRACTICALLY_SIGNIFICANT] = layout.practically_significant(
        flags, columns[const.RR_VALUES]
    )
    # The adverse impact ratio computed the shortfall from favourable totals; read on
    # unfavourable ones it is the excess of unfavourable outcomes. With no shortfall
    # method the column is added, empty.
    names = [_TURNED.get(name, name) for name in names]
    if const.SHORTFALL in columns:
        shortfall = columns[const.SHORTFALL]
    else:
        shortfall = np.full(len(layout), np.nan)
        names.append(const.SHORTFALL)
    shortfall[columns[const.PRACTICALLY_SIGNIFICANT] != "Yes"] = np.nan
    columns[const.SHORTFALL] = shortfall

    return finish(
        layout,
        columns,
        names,
        TWO_BY_TWO_TEST_COLUMNS,
        VuzozodovCalculation.RELATIVE_RATE,
        StatSigTest.FISHERS_OR_CHI_SQUARED,
        protected_groups,
        reference_groups,
        group_categories,
        air_threshold=None,
        ratio_threshold=ratio_threshold,
        percent_difference_threshold=percent_difference_threshold,
        max_for_fishers=max_for_fishers,
        shortfall_method=shortfall_method,
    )
