from typing import List, Optional, Tuple, Union

import numpy as np
from numpy import ndarray, sign
from pandas import DataFrame, Series, concat
from pydantic import validate_arguments
from scipy.stats import chi2 as chi2_distribution
from scipy.special import gammaln
from scipy.stats import fisher_exact, hypergeom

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
    The chi-squared tests run together, and so do Fisher's exact tests."""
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

    p_values[tested[small]] = fisher_p_values(cells[tested[small]])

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
        # The cells as the frame holds them: Fisher's test casts them to integers itself.
        original = np.asarray(contingency_table)
        if original.shape != (2, 2):
            # SciPy's own error for a table of another shape.
            return fisher_exact(table=contingency_table, alternative="two-sided")[1], np.nan
        return fisher_p_values(original[np.newaxis])[0], np.nan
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


# SciPy's relative tolerance for probabilities equal to that of the observed table.
_FISHER_EPSILON = 1e-14
_FISHER_GAMMA = 1 + _FISHER_EPSILON


def fisher_p_values(cells) -> ndarray:
    """The two-sided p-value of Fisher's exact test of each table of a stack of shape
    (k, 2, 2), equal to the last bit to ``scipy.stats.fisher_exact(table)[1]`` table by
    table: the same steps, vectorised over the tables, with SciPy's own hypergeometric
    pmf, cdf and sf evaluated on arrays (elementwise, so each number is the one a single
    table gets). SciPy's int64 arithmetic is kept as it is, wrap-around included. The
    binary search takes SciPy's branches at SciPy's points; a comparison whose outcome
    log-gamma values settle beyond doubt skips SciPy's pmf (see `_Masses`).

    Cells are cast to 64-bit integers as SciPy casts them (fractions truncated). A table
    SciPy refuses (a negative cell after the cast) or whose mode is no 64-bit integer is
    handed to ``fisher_exact`` itself, which raises or answers as it does alone."""
    cells = np.asarray(cells)
    integer = np.asarray(cells, dtype=np.int64)
    count = integer.shape[0]
    p_values = np.full(count, np.nan)
    a, b = integer[:, 0, 0], integer[:, 0, 1]
    c, d = integer[:, 1, 0], integer[:, 1, 1]
    negative = (integer < 0).reshape(count, 4).any(axis=1)
    empty_margin = ((a + c) == 0) | ((b + d) == 0) | ((a + b) == 0) | ((c + d) == 0)
    empty_margin &= ~negative
    p_values[empty_margin] = 1.0

    row_0, row_1, column_0 = a + b, c + d, a + c
    with np.errstate(divide="ignore", invalid="ignore"):
        mode_ratio = (column_0 + 1) * (row_0 + 1) / (row_0 + row_1 + 2)
    odd = negative | (~empty_margin & ~(np.abs(mode_ratio) < 2.0**63))
    for position in np.flatnonzero(odd):
        p_values[position] = fisher_exact(table=cells[position], alternative="two-sided")[1]

    tested = np.flatnonzero(~odd & ~empty_margin)
    if tested.size:
        p_values[tested] = _two_sided_fisher(
            a[tested], row_0[tested], row_1[tested], column_0[tested],
            mode_ratio[tested].astype(np.int64),
        )
    return p_values


def _two_sided_fisher(a: ndarray, row_0: ndarray, row_1: ndarray, column_0: ndarray,
                      mode: ndarray) -> ndarray:
    """The two-sided p-values of tables with first cell ``a``, first row total ``row_0``,
    second row total ``row_1`` and first column total ``column_0`` (none of them with an
    empty margin): the tables at least as improbable as the observed one, summed by the
    cdf of one tail and the sf of the other, whose edge a binary search finds."""
    total = row_0 + row_1
    masses = _Masses(total, row_0, column_0)
    bound = _Bound(masses, a)
    tie = _ties(masses, bound, a, mode)
    p_values = np.where(tie, 1.0, np.nan)
    # The observed table below the mode: its lower tail, and the upper tail beyond the
    # last table no more probable than it. Above (or at) the mode: the other way round.
    below = ~tie & (a < mode)
    above = ~tie & ~(a < mode)

    # Where the far end of the support is already more probable, the other tail is empty.
    sided = np.flatnonzero(below | above)
    far_end = np.where(below[sided], column_0[sided], 0)
    alone = masses.compare(far_end, bound, sided) == _GREATER
    search = sided[~alone]
    edge = np.empty(0, dtype=np.int64)
    if search.size:
        searched_below = below[search]
        edge = _binary_search(
            masses,
            search,
            searched_below,
            bound,
            np.where(searched_below, mode[search], 0),
            np.where(searched_below, column_0[search], mode[search]),
        )
    # Every cdf in one call and every sf in another: a table's own tail (up to the
    # observed table below the mode, from it above), then the other tail of the searched
    # tables (above the edge for a table below the mode, else up to it).
    tables = np.concatenate([sided, search])
    points = np.concatenate([np.where(below[sided], a[sided], a[sided] - 1), edge])
    by_cdf = np.concatenate([below[sided], ~below[search]])
    tails = np.empty(tables.size)
    for use, function in ((by_cdf, _hypergeom_cdf), (~by_cdf, _hypergeom_sf)):
        t = tables[use]
        tails[use] = function(points[use], total[t], row_0[t], column_0[t])
    own, other = tails[:sided.size], tails[sided.size:]
    p_values[sided[alone]] = own[alone]
    summed = own[~alone] + other
    p_values[search] = np.where(1.0 < summed, 1.0, summed)
    return p_values


def _ties(masses: "_Masses", bound: "_Bound", a: ndarray, mode: ndarray) -> ndarray:
    """Whether the observed table is as probable as the mode by SciPy's relative
    tolerance: |pmf(a) - pmf(mode)| / max(pmf(a), pmf(mode)) <= 1e-14. At the mode itself
    the two are one number, a tie whenever it is a positive one; log-gamma values that
    lie far apart settle "no"; the other tables get SciPy's two values."""
    log_observed, log_mode = bound.log_observed, masses.log_mass(mode, np.arange(a.size))
    normal = log_observed > _SURE_LOG_FLOOR
    at_mode = normal & (a == mode)
    apart = normal & (log_mode > _SURE_LOG_FLOOR) & (np.abs(log_observed - log_mode) > _SURE_MARGIN)
    tie = at_mode.copy()
    unsure = np.flatnonzero(~at_mode & ~apart)
    if unsure.size:
        most = bound.exact_with(mode[unsure], unsure)
        observed = bound.observed(unsure)
        with np.errstate(divide="ignore", invalid="ignore"):
            tie[unsure] = np.abs(observed - most) / np.maximum(observed, most) <= _FISHER_EPSILON
    return tie


# SciPy's hypergeometric pmf, cdf and sf of integer points k, grand totals M, first row
# totals n and first column totals N (int64 arrays of one length), as its public methods
# give them: the same values from the same Boost functions that those methods call on
# the points inside the support, and the same constants elsewhere (NaN for arguments it
# rejects), without their argument parsing and broadcasting, which cost more than the
# values of a few hundred small tables.
def _hypergeom_support(M, n, N):
    """Whether SciPy accepts the arguments, and the lowest and highest point of the support."""
    valid = (M > 0) & (n >= 0) & (N >= 0) & (n <= M) & (N <= M)
    return valid, np.maximum(N - (M - n), 0), np.minimum(n, N)


def _hypergeom_pmf(k, M, n, N) -> ndarray:
    valid, low, high = _hypergeom_support(M, n, N)
    inside = valid & (k >= low) & (k <= high)
    out = np.where(valid, 0.0, np.nan)
    out[inside] = np.clip(hypergeom._pmf(k[inside], M[inside], n[inside], N[inside]), 0, 1)
    return out


def _hypergeom_cdf(k, M, n, N) -> ndarray:
    valid, low, high = _hypergeom_support(M, n, N)
    inside = valid & (k >= low) & (k < high)
    out = np.where(valid, np.where(k >= high, 1.0, 0.0), np.nan)
    out[inside] = np.clip(hypergeom._cdf(k[inside], M[inside], n[inside], N[inside]), 0, 1)
    return out


def _hypergeom_sf(k, M, n, N) -> ndarray:
    valid, low, high = _hypergeom_support(M, n, N)
    inside = valid & (k >= low) & (k < high)
    out = np.where(valid, np.where(k < low, 1.0, 0.0), np.nan)
    out[inside] = np.clip(hypergeom._sf(k[inside], M[inside], n[inside], N[inside]), 0, 1)
    return out


# The outcomes of comparing a probability with a bound: SciPy's three branches, and
# neither (a NaN), which its search takes for "equal" and its last step for "above".
_LESS, _EQUAL, _GREATER, _UNORDERED = -1, 0, 1, 2

# Tables with a grand total up to this may have a probability compared with a bound by
# its log-gamma value (its error there is below 1e-9 in the log, SciPy's pmf is exact to
# a few units in the last place), when the two differ by more than this margin in the
# log and both are normal numbers.
_SURE_TOTAL = 100_000
_SURE_MARGIN = 1e-6
_SURE_LOG_FLOOR = -690.0


# gammaln(n + 1) for n = 0, 1, ..., as many as the largest table yet asked for; grown in
# powers of two, up to _SURE_TOTAL + 1 values.
_LOG_FACTORIALS = gammaln(np.arange(1024) + 1.0)


def _log_factorials(largest: int) -> ndarray:
    """The table of log factorials, holding at least 0! .. largest! (at most
    _SURE_TOTAL!)."""
    global _LOG_FACTORIALS
    table = _LOG_FACTORIALS
    if table.size <= largest:
        size = table.size
        while size <= min(largest, _SURE_TOTAL):
            size *= 2
        table = gammaln(np.arange(size) + 1.0)
        _LOG_FACTORIALS = table
    return table


class _Masses:
    """The hypergeometric probabilities of many tables (grand totals ``total``, first
    row totals ``row_0``, first column totals ``column_0``), as SciPy computes them.

    ``exact`` is SciPy's ``hypergeom.pmf``. ``log_mass`` is its logarithm from log-gamma
    values, on the tables of ``_SURE_TOTAL`` or less. ``compare`` gives the outcome of
    comparing SciPy's pmf with a bound, evaluating SciPy's pmf only where the outcome is
    in doubt: outside the support the pmf is 0; elsewhere, on the tables of
    ``_SURE_TOTAL`` or less, a log-gamma value more than ``_SURE_MARGIN`` away from the
    bound in the log (thousands of times its error and SciPy's) decides. Close calls, such
    as the tables as probable as the observed one that SciPy's relative tolerance is
    there for, get SciPy's own value."""

    def __init__(self, total: ndarray, row_0: ndarray, column_0: ndarray):
        self.total, self.row_0, self.column_0 = total, row_0, column_0
        self.low = np.maximum(column_0 - (total - row_0), 0)
        self.high = np.minimum(row_0, column_0)
        # Tables whose arguments SciPy accepts (no int64 wrap-around), up to the size
        # where the log-gamma values decide.
        self.small = (
            (total > 0) & (total <= _SURE_TOTAL) & (row_0 >= 0) & (row_0 <= total)
            & (column_0 >= 0) & (column_0 <= total)
        )
        # The terms of the log pmf that do not depend on the point.
        t, r, c = (np.where(self.small, x, 0) for x in (total, row_0, column_0))
        self.int_row_0, self.int_column_0, self.int_rest = r, c, t - r - c
        self.log_factorials = _log_factorials(int(t.max(initial=0)))
        log_factorial = self.log_factorial
        self.log_scale = (
            log_factorial(r) + log_factorial(t - r) + log_factorial(c) + log_factorial(t - c)
            - log_factorial(t)
        )

    def log_factorial(self, n: ndarray) -> ndarray:
        """log(n!) = gammaln(n + 1), read from a table (n clipped to its range)."""
        return np.take(self.log_factorials, n, mode="clip")

    def exact(self, k: ndarray, where=slice(None)) -> ndarray:
        return _hypergeom_pmf(k, self.total[where], self.row_0[where], self.column_0[where])

    def log_mass(self, k: ndarray, where: ndarray) -> ndarray:
        """The log pmf at ``k`` of the tables at positions ``where`` from log-gamma
        values; NaN on the tables beyond ``_SURE_TOTAL`` and outside the support."""
        inside = self.small[where] & (k >= self.low[where]) & (k <= self.high[where])
        logs = np.full(k.shape, np.nan)
        logs[inside] = self._log_terms(k[inside], where[inside])
        return logs

    def _log_terms(self, k: ndarray, where: ndarray) -> ndarray:
        """The log-gamma formula of the log pmf at ``k`` of the tables at positions
        ``where``, whether or not it means anything there (beyond ``_SURE_TOTAL`` or
        outside the support it does not)."""
        log_factorial = self.log_factorial
        return self.log_scale[where] - (
            log_factorial(k) + log_factorial(self.int_row_0[where] - k)
            + log_factorial(self.int_column_0[where] - k) + log_factorial(self.int_rest[where] + k)
        )

    def compare(self, k: ndarray, bound: "_Bound", where: ndarray) -> ndarray:
        """_LESS, _EQUAL, _GREATER or _UNORDERED for SciPy's pmf at ``k`` of the tables at
        positions ``where`` against their ``bound``."""
        small = self.small[where]
        outside = small & ((k < self.low[where]) | (k > self.high[where]))
        log_bound = bound.log[where]
        # Outside the support the pmf is 0, below a bound that is surely positive.
        zero_below = outside & (log_bound > _SURE_LOG_FLOOR)
        # The log-gamma values of every table asked about, read only where they decide
        # (inside the support of a table of _SURE_TOTAL or less).
        log_mass = self._log_terms(k, where)
        with np.errstate(invalid="ignore"):
            distance = log_mass - log_bound
            sure = (
                small & ~outside & (log_bound > _SURE_LOG_FLOOR) & (log_mass > _SURE_LOG_FLOOR)
                & (np.abs(distance) > _SURE_MARGIN)
            )
        outcome = np.where(distance > 0, _GREATER, _LESS)
        outcome[zero_below] = _LESS
        unsure = np.flatnonzero(~(sure | zero_below))
        if unsure.size:
            values = np.zeros(unsure.size)
            inside = ~outside[unsure]
            evaluate = unsure[inside]
            values[inside] = bound.exact_with(k[evaluate], where[evaluate], also=where[unsure])
            outcome[unsure] = _order(values, bound.values(where[unsure]))
        return outcome


class _Bound:
    """SciPy's bound of each table, the pmf of the observed table (first cell ``a``)
    times 1 + 1e-14: its logarithm from log-gamma values (``log``, NaN where these do not
    decide), and its exact value, SciPy's pmf evaluated only for the tables that ask."""

    def __init__(self, masses: _Masses, a: ndarray):
        self.masses, self.a = masses, a
        self.log_observed = masses.log_mass(a, np.arange(a.size))
        self.log = self.log_observed + np.log(_FISHER_GAMMA)
        self._observed = np.full(a.shape, np.nan)
        self._known = np.zeros(a.shape, dtype=bool)

    def exact_with(self, k: ndarray, where: ndarray, also: Optional[ndarray] = None) -> ndarray:
        """SciPy's pmf at ``k`` of the tables at positions ``where``; in the same call, the
        pmf of the observed tables at ``where`` (and at ``also``) not yet evaluated."""
        wanted = where if also is None else np.concatenate([where, also])
        missing = np.unique(wanted[~self._known[wanted]])
        if k.size + missing.size == 0:
            return np.empty(0)
        masses = self.masses.exact(
            np.concatenate([k, self.a[missing]]), np.concatenate([where, missing])
        )
        self._observed[missing] = masses[k.size:]
        self._known[missing] = True
        return masses[:k.size]

    def observed(self, where: ndarray) -> ndarray:
        """SciPy's pmf of the observed tables at positions ``where``."""
        self.exact_with(np.empty(0, dtype=np.int64), where)
        return self._observed[where]

    def values(self, where: ndarray) -> ndarray:
        return self.observed(where) * _FISHER_GAMMA


def _order(values: ndarray, bound: ndarray) -> ndarray:
    """The outcome of comparing probabilities with bounds, NaN being unordered."""
    return np.select(
        [values < bound, values > bound, values == bound], [_LESS, _GREATER, _EQUAL], _UNORDERED
    )



def _binary_search(masses: _Masses, tables: ndarray, decreasing: ndarray, bound: _Bound,
                   lo: ndarray, hi: ndarray) -> ndarray:
    """SciPy's binary search for the edge of the other tail, run on many tables at once:
    for each table, the k in [lo, hi] with f(k) <= d < f(k + 1), where f is the pmf
    and d the bound (both negated where ``decreasing``: the pmf falls beyond the mode),
    taking SciPy's branches at the same points, NaN comparisons included."""
    lo, hi = lo.astype(np.int64), hi.astype(np.int64)

    def oriented(k, where):
        """The comparison of f(k) with d, for the tables at positions ``where``."""
        outcome = masses.compare(k, bound, tables[where])
        flip = decreasing[where] & ((outcome == _LESS) | (outcome == _GREATER))
        return np.where(flip, -outcome, outcome)

    edge = np.empty(lo.shape, dtype=np.int64)
    found = np.zeros(lo.shape, dtype=bool)
    active = np.flatnonzero(lo < hi)
    while active.size:
        mid = lo[active] + (hi[active] - lo[active]) // 2
        outcome = oriented(mid, active)
        less, greater = outcome == _LESS, outcome == _GREATER
        # Equal, or a NaN that is neither: SciPy returns the point.
        stop = ~less & ~greater
        lo[active[less]] = mid[less] + 1
        hi[active[greater]] = mid[greater] - 1
        edge[active[stop]] = mid[stop]
        found[active[stop]] = True
        active = active[~stop]
        active = active[lo[active] < hi[active]]
    rest = np.flatnonzero(~found)
    outcome = oriented(lo[rest], rest)
    at_most = (outcome == _LESS) | (outcome == _EQUAL)
    edge[rest] = np.where(at_most, lo[rest], lo[rest] - 1)
    return edge
