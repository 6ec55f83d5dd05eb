from typing import List, Optional

import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov.types import ShortfallMethod, Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.utils._group_table import by_pair, yes_no

from ._adverse_impact_ratio import adverse_impact_ratio
from ._epilogue import P_VALUE_CUTOFF, check_not_negative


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

    vuzozodov = adverse_impact_ratio(
        group_data=group_data,
        protected_groups=protected_groups,
        reference_groups=reference_groups,
        group_categories=group_categories,
        outcome=outcome,
        air_threshold=np.inf,
        percent_difference_threshold=0.0,
        label=label,
        sample_weight=sample_weight,
        max_for_fishers=max_for_fishers,
        shortfall_method=shortfall_method,
    )
    vuzozodov.vuzozodov_type = VuzozodovCalculation.RELATIVE_RATE
    vuzozodov.air_threshold = None
    vuzozodov.ratio_threshold = ratio_threshold
    vuzozodov.percent_difference_threshold = percent_difference_threshold

    # The record's own table, turned around to unfavourable outcomes in place.
    table = vuzozodov.summary_table
    table[const.FAVORABLE] = table[const.TOTAL] - table[const.FAVORABLE]
    table[const.PERCENT_FAVORABLE] = 1 - table[const.PERCENT_FAVORABLE]
    protected_rate, reference_rate = by_pair(
        table[const.PERCENT_FAVORABLE], protected_groups, reference_groups
    )
    with np.errstate(divide="ignore", invalid="ignore"):
        table[const.AIR_VALUES] = protected_rate / reference_rate
    table.rename(
        columns={
            const.FAVORABLE: const.UNFAVORABLE,
            const.PERCENT_FAVORABLE: const.PERCENT_UNFAVORABLE,
            const.PERCENT_DIFFERENCE_FAVORABLE: const.PERCENT_DIFFERENCE_UNFAVORABLE,
            const.AIR_VALUES: const.RR_VALUES,
        },
        inplace=True,
    )

    protected = table.loc[protected_groups]
    flags = (
        (protected[const.RR_VALUES] > ratio_threshold)
        & (protected[const.P_VALUES] < P_VALUE_CUTOFF)
        & (protected[const.PERCENT_DIFFERENCE_UNFAVORABLE] > percent_difference_threshold)
    )
    table[const.PRACTICALLY_SIGNIFICANT] = yes_no(flags, table[const.RR_VALUES])
    # The adverse impact ratio computed the shortfall from favourable totals; read on
    # unfavourable ones it is the excess of unfavourable outcomes. With no shortfall
    # method the column is added, empty.
    table.loc[table[const.PRACTICALLY_SIGNIFICANT] != "Yes", const.SHORTFALL] = np.nan
    return vuzozodov
