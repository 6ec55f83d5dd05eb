from typing import Any, Dict, List, Optional, Tuple

import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov.statistical_significance._fishers_or_chi_squared import (
    TWO_BY_TWO_TEST_COLUMNS,
)
from nalvo_vuzozodov.types import ShortfallMethod, StatSigTest, Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.utils._group_table import LEADING_COLUMNS, GroupLayout
from nalvo_vuzozodov.vuzozodov._epilogue import finish
from nalvo_vuzozodov.vuzozodov._keyed_air import air_practically_significant, keyed_air
from nalvo_vuzozodov.vuzozodov._prologue import Prepared, boolean_prologue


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

    prepared = air_prologue(
        group_data,
        protected_groups,
        reference_groups,
        group_categories,
        outcome,
        air_threshold,
        percent_difference_threshold,
        label,
        sample_weight,
    )
    columns, names = air_columns(
        prepared,
        air_threshold,
        percent_difference_threshold,
        max_for_fishers,
        shortfall_method,
    )
    return finish(
        prepared.layout,
        columns,
        names,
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


def air_prologue(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    air_threshold: float,
    percent_difference_threshold: float,
    label: Optional[pd.Series],
    sample_weight: Optional[pd.Series],
    **more: Any,
) -> Prepared:
    """The opening steps of the AIR: the shared checks and casts, with its two
    thresholds checked in their place (``more``: as `boolean_prologue` takes them)."""
    return boolean_prologue(
        group_data,
        protected_groups,
        reference_groups,
        group_categories,
        outcome,
        label,
        sample_weight,
        {
            "air_threshold": air_threshold,
            "percent_difference_threshold": percent_difference_threshold,
        },
        **more,
    )


def rate_columns(
    layout: GroupLayout, tally: pd.DataFrame, rows: int, label_given: bool, max_for_fishers
) -> Dict[str, np.ndarray]:
    """The columns that the metrics of favourable rates share, as arrays over the
    layout's groups, from the one engine pass's tally (``count``, ``total``,
    ``favorable`` and ``label`` per group): "Observations", "Percent Missing", "Total",
    "Total Label" and "Average Label" (with ``label_given``), "Favorable", "Percent
    Favorable", "Percent Difference Favorable" (reference rate minus protected rate),
    "AIR", and the 2x2 tests' "P-Values" and "Chi-Squared"."""
    columns = keyed_air(
        layout,
        tally["count"].to_numpy()[None, :],
        np.array([rows]),
        tally["total"].to_numpy()[None, :],
        tally["favorable"].to_numpy()[None, :],
        tally["label"].to_numpy()[None, :] if label_given else None,
        max_for_fishers,
    )
    return {name: values[0] for name, values in columns.items()}


def air_columns(
    prepared: Prepared,
    air_threshold: float,
    percent_difference_threshold: float,
    max_for_fishers: int,
    shortfall_method: Optional[ShortfallMethod],
) -> Tuple[Dict[str, np.ndarray], List[str]]:
    """The columns of the AIR summary and test tables (arrays over the layout's groups)
    from the prepared call's one engine pass, and the summary's column names, in
    order."""
    layout = prepared.layout
    label_given = prepared.label is not None
    columns = rate_columns(
        layout, prepared.tally(), prepared.groups.rows, label_given, max_for_fishers
    )
    columns[const.PRACTICALLY_SIGNIFICANT] = air_practically_significant(
        columns, layout, air_threshold, percent_difference_threshold
    )
    if shortfall_method is not None:
        columns[const.SHORTFALL] = shortfall(layout, columns, shortfall_method)
    return columns, air_summary_columns(label_given, shortfall_method is not None)


def shortfall(
    layout: GroupLayout, columns: Dict[str, np.ndarray], shortfall_method: ShortfallMethod
) -> np.ndarray:
    """"Shortfall": the favourable outcomes that a practically significant protected
    group lacks, to its reference group's rate or to the pair's combined rate; NaN on
    every other row."""
    total_p, total_r = layout.pair(columns[const.TOTAL])
    favorable_p, favorable_r = layout.pair(columns[const.FAVORABLE])
    with np.errstate(divide="ignore", invalid="ignore"):
        if shortfall_method == ShortfallMethod.TO_COMBINED_MEAN:
            values = (total_p * favorable_r - total_r * favorable_p) / (total_p + total_r)
        else:
            values = columns[const.PERCENT_DIFFERENCE_FAVORABLE][layout.protected] * total_p
    column = layout.on_protected(values)
    column[columns[const.PRACTICALLY_SIGNIFICANT] != "Yes"] = np.nan
    return column


def air_summary_columns(label_given: bool, with_shortfall: bool) -> List[str]:
    """The columns of the AIR summary table, in order."""
    columns = [
        *LEADING_COLUMNS,
        const.FAVORABLE,
        const.PERCENT_FAVORABLE,
        const.PERCENT_DIFFERENCE_FAVORABLE,
        const.AIR_VALUES,
        const.P_VALUES,
        const.PRACTICALLY_SIGNIFICANT,
    ]
    if label_given:
        columns[5:5] = [const.TOTAL_LABEL, const.AVERAGE_LABEL]
    if with_shortfall:
        columns.append(const.SHORTFALL)
    return columns
