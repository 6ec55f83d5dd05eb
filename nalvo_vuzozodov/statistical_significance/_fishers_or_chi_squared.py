from typing import List, Optional, Tuple, Union

import numpy as np
from numpy import ndarray, sign
from pandas import DataFrame, Series, concat
from pydantic import validate_arguments
from scipy.stats import chi2 as chi2_distribution
from scipy.stats import fisher_exact

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.columns import any_missing, scan_groups, select_columns
from nalvo_vuzozodov._engine_api.tally import group_tally

from nalvo_vuzozodov.types import StatSig, StatSigTest
from nalvo_vuzozodov.utils import pgrg_ordered
from nalvo_vuzozodov.utils._checks import reject_protected_reference_overlap
from nalvo_vuzozodov.utils._group_table import add_counts, group_rows
from nalvo_vuzozodov.vuzozodov._vuzozodov_validations import (
    check_list_lengths,
    check_no_missing,
    check_no_negative_groups,
    check_not_empty,
    check_numeric_groups,
    check_partly_missing,
    check_protected_given,
    check_same_index,
    check_same_length,
    check_sample_weight_values,
    check_unique_index,
)


# The test table of the metrics tested on 2x2 tables.
TWO_BY_TWO_TEST_COLUMNS = [const.REFERENCE_GROUP, const.GROUP_CATEGORY, const.CHI_SQUARED, const.P_VALUES]


@validate_arguments(config=dict(arbitrary_types_allowed=True, smart_union=True))
def fishers_or_chi_squared(
    group_data: DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: Series,
    sample_weight: Optional[Series] = None,
    max_for_fishers: Union[int, float] = const.MAX_FOR_FISHERS,
) -> StatSig:
    """Test each protected group against its reference group on the 2x2 table of
    favourable and unfavourable totals, by Fisher's exact test when a cell is at or
    below ``max_for_fishers`` and by the corrected chi-squared test otherwise."""
    check_list_lengths(protected_groups, reference_groups, group_categories)
    check_protected_given(protected_groups)
    reject_protected_reference_overlap(protected_groups, reference_groups)
    check_not_empty(group_data)
    check_same_length(group_data, outcome, "outcome")

    rows = group_data.shape[0]
    # The selected group columns, as views: nothing is copied.
    selected = select_columns(
        group_data,
        pgrg_ordered(protected_groups=protected_groups, reference_groups=reference_groups),
    )
    associations = DataFrame(
        {
            const.GROUP_CATEGORY: group_categories,
            const.GROUP_NAMES: protected_groups,
            const.REFERENCE_GROUP: reference_groups,
        }
    )
    if (associations.groupby(const.REFERENCE_GROUP)[const.GROUP_CATEGORY].nunique() > 1).any():
        raise ValueError(
            "A reference group cannot belong to more than one group category. If this is "
            "intentional, create a duplicate column with a different name for the reused "
            "reference group."
        )
    # One pass over the group columns answers the all-or-none rule of every category and
    # the negative-value rule; each is raised in its place.
    scanned, scanned_categories = [], []
    for category in associations[const.GROUP_CATEGORY].unique():
        pairs = associations[associations[const.GROUP_CATEGORY] == category]
        in_category = set(pairs[const.GROUP_NAMES]) | set(pairs[const.REFERENCE_GROUP])
        for column in selected:
            if column.name in in_category:
                scanned.append(column)
                scanned_categories.append(category)
    partly_missing, any_negative = scan_groups(scanned, scanned_categories)
    check_partly_missing(partly_missing)
    check_no_missing(any_missing(outcome), "outcome")
    counts = Series(protected_groups).value_counts()
    repeated = list(counts[counts > 1].index)
    if repeated:
        raise ValueError(f"{repeated} is used more than once in protected_groups.")
    check_unique_index(group_data)
    check_same_index(group_data, outcome, "outcome")
    check_numeric_groups([(column.name, column) for column in selected])
    check_no_negative_groups(any_negative)
    check_sample_weight_values(group_data, sample_weight)

    table = group_rows(protected_groups, reference_groups, group_categories)

    # One pass per group column: weighting, counts, totals and favourable sums together.
    tally = group_tally(selected, weight=sample_weight, outcome=outcome)
    add_counts(table, tally, rows)
    table[const.FAVORABLE] = tally["favorable"]

    add_pair_tests(table, protected_groups, max_for_fishers)

    table = table.reindex(
        columns=[
            const.REFERENCE_GROUP,
            const.GROUP_CATEGORY,
            const.OBSERVATIONS,
            const.PERCENT_MISSING,
            const.TOTAL,
            const.P_VALUES,
            const.CHI_SQUARED,
        ]
    )
    return StatSig(stat_sig_test=StatSigTest.FISHERS_OR_CHI_SQUARED, summary_table=table)


def add_pair_tests(table: DataFrame, protected_groups: List[str], max_for_fishers) -> None:
    """"P-Values" and "Chi-Squared" of each protected group's row of a group table that
    holds "Reference Group", "Total" and "Favorable": the 2x2 test of its favourable and
    unfavourable totals against those of its reference group. Other rows get NaN."""
    favorable = table[const.FAVORABLE].to_numpy(dtype=np.float64)
    total = table[const.TOTAL].to_numpy(dtype=np.float64)
    position = table.index.get_indexer
    protected_rows = position(protected_groups)
    reference_rows = position(table[const.REFERENCE_GROUP].to_numpy()[protected_rows])
    p_values = np.full(len(table), np.nan)
    chi_squared = np.full(len(table), np.nan)
    p_values[protected_rows], chi_squared[protected_rows] = two_by_two_tests(
        pair_cells(favorable, total, protected_rows, reference_rows), max_for_fishers
    )
    table[const.P_VALUES] = p_values
    table[const.CHI_SQUARED] = chi_squared


def pair_cells(favorable: ndarray, total: ndarray, protected, reference) -> ndarray:
    """The 2x2 tables of favourable and unfavourable totals of pairs of rows: one table
    (protected row, then reference row) per pair of positions, along the first axis.
    The positions index the last axis of ``favorable`` and ``total``, whose leading axes
    (if any) come first in the result."""
    # An infinite weight makes a total infinite: inf - inf is a missing cell, as in the
    # table's own arithmetic, with no warning.
    with np.errstate(invalid="ignore"):
        unfavorable = total - favorable
    cells = np.stack(
        [
            np.stack([favorable[..., protected], unfavorable[..., protected]], axis=-1),
            np.stack([favorable[..., reference], unfavorable[..., reference]], axis=-1),
        ],
        axis=-2,
    )
    return cells.reshape(-1, 2, 2)


def two_by_two_tests(cells: ndarray, max_for_fishers) -> Tuple[ndarray, ndarray]:
    """The test of `_fishers_or_chi_squared` applied to every 2x2 table of a stack of
    shape (k, 2, 2), with the same rules and the same arithmetic; returns the k
    p-values and the k chi-squared statistics (NaN where Fisher's exact test decides).
    The chi-squared tests run together; Fisher's exact test runs table by table."""
    cells = np.asarray(cells, dtype=np.float64)
    count = cells.shape[0]
    p_values = np.full(count, np.nan)
    chi_squared = np.full(count, np.nan)
    if count == 0:
        return p_values, chi_squared
    flat = cells.reshape(count, 4)
    undefined = (flat == np.inf).any(axis=1) | np.isnan(flat).all(axis=1)
    # Margins skip missing cells, so an all-missing row or column sums to 0.
    empty_margin = (np.nansum(cells, axis=1) == 0).any(axis=1) | (
        np.nansum(cells, axis=2) == 0
    ).any(axis=1)
    empty_margin &= ~undefined
    p_values[empty_margin] = 1.0

    tested = np.flatnonzero(~undefined & ~empty_margin)
    observed = cells[tested]
    row_totals = observed[:, :, 0] + observed[:, :, 1]
    grand_total = row_totals[:, 0] + row_totals[:, 1]
    column_totals = observed[:, 0, :] + observed[:, 1, :]
    expected = row_totals[:, :, None] * column_totals[:, None, :] / grand_total[:, None, None]
    small = (expected <= max_for_fishers).reshape(-1, 4).any(axis=1) | (
        observed <= max_for_fishers
    ).reshape(-1, 4).any(axis=1)

    for position in tested[small]:
        p_values[position] = fisher_exact(table=cells[position], alternative="two-sided")[1]

    # The chi-squared test with one degree of freedom and Yates' correction.
    large = ~small
    observed, expected = observed[large], expected[large]
    difference = expected - observed
    observed = observed + np.minimum(0.5, np.abs(difference)) * sign(difference)
    terms = ((observed - expected) ** 2 / expected).reshape(-1, 4)
    statistic = terms[:, 0] + terms[:, 1] + terms[:, 2] + terms[:, 3]
    chi_squared[tested[large]] = statistic
    p_values[tested[large]] = chi2_distribution.sf(statistic, 1)
    return p_values, chi_squared


@validate_arguments(config=dict(arbitrary_types_allowed=True, smart_union=True))
def _fishers_or_chi_squared(
    contingency_table: DataFrame,
    max_for_fishers: Union[int, float] = const.MAX_FOR_FISHERS,
) -> Tuple[float, float]:
    # The four cells as plain floats: the same rules as on the frame, without its overhead.
    cells = contingency_table.to_numpy(dtype=np.float64)
    if (cells == np.inf).any():
        return np.nan, np.nan
    if np.isnan(cells).all():
        return np.nan, np.nan
    # Margins skip missing cells, so an all-missing row or column sums to 0.
    if (np.nansum(cells, axis=0) == 0).any():
        return 1.0, np.nan
    if (np.nansum(cells, axis=1) == 0).any():
        return 1.0, np.nan

    observed = cells
    row_totals = observed.sum(axis=1)
    grand_total = row_totals.sum()
    expected = np.outer(row_totals, observed.sum(axis=0)) / grand_total

    if (expected <= max_for_fishers).any() or (observed <= max_for_fishers).any():
        p_value = fisher_exact(table=contingency_table, alternative="two-sided")[1]
        return p_value, np.nan
    chi_squared, p_value = _chi_squared_test(observed=observed, expected=expected)
    return p_value, chi_squared


def _chi_squared_test(
    observed: ndarray, expected: ndarray, correction: bool = True
) -> Tuple[float, float]:
    degrees_of_freedom = expected.size - sum(expected.shape) + expected.ndim - 1
    if degrees_of_freedom == 0:
        return 0.0, 1.0
    if degrees_of_freedom == 1 and correction:
        difference = expected - observed
        direction = sign(difference)
        magnitude = np.minimum(0.5, np.abs(difference))
        observed = observed + magnitude * direction
    chi_squared = ((observed - expected) ** 2 / expected).sum()
    n_observations = observed.size
    delta_degrees_of_freedom = n_observations - 1 - degrees_of_freedom
    p_value = chi2_distribution.sf(chi_squared, n_observations - 1 - delta_degrees_of_freedom)
    return chi_squared, p_value
