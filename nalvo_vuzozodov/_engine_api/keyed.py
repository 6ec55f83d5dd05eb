"""Python side of the keyed engine passes: a key column (a segment, an outcome
category) factorised once into row codes, and the tallies of the membership columns
for every (key, group) pair in one pass over the rows."""
from typing import Any, List, NamedTuple, Optional, Sequence

import numpy as np
import pandas as pd

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.columns import category_codes, engine_array, native_series
from nalvo_vuzozodov._engine_api.parts import add_parts, on_threads, row_parts
from nalvo_vuzozodov._engine_api.tally import CheckedTally


# An object column is first coded by object identity (a column read from a file holds
# one object per distinct text, or a few), a 64-bit integer column by its values; past
# this many distinct words in a part of the rows, pandas codes the column instead.
_MAX_DISTINCT_OBJECTS = 1 << 16

# Rows of one engine call when a table is tallied in parts on several threads, and the
# most parts of one pass: many parts of a large table even out the threads' pace, as long
# as their tables are small (see _parts).
_PART_ROWS = 1 << 17
_MIN_PARTS = 8
_MAX_PARTS = 32

# A part of a keyed pass has at least this many rows per key.
_ROWS_PER_KEY = 256

# Rows of one part when a key column is coded in parts: each part's new words are
# merged in Python, so there are fewer of them; and the first rows, whose words every part
# knows.
_FACTORIZE_PART_ROWS = 1 << 17
_FACTORIZE_MAX_PARTS = 8
_FACTORIZE_SEED_ROWS = 1 << 14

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
    """Codes by the 64-bit words of the values (object identities, or 64-bit integers);
    distinct words of equal value (equal texts held by different objects) then get one
    code. None when there are too many distinct words.

    A long column is coded in parts on threads. The words of its first rows are coded
    first, and every part gives those words the same codes, so that only the rows of
    words first met in a part (or of equal values held by several words) are renumbered
    afterwards."""
    rows = len(values)
    codes = np.empty(rows, dtype=np.int32)
    seed_stop = rows if rows <= _FACTORIZE_PART_ROWS else min(rows, _FACTORIZE_SEED_ROWS)
    first, seed_words, complete = _engine.factorize_words(
        values, 0, seed_stop, codes, _MAX_DISTINCT_OBJECTS
    )
    if not complete:
        return None
    bounds = [
        (seed_stop + start, seed_stop + stop)
        for start, stop in row_parts(
            rows - seed_stop, _FACTORIZE_PART_ROWS, align=2048, max_parts=_FACTORIZE_MAX_PARTS
        )
        if stop > start
    ]
    parts = on_threads(
        lambda start, stop: _engine.factorize_words(
            values, start, stop, codes, _MAX_DISTINCT_OBJECTS, seed_words
        ),
        bounds,
    )
    if not all(complete for _, _, complete in parts):
        return None
    # The words in order of first appearance: the first rows' words, then each part's
    # new words, parts in row order. A word met in several parts (one object) is looked
    # at once.
    words = np.concatenate([seed_words] + [part_words for _, part_words, _ in parts])
    firsts = np.concatenate([first] + [part_first for part_first, _, _ in parts])
    distinct, first_at, which = np.unique(words, return_index=True, return_inverse=True)
    order = np.argsort(first_at, kind="stable")
    uniques = values[firsts[first_at[order]]]
    missing = pd.isna(uniques)
    by_value: dict = {}
    code_of_word = np.empty(len(distinct), dtype=np.int32)
    code_of_word[order] = [
        -1 if is_missing else by_value.setdefault(value, len(by_value))
        for value, is_missing in zip(uniques.tolist(), missing)
    ]
    remap = code_of_word[which.reshape(-1)]
    known = len(seed_words)
    seed_remap = remap[:known]
    new_remaps = np.split(remap[known:], np.cumsum([len(w) for _, w, _ in parts])[:-1])
    renumber = [
        (start, stop, part_remap)
        for (start, stop), part_remap in zip(
            [(0, seed_stop)] + bounds,
            [seed_remap] + [np.concatenate([seed_remap, new]) for new in new_remaps],
        )
        if not np.array_equal(part_remap, np.arange(len(part_remap)))
    ]
    on_threads(lambda start, stop, part_remap: _engine.renumber_codes(codes, start, stop, part_remap), renumber)
    return Codes(codes=codes, keys=list(by_value), any_missing=bool(missing.any()))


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

    return on_threads(part, _parts(rows, keys, keys * len(arrays)))


# The sums of a tally, added over its parts with compensation, and its counts, whole
# numbers that add exactly in any order.
_SUMS = ("total", "favorable", "label")
_COUNTS = ("rows", "count", "favorable_count", "label_count", "infinite")


def _merge(results: List[dict]) -> KeyedTally:
    merged = add_parts(results, _SUMS)
    for name in _COUNTS:
        merged[name] = np.add.reduce([r[name] for r in results])
    count = merged["count"].astype(np.int64)
    return KeyedTally(
        rows=merged["rows"].astype(np.int64),
        count=count,
        total=np.where(count > 0, merged["total"], np.nan),
        favorable=np.where(merged["favorable_count"] > 0, merged["favorable"], np.nan),
        label=np.where(merged["label_count"] > 0, merged["label"], np.nan),
        infinite=merged["infinite"].astype(np.int64),
    )


def _parts(rows: int, keys: int, cells: int) -> List[tuple]:
    # Equal parts, each a whole number of the engine's 2048-row blocks but the last. Each
    # part makes, returns and merges a table of its own: a part has at least
    # _ROWS_PER_KEY rows per key, so that the rows' work outweighs its table's.
    # Large tables come in fewer parts: more than _MIN_PARTS only while the parts'
    # tables together hold at most _MAX_PARTED_CELLS cells.
    if cells > _MAX_PARTED_CELLS:
        return [(0, rows)]
    part_rows = max(_PART_ROWS, _ROWS_PER_KEY * keys)
    parts = min(_MAX_PARTS, max(_MIN_PARTS, _MAX_PARTED_CELLS // max(cells, 1)))
    return row_parts(rows, part_rows, align=2048, max_parts=parts)
