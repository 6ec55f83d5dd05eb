"""Columns as the engine reads them: the stored arrays of pandas columns (never a copy
for plain NumPy numeric and boolean columns; one converted copy for nullable, object and
other-byte-order columns), the category codes of membership columns, and the scans of
group and value columns that the checks ask (in parts of rows on the shared threads for a
large table, see ``parts``)."""
from typing import List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd
from pandas.api.types import is_complex_dtype, is_numeric_dtype

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api import parts as _parts
from nalvo_vuzozodov._engine_api.parts import (
    BLOCK_ROWS,
    any_parts,
    on_threads,
    pass_parts,
    row_parts,
    run_parts,
)


def engine_ready(dtype) -> bool:
    """Whether the engine can read a column of this dtype (every real numeric or boolean
    dtype, nullable ones included, which cross as a float64 copy)."""
    return is_numeric_dtype(dtype) and not is_complex_dtype(dtype)

_STORED_KINDS = {"f": (4, 8), "i": (1, 2, 4, 8), "u": (1, 2, 4, 8), "b": (1,)}


def engine_array(values) -> np.ndarray:
    """A column as the engine reads it: the stored array itself (never a copy) when it is
    a plain NumPy float, integer or boolean array in the machine's byte order, and one
    converted copy of it when its bytes are in the other order; otherwise (nullable,
    object) a float64 copy in which pandas' missing values become NaN."""
    if isinstance(values, (pd.Series, pd.Index)):
        if is_stored(values):
            return _native(values.to_numpy(copy=False))
        return values.to_numpy(dtype=np.float64, na_value=np.nan)
    array = np.asarray(values)
    return _native(array) if is_stored(array) else array.astype(np.float64)


def _native(array: np.ndarray) -> np.ndarray:
    """The array itself in the machine's byte order, else a copy converted to it (the
    engine refuses the other order: a big-endian column read as is gives wrong values)."""
    if array.dtype.isnative:
        return array
    return array.astype(array.dtype.newbyteorder("="))


def is_stored(values) -> bool:
    """Whether the engine reads this column's values as they are stored: a plain NumPy
    float, integer or boolean column (one in the other byte order is swapped into a
    native copy on the way, see ``engine_array``)."""
    dtype = values.dtype
    return isinstance(dtype, np.dtype) and dtype.itemsize in _STORED_KINDS.get(dtype.kind, ())

# Object columns of these kinds hold numbers (or missing values) only.
_NUMBER_KINDS = {"integer", "floating", "mixed-integer-float", "boolean"}


def native_series(column):
    """A Series in the machine's byte order: itself, or one converted copy on the same
    index when its NumPy dtype is in the other order (the engine, like pandas' hashing
    and take, reads native byte order only); anything else as it is."""
    if isinstance(column, pd.Series) and isinstance(column.dtype, np.dtype) and not column.dtype.isnative:
        return column.astype(column.dtype.newbyteorder("="))
    return column


def engine_series(column):
    """An outcome-like Series as the engine reads it, converted once for the whole call:
    a nullable column, or an object column of numbers, becomes a float64 Series on the
    same index (pandas' missing values become NaN), and a column in the other byte order
    a native one; any other column is returned as it is (a stored array is read in
    place, a column of text is left to the checks)."""
    column = native_series(column)
    if not isinstance(column, pd.Series) or is_stored(column):
        return column
    dtype = column.dtype
    convert = engine_ready(dtype) or (
        dtype == object and pd.api.types.infer_dtype(column, skipna=True) in _NUMBER_KINDS
    )
    if not convert:
        return column
    values = None
    if dtype == object:
        try:
            # Straight from the objects: no copy of the object array on the way.
            values = np.asarray(column.to_numpy(), dtype=np.float64)
        except (TypeError, ValueError):
            pass  # None or pd.NA among the numbers
    if values is None:
        values = column.to_numpy(dtype=np.float64, na_value=np.nan)
    return pd.Series(values, index=column.index, name=column.name)


def category_codes(categories: Sequence) -> Tuple[List[int], int]:
    """The code of each category (0, 1, ... in order of first appearance) and how many
    distinct categories there are: the form in which the engine's group scans take the
    category of each membership column."""
    codes: dict = {}
    ids = [codes.setdefault(category, len(codes)) for category in categories]
    return ids, len(codes)


def column_positions(frame: pd.DataFrame, labels) -> List[int]:
    """Positions of the columns that selecting ``labels`` from the frame gives, in order:
    a label listed twice gives its column twice, a label the frame holds twice gives all
    of its columns. Nothing is copied. An unknown label raises KeyError."""
    columns = frame.columns
    missing = [label for label in labels if label not in columns]
    if missing:
        raise KeyError(f"{missing} not in index")
    positions = []
    for label in labels:
        location = columns.get_loc(label)
        if isinstance(location, (int, np.integer)):
            positions.append(int(location))
        elif isinstance(location, slice):
            positions.extend(range(len(columns))[location])
        else:
            positions.extend(np.flatnonzero(location).tolist())
    return positions


def select_columns(frame: pd.DataFrame, labels) -> List[pd.Series]:
    """The columns named by ``labels`` as Series views (see ``column_positions``)."""
    return [frame.iloc[:, j] for j in column_positions(frame, labels)]


def series_list(columns) -> List[pd.Series]:
    if isinstance(columns, pd.DataFrame):
        return [columns.iloc[:, j] for j in range(columns.shape[1])]
    return list(columns)


def scan_groups(columns, categories: Optional[Sequence] = None) -> Tuple[List[bool], bool]:
    """One pass over group columns (a frame, or a list of Series of one length), each
    with its category (all in one category when none are given). Returns, per distinct
    category in order of first appearance, whether some row is missing in some but not
    all of that category's columns; and whether some value is below 0.0 (missing values
    are not). Columns of types the engine cannot read are looked at with pandas, and
    the second answer is then None."""
    columns = series_list(columns)
    if categories is None:
        categories = [0] * len(columns)
    category_ids, distinct = category_codes(categories)
    if not columns:
        return [False] * distinct, False
    if all(engine_ready(column.dtype) for column in columns):
        arrays = [engine_array(column) for column in columns]
        rows = len(columns[0])
        parts = run_parts(
            lambda start, stop: _engine.scan_groups(arrays, category_ids, distinct, rows, start, stop),
            rows,
        )
        return (
            any_parts([part["partly_missing"] for part in parts]),
            any_parts([part["any_negative"] for part in parts]),
        )
    partly = []
    for code in range(distinct):
        members = [c for c, cid in zip(columns, category_ids) if cid == code]
        missing = np.column_stack([c.isna().to_numpy() for c in members])
        partly.append(bool((missing.all(axis=1) != missing.any(axis=1)).any()))
    # Some column holds no real numbers (text, or complex values, which compared with 0
    # would only warn): the numeric-type rule refuses it before this answer is read.
    return partly, None


def any_negative(columns) -> bool:
    """Whether some value of the numeric columns is below 0.0 (missing values are not)."""
    return bool(scan_groups(columns)[1])


def scan_values(column: pd.Series) -> dict:
    """One pass over a column: ``any_missing``, ``any_not_binary`` (some value is neither
    0 nor 1; True and False count as 1 and 0) and ``any_negative``. A column the engine
    cannot read is looked at with pandas (``any_negative`` is then None)."""
    if engine_ready(column.dtype):
        values = engine_array(column)
        return any_parts(
            run_parts(lambda start, stop: _engine.scan_values(values, start, stop), len(values))
        )
    return {
        "any_missing": bool(column.isna().any()),
        "any_not_binary": not bool(column.isin([0, 1, 0.0, 1.0, True, False]).all()),
        "any_negative": None,
    }


def any_missing(column: pd.Series) -> bool:
    return scan_values(column)["any_missing"]


def any_missing_difference(outcome: pd.Series, subtract: pd.Series) -> bool:
    """Whether some outcome - subtract is missing (inf - inf, for instance), by position."""
    a, b = engine_array(outcome), engine_array(subtract)
    return any_parts(
        run_parts(lambda start, stop: _engine.any_missing_difference(a, b, start, stop), len(a))
    )


def index_is_unique(index: pd.Index) -> bool:
    """``index.is_unique``, answered by the engine for integer and date-time indexes
    (pandas would build, and keep, a hash table of every label); other indexes ask
    pandas."""
    if isinstance(index, pd.RangeIndex):
        return True
    if isinstance(index, (pd.DatetimeIndex, pd.TimedeltaIndex, pd.PeriodIndex)):
        values = index.asi8
    elif isinstance(index.dtype, np.dtype) and index.dtype.kind in "iu" and not isinstance(
        index, pd.MultiIndex
    ):
        values = index.to_numpy(copy=False)
        if values.dtype.kind == "u" and values.dtype.itemsize == 8:
            # Same bits, same distinctness.
            values = np.ascontiguousarray(values, dtype=np.uint64).view(np.int64)
    else:
        return index.is_unique
    return _all_distinct(np.ascontiguousarray(values, dtype=np.int64))


# At most this many parts mark a dense index, each in a bitmap of its own (span / 8
# bytes), and only as many as hold at most one byte per row together.
_MARKING_PARTS = 8


def _all_distinct(values: np.ndarray) -> bool:
    """The engine's all_distinct, with a long column read in parts of rows on the shared
    pool: each part's range and order, then, for a dense range, each part's values
    marked in a bitmap of its own (a value repeated within a part shows there), then the
    bitmaps checked for a bit that two of them mark, in parts of words. Sparse ranges
    take the engine's single pass."""
    rows = len(values)
    if len(pass_parts(rows)) == 1:
        return bool(_engine.all_distinct(values))
    parts = run_parts(lambda start, stop: _engine.key_range(values, start, stop), rows)
    low = min(part[0] for part in parts)
    high = max(part[1] for part in parts)
    joins = list(zip(parts, parts[1:]))
    if (all(part[4] for part in parts) and all(a[3] < b[2] for a, b in joins)) or (
        all(part[5] for part in parts) and all(a[3] > b[2] for a, b in joins)
    ):
        return True
    span = high - low  # Python integers: no wrap-around
    if span < rows - 1:
        return False  # fewer possible values than rows
    words = span // 64 + 1
    most = min(_MARKING_PARTS, rows // (8 * words))
    if most < 2:
        # A sparse range (hashed or stepped keys), or a bitmap too large to hold per part.
        return bool(_engine.all_distinct(values))
    marking = row_parts(rows, _parts.PART_ROWS, align=BLOCK_ROWS, max_parts=most)
    # Zeroed here, in one thread: pages first touched by several threads at once wait
    # for one another.
    bitmaps = np.empty(words * len(marking), dtype=np.uint64)
    bitmaps.fill(0)
    bitmaps = np.split(bitmaps, len(marking))

    def mark(bitmap: np.ndarray, start: int, stop: int) -> bool:
        return _engine.mark_distinct(values, start, stop, low, bitmap)

    if not all(on_threads(mark, [(b, start, stop) for b, (start, stop) in zip(bitmaps, marking)])):
        return False
    return all(
        on_threads(
            lambda start, stop: _engine.disjoint_bitmaps(bitmaps, start, stop),
            row_parts(words, max(1, _parts.PART_ROWS // 8), max_parts=_MARKING_PARTS),
        )
    )


def indexes_equal(left: pd.Index, right: pd.Index) -> bool:
    """``left.equals(right)``; two long plain int64 indexes (row labels read apart) are
    compared in parts of rows on the shared pool."""
    if left is right:
        return True
    plain = (
        type(left) is pd.Index and type(right) is pd.Index
        and left.dtype == np.int64 and right.dtype == np.int64 and len(left) == len(right)
    )
    if not plain or len(pass_parts(len(left))) == 1:
        return left.equals(right)
    a = np.ascontiguousarray(left.to_numpy(copy=False))
    b = np.ascontiguousarray(right.to_numpy(copy=False))
    return all(run_parts(lambda start, stop: _engine.equal_keys(a, b, start, stop), len(a)))
