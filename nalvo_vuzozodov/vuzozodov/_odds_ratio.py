from __future__ import annotations

from typing import List, Optional

import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov.statistical_significance._fishers_or_chi_squared import (
    TWO_BY_TWO_TEST_COLUMNS,
)
from nalvo_vuzozodov.types import StatSigTest, Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.utils._group_table import LEADING_COLUMNS
from nalvo_vuzozodov.vuzozodov._adverse_impact_ratio import rate_columns
from nalvo_vuzozodov.vuzozodov._epilogue import P_VALUE_CUTOFF, finish
from nalvo_vuzozodov.vuzozodov._prologue import boolean_prologue


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def odds_ratio(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    odds_ratio_threshold: float,
    percent_difference_threshold: float,
    lower_score_favorable: bool = False,
    label: Optional[pd.Series] = None,
    sample_weight: Optional[pd.Series] = None,
    max_for_fishers: int = const.MAX_FOR_FISHERS,
) -> Vuzozodov:
    """Calculate the Odds Ratio for a given set of protected and reference groups.

    The odds of a true (1) outcome are its probability divided by its complement,
    p / (1 - p), with p the group's membership-weighted share of true outcomes. The odds
    ratio of a protected group is its odds divided by the odds of its reference group.

    With ``lower_score_favorable`` false (a true outcome is favourable), a protected
    group is practically significant when its odds ratio is below
    ``odds_ratio_threshold``, the 2x2 test gives a p-value below 0.05, and its percent
    difference favourable (the reference group's share minus its own, rounded to 15
    decimal places) is above ``percent_difference_threshold``.

    With ``lower_score_favorable`` true (a true outcome is unfavourable), it is
    practically significant when its odds ratio is above ``odds_ratio_threshold``, the
    p-value is below 0.05, and its percent difference unfavourable (the same
    difference, rounded to 15 decimal places) is below
    ``percent_difference_threshold``.

    Args:
        group_data: One row per person and one numeric column per demographic group,
            holding membership as 0/1 or as a probability.
        protected_groups: The protected group columns.
        reference_groups: The reference group of each protected group, same positions.
        group_categories: The category of each protected and reference pair
            (for example race, gender, age), same positions.
        outcome: Boolean outcome on the row index of ``group_data``; a true value (1)
            is the event counted.
        odds_ratio_threshold: Threshold of the odds ratio; must not be negative.
        percent_difference_threshold: Threshold of the difference of shares as a
            fraction (0.2 means 20%); must not be negative.
        lower_score_favorable: True when a lower outcome (0) is the favourable one, so
            that a true outcome counts as unfavourable. Defaults to False.
        label: Optional boolean true outcome evaluated alongside ``outcome``; adds the
            label columns. Defaults to None.
        sample_weight: Optional non-negative weight of each row. Defaults to None.
        max_for_fishers: Cell bound at or below which Fisher's exact test replaces the
            chi-squared test. Defaults to 100.

    Returns:
        Vuzozodov: the summary table, the test table of the 2x2 tests and the settings
        of the call.
    """

    prepared = boolean_prologue(
        group_data,
        protected_groups,
        reference_groups,
        group_categories,
        outcome,
        label,
        sample_weight,
        {
            "odds_ratio_threshold": odds_ratio_threshold,
            "percent_difference_threshold": percent_difference_threshold,
        },
    )
    layout = prepared.layout
    columns = rate_columns(
        layout, prepared.tally(), prepared.groups.rows, label is not None, max_for_fishers
    )
    with np.errstate(divide="ignore", invalid="ignore"):
        rate = columns[const.PERCENT_FAVORABLE]
        odds = rate / (1 - rate)
        protected_odds, reference_odds = layout.pair(odds)
        ratio = protected_odds / reference_odds
        # Both shares 1: both odds infinite, and the two groups are alike.
        ratio[np.isinf(protected_odds) & np.isinf(reference_odds)] = 1.0
        columns[const.ODDS] = odds
        columns[const.ODDS_RATIO] = layout.on_protected(ratio)
        if label is not None:
            average_label = columns[const.AVERAGE_LABEL]
            columns[const.LABEL_ODDS] = average_label / (1 - average_label)

    protected = layout.protected
    # 0.8 - 0.6 is 0.20000000000000007 in floating point; rounded it is 0.2.
    difference = np.round(columns[const.PERCENT_DIFFERENCE_FAVORABLE][protected], 15)
    significant = columns[const.P_VALUES][protected] < P_VALUE_CUTOFF
    if not lower_score_favorable:
        flags = (
            (ratio < odds_ratio_threshold)
            & significant
            & (difference > percent_difference_threshold)
        )
        names = [
            *LEADING_COLUMNS,
            const.FAVORABLE,
            const.PERCENT_FAVORABLE,
            const.ODDS,
            const.PERCENT_DIFFERENCE_FAVORABLE,
            const.ODDS_RATIO,
            const.P_VALUES,
            const.PRACTICALLY_SIGNIFICANT,
        ]
        label_columns = [const.TOTAL_LABEL, const.AVERAGE_LABEL, const.LABEL_ODDS]
    else:
        # A true outcome is the unfavourable one: the same values under other labels.
        columns[const.UNFAVORABLE] = columns[const.FAVORABLE]
        columns[const.PERCENT_UNFAVORABLE] = columns[const.PERCENT_FAVORABLE]
        columns[const.PERCENT_DIFFERENCE_UNFAVORABLE] = columns[const.PERCENT_DIFFERENCE_FAVORABLE]
        if label is not None:
            columns[const.LABEL_UNFAVORABLE] = columns[const.TOTAL_LABEL]
            columns[const.PERCENT_LABEL_UNFAVORABLE] = columns[const.AVERAGE_LABEL]
        flags = (
            (ratio > odds_ratio_threshold)
            & significant
            & (difference < percent_difference_threshold)
        )
        names = [
            *LEADING_COLUMNS,
            const.UNFAVORABLE,
            const.PERCENT_UNFAVORABLE,
            const.ODDS,
            const.PERCENT_DIFFERENCE_UNFAVORABLE,
            const.ODDS_RATIO,
            const.P_VALUES,
            const.PRACTICALLY_SIGNIFICANT,
        ]
        label_columns = [const.LABEL_UNFAVORABLE, const.PERCENT_LABEL_UNFAVORABLE, const.LABEL_ODDS]
    if label is not None:
        names[5:5] = label_columns
    columns[const.PRACTICALLY_SIGNIFICANT] = layout.practically_significant(
        flags, columns[const.ODDS_RATIO]
    )

    return finish(
        layout,
        columns,
        names,
        TWO_BY_TWO_TEST_COLUMNS,
        VuzozodovCalculation.ODDS_RATIO,
        StatSigTest.FISHERS_OR_CHI_SQUARED,
        protected_groups,
        reference_groups,
        group_categories,
        odds_ratio_threshold=odds_ratio_threshold,
        percent_difference_threshold=percent_difference_threshold,
        max_for_fishers=max_for_fishers,
        lower_score_favorable=lower_score_favorable,
    )
