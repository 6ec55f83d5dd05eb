"""The adverse impact ratio of many slices of the rows at once (segments, outcome
categories): the columns of `adverse_impact_ratio`'s summary table for every slice,
computed together from the slices' tallies, with the same arithmetic and the same
2x2 tests as one call per slice."""
from typing import Dict, List, Optional

import numpy as np

from nalvo_vuzozodov import const
from nalvo_vuzozodov.statistical_significance._fishers_or_chi_squared import (
    pair_cells,
    two_by_two_tests,
)
from nalvo_vuzozodov.vuzozodov._epilogue import P_VALUE_CUTOFF


class GroupPositions:
    """The groups of `pgrg_ordered` order and, for each pair, the positions of its
    protected and its reference group among them."""

    def __init__(self, groups: List[str], protected_groups: List[str], reference_groups: List[str]):
        position = {group: j for j, group in enumerate(groups)}
        self.groups = groups
        self.protected = np.array([position[group] for group in protected_groups], dtype=np.intp)
        self.reference = np.array([position[group] for group in reference_groups], dtype=np.intp)


def keyed_air(
    positions: GroupPositions,
    count: np.ndarray,
    rows: np.ndarray,
    total: np.ndarray,
    favorable: np.ndarray,
    label: Optional[np.ndarray],
    max_for_fishers,
) -> Dict[str, np.ndarray]:
    """The columns of the AIR table of each slice, as arrays of slices (first axis) by
    groups (second axis, `pgrg_ordered` order): "Observations", "Percent Missing",
    "Total", "Total Label" and "Average Label" (with ``label``), "Favorable",
    "Percent Favorable", "Percent Difference Favorable", "AIR", "P-Values" and
    "Chi-Squared". ``count``, ``total``, ``favorable`` and ``label`` are the slices'
    tallies (NaN where nothing is present); ``rows`` the row count of each slice."""
    protected, reference = positions.protected, positions.reference
    keys = total.shape[0]
    columns = {
        const.OBSERVATIONS: count,
        const.PERCENT_MISSING: 1.0 - count / rows[:, None],
        const.TOTAL: total,
    }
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
    positions: GroupPositions,
    air_threshold: float,
    percent_difference_threshold: float,
) -> np.ndarray:
    """"Practically Significant" of each slice's AIR table: on a protected group
    "Yes" when its AIR is below ``air_threshold``, its p-value below 0.05 and its
    percent difference above ``percent_difference_threshold``, else "No"; "" wherever
    the AIR is missing (every reference group)."""
    protected = positions.protected
    air = columns[const.AIR_VALUES][:, protected]
    flags = (
        (air < air_threshold)
        & (columns[const.P_VALUES][:, protected] < P_VALUE_CUTOFF)
        & (columns[const.PERCENT_DIFFERENCE_FAVORABLE][:, protected] > percent_difference_threshold)
    )
    text = np.full(columns[const.AIR_VALUES].shape, "", dtype=object)
    text[:, protected] = np.where(flags, "Yes", "No")
    text[np.isnan(columns[const.AIR_VALUES])] = ""
    return text
