"""The cross-segment steps of the segmented adverse impact ratio, for one protected
group at a time: the adjusted AIR, the Cochran-Mantel-Haenszel and Breslow-Day tests
on the segments' 2x2 tables, and the decision of each segment row (Benjamini-Hochberg
when the segments' odds ratios differ, the Cochran-Mantel-Haenszel result otherwise)."""
from typing import NamedTuple

import numpy as np
from statsmodels.stats.contingency_tables import StratifiedTable

from nalvo_vuzozodov.vuzozodov._epilogue import P_VALUE_CUTOFF


def sum_present(values: np.ndarray, axis=None):
    """The sum skipping NaN; NaN when every value is NaN."""
    present = ~np.isnan(values)
    return np.where(present.any(axis=axis), np.nansum(values, axis=axis), np.nan)


def adjusted_air(
    protected_total: np.ndarray,
    protected_favorable: np.ndarray,
    reference_rate: np.ndarray,
    total_of_protected: np.ndarray,
    total_of_reference: np.ndarray,
) -> np.ndarray:
    """For each pair, the protected group's rate over its reference group's rate with
    the reference members re-allocated to the protected group's distribution over the
    segments (each segment keeping its own rates). Arrays are pairs by segments (one row
    per pair) and the totals one per pair; a segment whose reference rate is NaN drops
    out of the reference sums. Division by zero gives infinity, or NaN for 0/0, without a
    warning. Each pair's sums are taken along its own row, as a pair's own array sums."""
    rows = [np.ascontiguousarray(x) for x in (protected_total, protected_favorable, reference_rate)]
    protected_total, protected_favorable, reference_rate = rows
    total_of_protected = np.asarray(total_of_protected)[:, None]
    total_of_reference = np.asarray(total_of_reference)[:, None]
    with np.errstate(divide="ignore", invalid="ignore"):
        share = protected_total / total_of_protected
        reallocated_favorable = share * reference_rate * total_of_reference
        reallocated_unfavorable = share * (1 - reference_rate) * total_of_reference
        protected_rate = sum_present(protected_favorable, axis=1) / total_of_protected[:, 0]
        reference_adjusted = sum_present(reallocated_favorable, axis=1) / sum_present(
            reallocated_favorable + reallocated_unfavorable, axis=1
        )
        return protected_rate / reference_adjusted


class StratifiedTests(NamedTuple):
    cmh_p_value: float
    breslow_day_p_value: float


def stratified_tests(strata: np.ndarray, shift_zeros: bool) -> StratifiedTests:
    """The Cochran-Mantel-Haenszel test (with continuity correction) that every
    segment's odds ratio is 1, and the Breslow-Day test (with Tarone's adjustment) that
    they are equal, on the segments' 2x2 tables (shape (segments, 2, 2)); a table whose
    four cells are missing is left out, and with none left both p-values are NaN. With
    ``shift_zeros``, 0.5 is added to every cell of a table that holds a zero cell."""
    kept = strata[~np.isnan(strata).reshape(len(strata), 4).all(axis=1)]
    if len(kept) == 0:
        return StratifiedTests(np.nan, np.nan)
    # Empty or degenerate tables divide by zero inside the tests, and infinite totals
    # (infinite weights) meet zeros in the table's own products: their p-values are then
    # NaN, without a warning.
    with np.errstate(divide="ignore", invalid="ignore"):
        table = StratifiedTable(np.transpose(kept, (1, 2, 0)), shift_zeros=shift_zeros)
        cmh = float(table.test_null_odds(correction=True).pvalue)
        breslow_day = float(table.test_equal_odds(adjust=True).pvalue)
    return StratifiedTests(cmh, breslow_day)


class SegmentDecisions(NamedTuple):
    flags: np.ndarray  # per segment: practically significant (before blanking NaN AIR)
    critical_values: np.ndarray  # per segment: the BH critical value, NaN when unused


def segment_decisions(
    p_values: np.ndarray,
    air: np.ndarray,
    tests: StratifiedTests,
    adjusted: float,
    air_threshold: float,
    fdr_threshold: float,
) -> SegmentDecisions:
    """The decision of each segment row of a protected group. When the Breslow-Day test
    rejects (p below 0.05), each segment is judged by Benjamini-Hochberg at
    ``fdr_threshold``: the p-values are ranked (ties share their average rank, NaN gets
    none), the critical value of rank i of m segments is fdr_threshold * i / m, and, by
    the step-up rule, every p-value at or below the largest one that is below its own
    critical value passes; a passing segment is significant when its AIR is below
    ``air_threshold``. Otherwise every segment takes the CMH decision: CMH p below 0.05
    and adjusted AIR below ``air_threshold``."""
    segments = len(p_values)
    if tests.breslow_day_p_value < P_VALUE_CUTOFF:
        ranks = average_ranks(p_values)
        critical = fdr_threshold * ranks / segments
        below_own = p_values < critical
        passing = np.zeros(segments, dtype=bool)
        if below_own.any():
            passing = p_values <= p_values[below_own].max()
        return SegmentDecisions(passing & (air < air_threshold), critical)
    cmh = cmh_decision(tests, adjusted, air_threshold)
    return SegmentDecisions(np.full(segments, cmh), np.full(segments, np.nan))


def average_ranks(values: np.ndarray) -> np.ndarray:
    """The ranks 1 .. n of the values present, ties sharing the average of their ranks
    (a half-integer, exact), NaN where a value is missing."""
    ranks = np.full(values.shape, np.nan)
    present = np.flatnonzero(~np.isnan(values))
    order = present[np.argsort(values[present], kind="stable")]
    ordered = values[order]
    starts = np.flatnonzero(np.concatenate([[True], ordered[1:] != ordered[:-1]]))
    ends = np.append(starts[1:], ordered.size)
    tie = np.repeat(np.arange(starts.size), ends - starts)
    ranks[order] = ((starts + 1 + ends) / 2)[tie]
    return ranks


def cmh_decision(tests: StratifiedTests, adjusted: float, air_threshold: float) -> bool:
    return bool(tests.cmh_p_value < P_VALUE_CUTOFF and adjusted < air_threshold)
