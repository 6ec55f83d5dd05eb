"""Python side of the keyed engine passes: a key column (a segment, an outcome
category) factorised once into row codes, and the tallies of the membership columns
for every (key, group) pair in one pass over the rows."""
from typing import Any, List, NamedTuple, Optional, Sequence

import numpy as np
import pandas as pd

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.columns import category_codes, engine_array, native_series
from nalvo_vuzozodov._engine_api.parts import on_threads, row_parts, sum_parts
from nalvo_vuzozodov._engine_api.tally import CheckedTally


# An object column is first coded by object identity (a column read from a file holds
# one object per distinct text, or a few), a 64-bit integer column by its values; past
# this many distinct words in a part of the rows, pandas codes the column instead.
_MAX_DISTINCT_OBJECTS = 1 << 16

# Rows of one engine call when a large table is tallied in parts on several threads.
_PART_ROWS = 1 << 19

# Tallies with more cells than this are made in one part: the parts' partial tables
# would cost more memory than the threads save time.
_MAX_PARTED_CELLS = 1 << 16


class Codes(NamedTuple):
    """Row codes 0 .. len(keys) - 1 in order of first appearance (-1 for a missing
    value), the distinct values (``keys``), and whether some value is missing."""

    codes: np.ndarray
    keys: List[Any]
    any_missing: bool


def factorize(column: pd.Series) -> Codes:
    """The codes of a column's values, compared by equality (1, 1.0 and True are one
    value); None, NaN, NA and NaT are missing. Raises TypeError on an unhashable value."""
    column = native_series(column)  # pandas codes native byte order only
    dtype = column.dtype
    if dtype == object or (isinstance(dtype, np.dtype) and dtype.kind in "iu" and dtype.itemsize == 8):
        coded = _factorize_words(column.to_numpy(copy=False))
        if coded is not None:
            return coded
    codes, uniques = pd.factorize(column, use_na_sentinel=True)
    return Codes(codes=codes, keys=pd.Index(uniques).tolist(), any_missing=bool((codes < 0).any()))


def _factorize_words(values: np.ndarray) -> Optional[Codes]:
    """Codes by the 64-bit words of the values (object identities, or 64-bit integers),
    made in parts on threads; distinct words of equal value (equal texts held by
    different objects) then get one code. None when there are too many distinct words."""
    codes = np.empty(len(values), dtype=np.int32)
    bounds = _parts(len(values), 0)
    parts = on_threads(
        lambda start, stop: _engine.factorize_words(values, start, stop, codes, _MAX_DISTINCT_OBJECTS),
        bounds,
    )
    if not all(complete for _, complete in parts):
        return None
    firsts = [first for first, _ in parts]
    uniques = values[np.concatenate(firsts)]
    missing = pd.isna(uniques)
    # Each part's words in order of first appearance, parts in row order: the first
    # occurrence of each value is its first appearance in the whole column.
    by_value: dict = {}
    remap = np.empty(len(uniques), dtype=np.int32)
    for position, (value, is_missing) in enumerate(zip(uniques.tolist(), missing)):
        remap[position] = -1 if is_missing else by_value.setdefault(value, len(by_value))
    local_to_global = np.split(remap, np.cumsum([len(first) for first in firsts])[:-1])
    renumber = [
        (start, stop, part_remap)
        for (start, stop), part_remap in zip(bounds, local_to_global)
        if not np.array_equal(part_remap, np.arange(len(part_remap)))
    ]
    on_threads(lambda start, stop, part_remap: _renumber(codes, start, stop, part_remap), renumber)
    return Codes(codes=codes, keys=list(by_value), any_missing=bool(missing.any()))


def _renumber(codes: np.ndarray, start: int, stop: int, remap: np.ndarray) -> None:
    codes[start:stop] = remap[codes[start:stop]]


class KeyedTally(NamedTuple):
    """Per key (first axis) and membership column (second axis), over the rows where
    p = membership * weight is present: ``count`` of them, ``total`` sum of p (NaN when
    no row is present), ``favorable`` sum of p * outcome and ``label`` sum of p * label
    (NaN when no term is present), and ``infinite``, the rows where p is infinite;
    ``rows``, the number of rows of each key."""

    rows: np.ndarray
    count: np.ndarray
    total: np.ndarray
    favorable: np.ndarray
    label: np.ndarray
    infinite: np.ndarray


def keyed_tally(
    columns: List[pd.Series],
    codes: np.ndarray,
    keys: int,
    weight: Optional[pd.Series] = None,
    outcome: Optional[pd.Series] = None,
    label: Optional[pd.Series] = None,
) -> KeyedTally:
    """One pass over the rows for every (key, column) pair. Series are taken by
    position: callers have checked their index. A large table is tallied in parts of
    fixed size on a pool of threads (the engine releases the GIL), and the parts are
    added in row order, so the result does not depend on the number of threads."""
    results = _run_parts(_engine.keyed_tally, [], columns, codes, keys, weight, outcome, label)
    return _merge(results)


def checked_keyed_tally(
    columns: List[pd.Series],
    categories: Sequence,
    codes: np.ndarray,
    keys: int,
    weight: Optional[pd.Series] = None,
    outcome: Optional[pd.Series] = None,
    label: Optional[pd.Series] = None,
) -> CheckedTally:
    """``keyed_tally`` (as the ``table``), ``scan_groups`` of the columns (each in its
    category) and ``scan_values`` of the weights, outcome and label, all in one pass."""
    category_ids, distinct = category_codes(categories)
    results = _run_parts(
        _engine.checked_keyed_tally, [category_ids, distinct], columns, codes, keys,
        weight, outcome, label,
    )

    def scan(name: str) -> dict:
        return {flag: any(r[name][flag] for r in results) for flag in results[0][name]}

    return CheckedTally(
        table=_merge(results),
        partly_missing=[any(flags) for flags in zip(*(r["partly_missing"] for r in results))],
        any_negative=any(r["any_negative"] for r in results),
        weight=None if weight is None else scan("weight_scan"),
        outcome=None if outcome is None else scan("outcome_scan"),
        label=None if label is None else scan("label_scan"),
    )


def _run_parts(kernel, leading, columns, codes, keys, weight, outcome, label) -> List[dict]:
    rows = len(codes)
    arrays = [engine_array(column) for column in columns]
    extra = [None if series is None else engine_array(series) for series in (weight, outcome, label)]

    def part(start: int, stop: int) -> dict:
        return kernel(arrays, *leading, codes, keys, rows, start, stop, *extra)

    return on_threads(part, _parts(rows, keys * len(arrays)))


def _merge(results: List[dict]) -> KeyedTally:
    merged = {
        name: sum_parts([r[name] for r in results])
        for name in ("rows", "count", "total", "favorable", "favorable_count", "label",
                     "label_count", "infinite")
    }
    count = merged["count"].astype(np.int64)
    return KeyedTally(
        rows=merged["rows"].astype(np.int64),
        count=count,
        total=np.where(count > 0, merged["total"], np.nan),
        favorable=np.where(merged["favorable_count"] > 0, merged["favorable"], np.nan),
        label=np.where(merged["label_count"] > 0, merged["label"], np.nan),
        infinite=merged["infinite"].astype(np.int64),
    )


def _parts(rows: int, cells: int) -> List[tuple]:
    # Equal parts, each a whole number of the engine's 2048-row blocks but the last.
    if cells > _MAX_PARTED_CELLS:
        return [(0, rows)]
    return row_parts(rows, _PART_ROWS, align=2048)
