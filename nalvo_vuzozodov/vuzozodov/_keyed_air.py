"""The adverse impact ratio of many slices of the rows at once (segments, outcome
categories, cut-offs), and of the whole rows as one slice: the columns of
`adverse_impact_ratio`'s summary table for every slice, computed together from the
slices' tallies, with the same arithmetic and the 2x2 tests of every slice and pair in
one batch."""
from typing import Dict, Optional

import numpy as np

from nalvo_vuzozodov import const
from nalvo_vuzozodov.statistical_significance._fishers_or_chi_squared import (
    pair_cells,
    two_by_two_tests,
)
from nalvo_vuzozodov.utils._group_table import GroupLayout, count_columns
from nalvo_vuzozodov.vuzozodov._epilogue import P_VALUE_CUTOFF


def keyed_air(
    layout: GroupLayout,
    count: np.ndarray,
    rows: np.ndarray,
    total: np.ndarray,
    favorable: np.ndarray,
    label: Optional[np.ndarray],
    max_for_fishers,
) -> Dict[str, np.ndarray]:
    """The columns of the AIR table of each slice, as arrays of slices (first axis) by
    the layout's groups (second axis): "Observations", "Percent Missing",
    "Total", "Total Label" and "Average Label" (with ``label``), "Favorable",
    "Percent Favorable", "Percent Difference Favorable", "AIR", "P-Values" and
    "Chi-Squared". ``count``, ``total``, ``favorable`` and ``label`` are the slices'
    tallies (NaN where nothing is present); ``rows`` the row count of each slice."""
    protected, reference = layout.protected, layout.reference
    keys = total.shape[0]
    columns = count_columns(count, total, rows[:, None])
    with np.errstate(divide="ignore", invalid="ignore"):
        if label is not None:
            columns[const.TOTAL_LABEL] = label
            columns[const.AVERAGE_LABEL] = label / total
        rate = favorable / total
        difference = np.full_like(rate, np.nan)
        difference[:, protected] = rate[:, reference] - rate[:, protected]
        air = np.full_like(rate, np.nan)
        air[:, protected] = rate[:, protected] / rate[:, reference]
    p_values = np.full_like(rate, np.nan)
    chi_squared = np.full_like(rate, np.nan)
    tested_p, tested_chi = two_by_two_tests(
        pair_cells(favorable, total, protected, reference), max_for_fishers
    )
    p_values[:, protected] = tested_p.reshape(keys, len(protected))
    chi_squared[:, protected] = tested_chi.reshape(keys, len(protected))
    columns.update(
        {
            const.FAVORABLE: favorable,
            const.PERCENT_FAVORABLE: rate,
            const.PERCENT_DIFFERENCE_FAVORABLE: difference,
            const.AIR_VALUES: air,
            const.P_VALUES: p_values,
            const.CHI_SQUARED: chi_squared,
        }
    )
    return columns


def air_practically_significant(
    columns: Dict[str, np.ndarray],
    layout: GroupLayout,
    air_threshold: float,
    percent_difference_threshold: float,
) -> np.ndarray:
    """"Practically Significant" of each slice's AIR table (the groups on the last axis,
    any leading axes kept): on a protected group "Yes" when its AIR is below
    ``air_threshold``, its p-value below 0.05 and its percent difference above
    ``percent_difference_threshold``, else "No"; "" wherever the AIR is missing (every
    reference group)."""
    protected = layout.protected
    air = columns[const.AIR_VALUES]
    difference = columns[const.PERCENT_DIFFERENCE_FAVORABLE][..., protected]
    flags = (
        (air[..., protected] < air_threshold)
        & (columns[const.P_VALUES][..., protected] < P_VALUE_CUTOFF)
        & (difference > percent_difference_threshold)
    )
    return layout.practically_significant(flags, air)
