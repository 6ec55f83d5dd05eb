"""Python side of the engine's order statistics and cut-off tallies: quantiles of a
score column (the linear interpolation of the table library, and the weighted rule of
the statistics library), the median split of a score, and the per-group tallies of a
score turned into favourable outcomes at several cut-offs."""
from typing import List, Optional, Sequence

import numpy as np
import pandas as pd

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.columns import category_codes, engine_array
from nalvo_vuzozodov._engine_api.parts import add_parts, any_parts, pass_parts, run_parts


def linear_quantiles(values: pd.Series, points: Sequence[float]) -> np.ndarray:
    """``values.quantile(points)`` (linear interpolation between the sorted values) for
    a column without missing values, from the two order statistics around each point.

    The arithmetic is the table library's: it asks its array library for percentiles,
    which turns them back into fractions, so each point is multiplied by 100 and divided
    by 100 before its position (n - 1) * p is taken; the interpolation is the array
    library's, which measures from the upper value when the fraction is 0.5 or more."""
    n = len(values)
    q = np.true_divide(np.asarray(points, dtype=np.float64) * 100.0, 100)
    virtual = (n - 1) * q
    previous = np.floor(virtual)
    following = previous + 1
    # Beyond the last position both neighbours are the largest value (position -1).
    above = virtual >= n - 1
    previous[above] = -1
    following[above] = -1
    below = virtual < 0
    previous[below] = 0
    following[below] = 0
    gamma = virtual - previous
    ranks = np.concatenate([previous, following]).astype(np.int64) % n
    unique_ranks, where = np.unique(ranks, return_inverse=True)
    found = order_statistics(values, unique_ranks)[where]
    lower, upper = found[: len(q)], found[len(q):]
    with np.errstate(invalid="ignore"):
        difference = np.subtract(upper, lower)
        result = np.add(lower, difference * gamma)
        np.subtract(upper, difference * (1 - gamma), out=result, where=gamma >= 0.5)
    return result


# Buckets of the first narrowing of a long column read in parts.
_BUCKETS = 4096


def order_statistics(values: pd.Series, ranks: np.ndarray) -> np.ndarray:
    """The values at the 0-based ``ranks`` (ascending, distinct) of the column's present
    values in ascending order, -0.0 counted as 0.0, as the engine's order_statistics
    gives them. A long column is narrowed down in parts of rows on the shared pool: its
    range, then the counts of its values in equal parts of that range, then the values of
    the parts that hold a wanted rank, whose order statistics the engine finds."""
    array = engine_array(values)
    rows = len(values)
    ranks = np.asarray(ranks, dtype=np.int64)
    if len(pass_parts(rows)) == 1 or ranks.size == 0:
        return _engine.order_statistics(array, ranks.tolist())
    ranges = run_parts(lambda start, stop: _engine.value_range(array, start, stop), rows)
    lo = min(r[0] for r in ranges)
    hi = max(r[1] for r in ranges)
    n = sum(r[2] for r in ranges)
    with np.errstate(all="ignore"):
        scale = np.float64(_BUCKETS - 1) / (np.float64(hi) - np.float64(lo))
    if not (np.isfinite(hi - lo) and np.isfinite(scale) and scale > 0) or ranks.max() >= n:
        # One value, infinite ones, or a rank beyond the values (the engine's error).
        return _engine.order_statistics(array, ranks.tolist())
    scale = float(scale)
    counts = np.add.reduce(
        run_parts(lambda start, stop: _engine.bucket_counts(array, start, stop, lo, scale, _BUCKETS), rows)
    )
    through = np.cumsum(counts)
    bucket_of = np.searchsorted(through, ranks, side="right")
    wanted = np.unique(bucket_of)
    slot = np.full(_BUCKETS, -1, dtype=np.int64)
    slot[wanted] = np.arange(wanted.size)
    gathered = run_parts(
        lambda start, stop: _engine.gather_buckets(array, start, stop, lo, scale, slot.tolist(), wanted.size),
        rows,
    )
    found = np.empty(ranks.size)
    for position, bucket in enumerate(wanted):
        inside = bucket_of == bucket
        members = np.concatenate([part[position] for part in gathered])
        before = int(through[bucket] - counts[bucket])
        found[inside] = _engine.order_statistics(members, (ranks[inside] - before).tolist())
    return found


def weighted_quantiles(
    values: pd.Series, weight: pd.Series, points: Sequence[float]
) -> np.ndarray:
    """Weighted quantiles by the rule of the statistics library's weighted descriptive
    statistics: with the weights summed over tied values, the first value whose
    cumulative weight reaches p times the total, or on an exact hit (within 1e-10) the
    midpoint with the next value. Only rows with a present, finite weight take part, as
    only they count in a weighted tally; with none, every quantile is NaN."""
    return _engine.weighted_quantiles(
        engine_array(values), engine_array(weight), [float(p) for p in points]
    )


def median(values: pd.Series) -> float:
    """The median of a column without missing values (the mean of the two middle values
    for an even count)."""
    n = len(values)
    middle = sorted({(n - 1) // 2, n // 2})
    found = order_statistics(values, np.array(middle))
    return float(np.mean(found))


def at_least(values: pd.Series, threshold: float) -> pd.Series:
    """``values >= threshold`` as a boolean Series on the same index."""
    flags = _engine.at_least(engine_array(values), float(threshold))
    return pd.Series(flags, index=values.index, name=values.name)


class CutoffTally:
    """The tallies of one pass: per group ``count``, ``total`` and ``label`` (NaN where
    no term is present) in ``totals``, and per cut-off the group's favourable sums; with
    categories given, ``partly_missing`` and ``any_negative`` as ``scan_groups`` gives
    them."""

    def __init__(self, result: dict, names: pd.Index):
        self.partly_missing = list(result.get("partly_missing", []))
        self.any_negative = bool(result.get("any_negative", False))
        count = result["count"]
        self.totals = pd.DataFrame(
            {
                "count": count.astype(np.int64),
                "total": np.where(count > 0, result["total"], np.nan),
                "label": np.where(result["label_count"] > 0, result["label"], np.nan),
            },
            index=names,
        )
        self._favorable = np.where(result["favorable_count"] > 0, result["favorable"], np.nan)

    @property
    def favorable(self) -> np.ndarray:
        """The favourable sums, per cut-off (first axis) and group (second axis)."""
        return self._favorable

    def stacked(self) -> pd.DataFrame:
        """The tallies at every cut-off, one block of groups per cut-off in order, on the
        row positions 0, 1, ...: ``count``, ``total``, ``favorable`` and ``label``."""
        blocks = self._favorable.shape[0]
        return pd.DataFrame(
            {
                "count": np.tile(self.totals["count"].to_numpy(), blocks),
                "total": np.tile(self.totals["total"].to_numpy(), blocks),
                "favorable": self._favorable.reshape(-1),
                "label": np.tile(self.totals["label"].to_numpy(), blocks),
            }
        )


def cutoff_tally(
    columns: List[pd.Series],
    scores: pd.Series,
    cutoffs: Sequence[float],
    higher_favorable: bool,
    weight: Optional[pd.Series] = None,
    label: Optional[pd.Series] = None,
    categories: Optional[Sequence] = None,
) -> CutoffTally:
    """One pass over the membership columns (Series of one length, taken by position):
    the tally of ``group_tally`` for every outcome "score <= cut-off" (or ">=" with
    ``higher_favorable``) at once; with the category of each column, the group scan of
    ``scan_groups`` as well. A long table is tallied in parts of rows on the shared pool,
    their sums added in row order with compensation."""
    extra = {}
    if categories is not None:
        extra["category"], extra["categories"] = category_codes(categories)
    arrays = [engine_array(column) for column in columns]
    score_array = engine_array(scores)
    cuts = [float(c) for c in cutoffs]
    weights = None if weight is None else engine_array(weight)
    labels = None if label is None else engine_array(label)

    def part(start: int, stop: int) -> dict:
        return _engine.cutoff_tally(
            arrays, score_array, cuts, bool(higher_favorable), weights, labels, **extra,
            start=start, stop=stop,
        )

    results = run_parts(part, len(scores))
    result = add_parts(results, _SUMS)
    if categories is not None:
        result["partly_missing"] = any_parts([r["partly_missing"] for r in results])
        result["any_negative"] = any_parts([r["any_negative"] for r in results])
    return CutoffTally(result, pd.Index([column.name for column in columns]))


# The tallies of a part; counts, whole numbers, add exactly among them.
_SUMS = ("count", "total", "label", "label_count", "favorable", "favorable_count")
