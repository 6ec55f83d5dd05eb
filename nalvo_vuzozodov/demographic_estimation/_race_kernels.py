"""Python side of the engine's race-estimation kernels: the interpreter's upper-case
mapping and white space, taken from the interpreter itself when this module is imported,
and thin wrappers that hand columns to the engine and return NumPy arrays."""
import re
from typing import List, Sequence, Tuple

import numpy as np
import pandas as pd

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov import _text_kernels

_LAST_CODE_POINT = 0x110000
_BLOCK = 256


def _case_table():
    """Every code point whose upper case (``str.upper``) differs from itself, with that
    upper case as code points, and every code point that ``str.strip`` removes (white
    space in the sense of ``str.isspace``)."""
    keys: List[int] = []
    offsets: List[int] = [0]
    values: List[int] = []
    spaces: List[int] = []
    for start in range(0, _LAST_CODE_POINT, _BLOCK):
        block = "".join(map(chr, range(start, start + _BLOCK)))
        if block.upper() != block:
            for code_point in range(start, start + _BLOCK):
                character = chr(code_point)
                upper = character.upper()
                if upper != character:
                    keys.append(code_point)
                    values.extend(map(ord, upper))
                    offsets.append(len(values))
        if block.split() != [block]:
            spaces.extend(
                code_point for code_point in range(start, start + _BLOCK) if chr(code_point).isspace()
            )
    return (
        np.array(keys, dtype=np.uint32),
        np.array(offsets, dtype=np.int64),
        np.array(values, dtype=np.uint32),
        np.array(spaces, dtype=np.uint32),
    )


CASE_KEYS, CASE_OFFSETS, CASE_VALUES, SPACES = _case_table()


def objects(series: pd.Series) -> np.ndarray:
    """The values of a column as a contiguous object array."""
    return np.ascontiguousarray(_text_kernels.object_values(series))


def clean_surnames(series: pd.Series) -> np.ndarray:
    """The cleaned surnames of a column (object array): missing values become empty text,
    values that are not text NaN, text is upper-cased as ``str.upper`` does, stripped,
    reduced to A-Z, blanks and hyphens and freed of one trailing suffix."""
    return _engine.surname_clean(
        objects(series), CASE_KEYS, CASE_OFFSETS, CASE_VALUES, SPACES, _clean_in_python
    )


def _clean_in_python(name: str) -> str:
    """The cleaning by the interpreter's own text operations, for the rare str that the
    engine cannot read (one holding lone surrogates)."""
    name = re.sub(r"[^A-Z \-]", "", name.upper().strip())
    return re.sub(r"\s+(I|II|III|IV|V|SR|JR|MD|DDS|PHD)$", "", name)


def upper(series: pd.Series) -> pd.Series:
    """``series.str.upper()`` by the interpreter's own mapping: missing values kept, other
    values NaN; a value already in upper case is kept as the same object."""
    series.str  # the text accessor's own check of the column's type
    values = _engine.text_upper(objects(series), CASE_KEYS, CASE_OFFSETS, CASE_VALUES)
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
    stripped = _engine.text_strip(objects(series), SPACES)
    return pd.Series(stripped, index=series.index, name=series.name)


def match_surnames(names: pd.Series, table_keys: pd.Index, usable: np.ndarray):
    """(group per name: 0 exact, 1-4 attempt, 5 none; table row or -1; the form that
    matched or None; rows per group)."""
    keys = np.ascontiguousarray(np.asarray(table_keys, dtype=object))
    return _engine.surname_match(objects(names), keys, np.asarray(usable, dtype=np.uint8))


def geoid_shapes(series: pd.Series) -> Tuple[np.ndarray, np.ndarray, int]:
    """(shape per GEOID, 0 to 4 or 5 for invalid; rows per shape; values not text)."""
    return _engine.geoid_classes(objects(series))


def geoid_parts(series: pd.Series, shapes: np.ndarray) -> List[np.ndarray]:
    """STATE, COUNTY, TRACT, BLKGRP and ZCTA5 of the GEOIDs of a valid shape."""
    return _engine.geoid_parts(objects(series), np.asarray(shapes, dtype=np.uint8))


def float_columns(frame: pd.DataFrame, columns: Sequence[str]) -> List[np.ndarray]:
    return [
        np.ascontiguousarray(_text_kernels.native(frame[column]).to_numpy(dtype=np.float64, na_value=np.nan))
        for column in columns
    ]


def table_rows(table_keys: List[pd.Series], query_keys: List[pd.Series], subset: np.ndarray) -> np.ndarray:
    """For each query row the row (of the whole table) of the first subset row with the same
    key, or -1."""
    found = _text_kernels.first_rows(table_keys, query_keys)
    return take_or(subset, found, -1)


def take_or(values: np.ndarray, positions: np.ndarray, fill):
    """The values at ``positions``, ``fill`` where the position is -1."""
    if not len(values):
        return np.full(len(positions), fill, dtype=np.result_type(values.dtype, np.asarray(fill).dtype))
    return np.where(positions >= 0, values[np.maximum(positions, 0)], fill)


def geo_choose(people: List[pd.Series], table: List[pd.Series], table_level, proportions):
    return _engine.geo_choose(
        [objects(c) for c in people], [objects(c) for c in table], table_level, proportions
    )


def geo_choose_by_geoid(geoids: pd.Series, shapes: np.ndarray, table: List[pd.Series], table_level, proportions):
    return _engine.geo_choose_by_geoid(
        objects(geoids), np.asarray(shapes, dtype=np.uint8), [objects(c) for c in table], table_level,
        proportions,
    )


def usable_rows(table: List[np.ndarray], rows: np.ndarray) -> np.ndarray:
    return _engine.usable_rows(table, rows)


def bisg_products(surname: List[np.ndarray], surname_row, geography: List[np.ndarray], geography_row):
    return _engine.bisg_products(surname, surname_row, geography, geography_row)


def bucket_ranks(codes: np.ndarray, buckets: int) -> np.ndarray:
    return _engine.bucket_ranks(np.asarray(codes, dtype=np.uint8), buckets)


def pattern_shapes(series: pd.Series, patterns: Sequence[str]) -> np.ndarray:
    """The shape of each text by patterns of the caller's own: the first that matches from
    the start (5 when none does)."""
    compiled = [re.compile(pattern) for pattern in patterns]
    shapes = np.full(len(series), len(compiled), dtype=np.uint8)
    for row, value in enumerate(objects(series)):
        if not isinstance(value, str):
            raise ValueError("GEOIDs must be text: %r is not." % (value,))
        for shape, pattern in enumerate(compiled):
            if pattern.match(value):
                shapes[row] = shape
                break
    return shapes
