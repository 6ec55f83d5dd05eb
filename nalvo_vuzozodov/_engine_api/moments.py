"""Weighted moments of an outcome per membership column: the means and spreads of the
standardized mean differences, and the moments of the stacked regression.

The engine sums around a shift per column, an outcome value of the column, so that a
spread never comes from a sum of squares less a product of sums (it is exactly 0 for a
constant outcome, and keeps its digits for large outcomes). The shifts are found first
(usually in the first rows); then one pass, in parts of rows on the shared threads (see
``parts``), sums every column around its shift, and the parts are added in row order.
A column whose shift proves far from its mean is summed once more around the mean.
``checked_group_moments`` gathers the scans of a mean metric's checks in that pass."""
from typing import Callable, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.columns import category_codes, engine_array, series_list
from nalvo_vuzozodov._engine_api.parts import (
    add_parts,
    any_parts,
    on_threads,
    pass_parts,
    run_parts,
)

# The shifted sums keep their digits while the shift lies within about sqrt(_REFINE)
# standard deviations of the mean; beyond that the column is summed once more around its
# mean.
_REFINE = 1024.0

_MOMENT_SUMS = ("count", "total", "dev", "sq", "terms")
_EXTRA_SUMS = ("extra_sum", "extra_count")
_STACKED_SUMS = (
    "count", "total", "stacked_count", "stacked_total", "infinite_weight", "unusable_outcome",
    "dev", "sq",
)


def _shifts(find: Callable[[int, int], dict], rows: int) -> np.ndarray:
    """The shift of every column: the value found by ``find(start, stop)`` in the first
    part, in row order, that has one (0 where none has). The first part is searched
    alone, in this thread: it nearly always holds every column's shift."""
    bounds = pass_parts(rows)
    first = find(*bounds[0])
    found = np.array(first["found"], dtype=bool)
    shift = np.where(found, first["shift"], 0.0)
    if found.all() or len(bounds) == 1:
        return shift
    for part in on_threads(find, bounds[1:]):
        take = ~found & np.array(part["found"], dtype=bool)
        shift[take] = np.asarray(part["shift"])[take]
        found |= take
    return shift


class _MomentsCall:
    """The engine arrays of one moments call (see ``group_moments``) and its passes."""

    def __init__(self, columns, outcome, weight, subtract, extras, overall: bool):
        self.series = series_list(columns)
        self.index = (
            columns.columns if isinstance(columns, pd.DataFrame)
            else pd.Index([c.name for c in self.series])
        )
        self.rows = len(outcome)
        self.members = [engine_array(column) for column in self.series]
        self.values = engine_array(outcome)
        self.weights = None if weight is None else engine_array(weight)
        self.less = None if subtract is None else engine_array(subtract)
        self.averaged = [engine_array(extra) for extra in extras]
        self.overall = overall
        # Positions of the columns: the members, then the whole outcome.
        self.every = list(range(len(self.members) + (1 if overall else 0)))

    def shifts(self) -> np.ndarray:
        return _shifts(
            lambda start, stop: _engine.moment_shifts(
                self.members, self.rows, start, stop, self.values, self.weights, self.less,
                self.overall,
            ),
            self.rows,
        )

    def sums(self, chosen: Sequence[int], shift: np.ndarray, with_extras: bool = False) -> dict:
        """The columns ``chosen`` summed around ``shift`` in parts, the parts added in row
        order."""
        picked = [self.members[j] for j in chosen if j < len(self.members)]
        whole = self.overall and len(self.members) in chosen
        plus = self.averaged if with_extras else []
        results = run_parts(
            lambda start, stop: _engine.moment_sums(
                picked, self.rows, start, stop, self.values, shift, self.weights, self.less,
                plus, whole,
            ),
            self.rows,
        )
        return add_parts(results, _MOMENT_SUMS + (_EXTRA_SUMS if with_extras else ()))

    def moments(self, first: dict, shift: np.ndarray) -> Tuple[pd.DataFrame, Optional[pd.Series]]:
        """The table (and the whole outcome's moments) of ``group_moments`` from the sums
        of every column around its shift, with extras."""
        mean, m2 = _spread(first, shift, self.sums)
        _infinite_totals(first, mean, m2, len(self.members), self.sums)
        count = first["count"]
        n = len(self.members)
        data = {
            "count": count[:n].astype(np.int64),
            "total": np.where(count[:n] > 0, first["total"][:n], np.nan),
            "mean": mean[:n],
            "m2": m2[:n],
        }
        for e in range(len(self.averaged)):
            data[f"extra_{e}"] = np.where(
                first["extra_count"][e] > 0, first["extra_sum"][e], np.nan
            )
        table = pd.DataFrame(data, index=self.index)
        whole = None
        if self.overall:
            whole_count = count[n]
            whole = pd.Series(
                {
                    "count": whole_count,
                    "total": first["total"][n] if whole_count > 0 else np.nan,
                    "mean": mean[n],
                    "m2": m2[n],
                }
            )
        return table, whole


def group_moments(
    columns,
    outcome: pd.Series,
    weight: Optional[pd.Series] = None,
    subtract: Optional[pd.Series] = None,
    extras: Tuple[pd.Series, ...] = (),
    overall: bool = False,
) -> Tuple[pd.DataFrame, Optional[pd.Series]]:
    """One pass over the rows (``columns``: a frame, or a list of Series of one length,
    as for ``group_tally``). With p = membership * weight and y = outcome (or
    outcome - subtract, formed inside the pass), per membership column:

    - ``count``: rows where p is present
    - ``total``: sum of p (NaN when no row is present)
    - ``mean``: sum of p * y over total, terms where p * y is NaN (p = 0 and y infinite, or
      p infinite and y = 0) left out; NaN for a total of 0. With an infinite total, 0 when
      that sum is finite, else NaN (NaN too when no term is left)
    - ``m2``: sum of p * (y - mean) ** 2, computed stably (exactly 0 for a constant y);
      NaN unless the mean is finite and the total positive, and NaN for an infinite total
      (its pooled form multiplies 0 by infinity)
    - ``extra_0``, ``extra_1``, ...: sum of p * x for each extra column x (NaN when no
      term is present)

    The rows are the columns, in order, labelled as they are. With ``overall``, also the
    same moments of y over every row with membership 1 (the weights alone), as a Series
    with ``count``, ``total``, ``mean`` and ``m2``; with an infinite total its mean is
    computed as above and its m2 is the sum of p * y ** 2 over the same terms (y less a
    mean of 0). Series arguments are taken by position: callers have checked their index.
    """
    call = _MomentsCall(columns, outcome, weight, subtract, extras, overall)
    shift = call.shifts()
    return call.moments(call.sums(call.every, shift, with_extras=True), shift)


class CheckedMoments(NamedTuple):
    """The moments of ``checked_group_moments`` (``table``, the result of
    ``group_moments``) and the scans of its inputs, as ``CheckedTally`` holds them."""

    table: Tuple[pd.DataFrame, Optional[pd.Series]]
    partly_missing: List[bool]
    any_negative: bool
    weight: Optional[dict]
    outcome: Optional[dict]
    label: Optional[dict]


def checked_group_moments(
    columns: List[pd.Series],
    categories: Sequence,
    weight: Optional[pd.Series] = None,
    outcome: Optional[pd.Series] = None,
    label: Optional[pd.Series] = None,
) -> CheckedMoments:
    """``group_moments`` of the outcome with the label (when given) as its one extra
    column and the whole outcome's moments (``overall``), ``scan_groups`` of the columns
    and ``scan_values`` of the outcome, weights and label, all in one pass over
    engine-readable columns."""
    category_ids, distinct = category_codes(categories)
    call = _MomentsCall(columns, outcome, weight, None, () if label is None else (label,), True)
    shift = call.shifts()
    scanned_label = None if label is None else engine_array(label)
    results = run_parts(
        lambda start, stop: _engine.checked_moment_sums(
            call.members, category_ids, distinct, call.rows, start, stop, call.values, shift,
            call.weights, scanned_label, call.averaged, True,
        ),
        call.rows,
    )

    def scan(name: str):
        return any_parts([result[name] for result in results])

    return CheckedMoments(
        table=call.moments(add_parts(results, _MOMENT_SUMS + _EXTRA_SUMS), shift),
        partly_missing=scan("partly_missing"),
        any_negative=scan("any_negative"),
        weight=None if weight is None else scan("weight_scan"),
        outcome=scan("outcome_scan"),
        label=None if label is None else scan("label_scan"),
    )


def _spread(
    first: dict, shift: np.ndarray, again: Callable[[List[int], np.ndarray], dict]
) -> Tuple[np.ndarray, np.ndarray]:
    """Mean and m2 of every column from its sums around its shift (those of a column with
    an infinite total are set apart, see ``_infinite_totals``). A total of 0 gives 0/0.
    A column whose shift lies far from its mean is summed ``again`` around the mean."""
    total, dev, sq = first["total"], first["dev"], first["sq"]
    with np.errstate(all="ignore"):
        mean = shift + dev / total
        spread = np.isfinite(total) & np.isfinite(mean) & (total > 0)
        m2 = np.where(spread, sq - dev * (dev / total), np.nan)
        far = np.flatnonzero(spread & np.isfinite(sq) & ~(sq <= _REFINE * m2))
        if len(far):
            centre = mean[far]
            refined = again(far.tolist(), centre)
            kept = np.isfinite(refined["dev"])
            dev2, sq2, total2 = refined["dev"][kept], refined["sq"][kept], total[far][kept]
            mean[far[kept]] = centre[kept] + dev2 / total2
            m2[far[kept]] = sq2 - dev2 * (dev2 / total2)
    m2[m2 < 0] = 0.0
    return mean, m2


def _infinite_totals(
    first: dict,
    mean: np.ndarray,
    m2: np.ndarray,
    whole: int,
    again: Callable[[List[int], np.ndarray], dict],
) -> None:
    """Mean and m2, in place, of the columns with an infinite total (an infinite weight).
    The products p * y are summed as they are, those that are NaN (an infinite weight
    times a value of exactly 0) left out, and divided by the total: the mean is 0 when
    that sum is finite, else NaN. For the whole outcome (column ``whole``), m2 is then the
    sum of p * y ** 2 over the same rows (y less a mean of 0); for a membership column it
    is NaN, since its pooled form sum(p * y ** 2) - mean * (2 * sum(p * y) - mean * total)
    takes 0 times infinity. A membership column none of whose products p * y is present
    (each row's infinite weight meets a value of exactly 0) has no sum of products, hence
    no mean."""
    total = first["total"]
    chosen = np.flatnonzero(~np.isfinite(total))
    if not len(chosen):
        return
    unshifted = again(chosen.tolist(), np.zeros(len(chosen)))
    is_whole = chosen == whole
    with np.errstate(all="ignore"):
        ratio = unshifted["dev"] / total[chosen]
    mean[chosen] = np.where(is_whole | (unshifted["terms"] > 0), ratio, np.nan)
    m2[chosen] = np.where(is_whole & np.isfinite(mean[chosen]), unshifted["sq"], np.nan)


def stacked_moments(columns, outcome: pd.Series, weight: Optional[pd.Series] = None) -> pd.DataFrame:
    """One pass over the rows (``columns``: a frame, or a list of Series of one length).
    With p = membership * weight and y = outcome, per membership column:

    - ``count``: rows where p is present; ``total``: their sum of p (NaN when none)
    - ``stacked_count``, ``stacked_total``: the number and the sum of p of the rows
      where p > 0
    - ``mean``: sum of p * y over ``stacked_total``, and ``m2``: sum of p * (y - mean) ** 2,
      both over the rows where p > 0 (NaN when there is none, or when one of them is
      counted in the next two columns)
    - ``infinite_weight``: rows where p is infinite; ``unusable_outcome``: rows where
      p > 0 and y is missing or infinite

    The rows are the columns, in order, labelled as they are (repeats kept). Series
    arguments are taken by position: callers have checked their index.
    """
    series = series_list(columns)
    rows = len(outcome)
    members = [engine_array(column) for column in series]
    values = engine_array(outcome)
    weights = None if weight is None else engine_array(weight)

    def sums(chosen: Sequence[int], shift: np.ndarray) -> dict:
        picked = [members[j] for j in chosen]
        results = run_parts(
            lambda start, stop: _engine.stacked_sums(picked, rows, start, stop, values, shift, weights),
            rows,
        )
        return add_parts(results, _STACKED_SUMS)

    # The shift of a column is the outcome of its first row with a positive, finite p
    # and a finite outcome, as for the group moments.
    shift = _shifts(
        lambda start, stop: _engine.moment_shifts(members, rows, start, stop, values, weights),
        rows,
    )
    result = sums(range(len(members)), shift)
    mean, m2 = _stacked_spread(result, shift)
    far = np.flatnonzero(np.isfinite(m2) & np.isfinite(result["sq"]) & ~(result["sq"] <= _REFINE * m2))
    if len(far):
        # The shift lies far from the mean: sum once more around the mean.
        refined = sums(far.tolist(), mean[far])
        mean[far], m2[far] = _stacked_spread(refined, mean[far])

    count = result["count"]
    data = {
        "count": count.astype(np.int64),
        "total": np.where(count > 0, result["total"], np.nan),
        "stacked_count": result["stacked_count"].astype(np.int64),
        "stacked_total": result["stacked_total"],
        "mean": mean,
        "m2": m2,
        "infinite_weight": result["infinite_weight"].astype(np.int64),
        "unusable_outcome": result["unusable_outcome"].astype(np.int64),
    }
    index = columns.columns if isinstance(columns, pd.DataFrame) else pd.Index([c.name for c in series])
    return pd.DataFrame(data, index=index)


def _stacked_spread(sums: dict, shift: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """Mean and m2 of the stacked rows from their sums around ``shift``: NaN for a column
    with no stacked row, with an infinite weight or an unusable outcome among them."""
    total, dev, sq = sums["stacked_total"], sums["dev"], sums["sq"]
    fitted = (
        (sums["stacked_count"] > 0)
        & (sums["infinite_weight"] == 0)
        & (sums["unusable_outcome"] == 0)
        & (total > 0)
    )
    with np.errstate(all="ignore"):
        mean = np.where(fitted, shift + dev / total, np.nan)
        m2 = np.where(fitted, sq - dev * (dev / total), np.nan)
    m2[m2 < 0] = 0.0
    return mean, m2
