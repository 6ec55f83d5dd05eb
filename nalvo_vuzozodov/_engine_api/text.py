"""Text columns and the engine: hands text columns to the engine as the object arrays
pandas keeps them in (the engine reads the strings where they are) and turns the results
into pandas objects; and the interpreter's full upper-case mapping and white space as the
engine takes them: every code point whose ``str.upper`` differs from itself, with the
code points it becomes, and every code point that ``str.strip`` removes. Those tables are
built once, on first use, from the running interpreter, so the engine's upper case is
``str.upper`` and its stripping ``str.strip``."""
import functools
from typing import Iterable, List, Sequence, Tuple, Union

import numpy as np
import pandas as pd
from pandas.api.extensions import take
from pandas.api.types import is_bool_dtype, is_float_dtype, is_integer_dtype, is_string_dtype

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.columns import native_series as native  # noqa: F401 (used by the estimators)


_BLOCK = 256

_CODE_POINTS = 0x110000


@functools.lru_cache(maxsize=None)
def upper_case_map():
    """(from, offsets, to): code point from[k] becomes to[offsets[k]:offsets[k + 1]]."""
    sources, offsets, targets = [], [0], []
    for start in range(0, _CODE_POINTS, _BLOCK):
        block = "".join(map(chr, range(start, start + _BLOCK)))
        # str.upper maps each character on its own, so an unchanged block has nothing.
        if block.upper() == block:
            continue
        for character in block:
            upper = character.upper()
            if upper != character:
                sources.append(ord(character))
                targets.extend(map(ord, upper))
                offsets.append(len(targets))
    return (
        np.array(sources, dtype=np.uint32),
        np.array(offsets, dtype=np.int64),
        np.array(targets, dtype=np.uint32),
    )


@functools.lru_cache(maxsize=None)
def white_space():
    """The code points of white space (``str.isspace``), ascending, as uint32."""
    spaces = []
    for start in range(0, _CODE_POINTS, _BLOCK):
        block = "".join(map(chr, range(start, start + _BLOCK)))
        # A block without white space splits into itself alone.
        if block.split() != [block]:
            spaces.extend(c for c in range(start, start + _BLOCK) if chr(c).isspace())
    return np.array(spaces, dtype=np.uint32)


def case_tables():
    """(from, offsets, to, white space): the upper-case mapping and the white space."""
    return (*upper_case_map(), white_space())


def object_values(series: pd.Series) -> np.ndarray:
    """The values of a column as an object array (the column's own array when it is one)."""
    return series.to_numpy(dtype=object)


def missing_flags(series: pd.Series) -> np.ndarray:
    """Where the column holds a missing value, in pandas' sense of missing."""
    return series.isna().to_numpy(dtype=bool)


def zip9_mask(series: pd.Series) -> pd.Series:
    """True where the value is text that fully matches the ZIP+4 pattern."""
    return pd.Series(_engine.zip9_mask(object_values(series)), index=series.index)


def mask_summary(series: pd.Series, valid, examples: int) -> dict:
    """Counts of a column's valid rows (by the mask ``valid``), of its missing values and
    of its invalid rows (present, not valid), with the positions of the first
    ``examples`` invalid rows."""
    return _engine.mask_summary(object_values(series), np.asarray(valid, dtype=bool), examples)


def zip5_summary(series: pd.Series, examples: int) -> dict:
    """Five-digit ZIP check of a column by the text form of each present value (what
    ``str`` gives; whole numbers of an integer column without a decimal part). Also says
    whether the column is a text column: a string dtype, or an object column whose present
    values are all text."""
    dtype = series.dtype
    if is_integer_dtype(dtype) or is_float_dtype(dtype) or is_bool_dtype(dtype):
        values = series.to_numpy()
        if not (isinstance(values.dtype, np.dtype) and values.dtype.kind in "biuf"):
            values = series.to_numpy(dtype=np.float64, na_value=np.nan)
        result = _engine.zip5_numbers(values, is_integer_dtype(dtype), examples)
        result["text"] = False
        return result
    result = _engine.zip5_text(object_values(series), examples)
    if dtype == object:
        result["text"] = result["not_text"] == 0
    else:
        result["text"] = bool(is_string_dtype(dtype))
    return result


def prefix_split(series: pd.Series, mask, chars: int) -> List[Tuple[str, np.ndarray]]:
    """The row positions where ``mask`` is true, grouped by the first ``chars`` characters
    of the value: (prefix, positions) pairs in ascending prefix order, positions in row
    order."""
    mask_array = None if mask is None else np.asarray(mask, dtype=bool)
    keys, offsets, rows = _engine.prefix_split(object_values(series), mask_array, chars)
    return [(key, rows[offsets[k] : offsets[k + 1]]) for k, key in enumerate(keys)]

Keys = Union[pd.Series, Sequence[pd.Series]]


def _key_columns(keys: Keys) -> List[pd.Series]:
    return [keys] if isinstance(keys, pd.Series) else list(keys)


def first_rows(table_keys: Keys, query_keys: Keys) -> np.ndarray:
    """For each query row, the position of the first table row with the same key (one or
    more text columns, compared exactly; missing matches missing), or -1: one table row per
    query row however often the table repeats a key."""
    table = _key_columns(table_keys)
    query = _key_columns(query_keys)
    return _engine.first_row_lookup(
        [object_values(column) for column in table], [object_values(column) for column in query]
    )


def match_forenames(
    names: np.ndarray, table_names: np.ndarray, strategy
) -> Tuple[np.ndarray, np.ndarray]:
    """(positions in ``names``, rows of ``table_names``) of the names that the matching
    strategy finds in the name table, in the order of the names."""
    order, counts, table_row = _engine.match_forenames(
        names, table_names, [strategy], *upper_case_map()
    )
    found = int(counts[0])
    return order[:found], table_row[:found]


def take_rows(values: pd.Series, positions: np.ndarray) -> np.ndarray:
    """The values at ``positions``, missing where the position is -1."""
    return take(values.to_numpy(), positions, allow_fill=True)


def text_heads(series: pd.Series, positions: Iterable[int], chars: int) -> np.ndarray:
    """The first ``chars`` characters of the text at each position (an object array in
    which equal heads share one str)."""
    return _engine.text_heads(
        object_values(series), np.asarray(positions, dtype=np.int64), chars
    )


def objects(series: pd.Series) -> np.ndarray:
    """The values of a column as a contiguous object array."""
    return np.ascontiguousarray(object_values(series))


def check_text(series: pd.Series) -> None:
    """The text accessor's own check of the column's type (AttributeError for a column
    without text). An object column whose first value is a str passes it whatever the
    other values are, so such a column is not scanned."""
    if (
        isinstance(series, pd.Series)
        and series.dtype == object
        and len(series)
        and isinstance(series.iat[0], str)
    ):
        return
    series.str


def upper(series: pd.Series) -> pd.Series:
    """``series.str.upper()`` by the interpreter's own mapping: missing values kept, other
    values NaN; a value already in upper case is kept as the same object."""
    check_text(series)
    values = _engine.text_upper(objects(series), *upper_case_map())
    return pd.Series(values, index=series.index, name=series.name)


def fill_empty(series: pd.Series) -> pd.Series:
    """The column with its missing values replaced by empty text (the column itself when
    it has none)."""
    filled = _engine.text_fill(objects(series))
    if filled is None:
        return series
    return pd.Series(filled, index=series.index, name=series.name)


def strip_text(series: pd.Series) -> pd.Series:
    """``series.str.strip()``: white space removed at both ends of each str, missing
    values kept, other values NaN."""
    series.str  # the text accessor's own check of the column's type
    stripped = _engine.text_strip(objects(series), white_space())
    return pd.Series(stripped, index=series.index, name=series.name)
