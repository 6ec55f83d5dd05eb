"""The race estimate's engine passes: thin wrappers that hand columns, with the
interpreter's upper-case mapping and white space, to the engine and return NumPy arrays;
passes over many people run in parts on the shared threads."""
import re
from typing import List, Sequence, Tuple

import numpy as np
import pandas as pd

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.parts import on_threads, row_parts
from nalvo_vuzozodov._engine_api.text import case_tables, first_rows, native, objects


# People per engine call when a pass over many people is split over threads.
_PART_ROWS = 1 << 17


def clean_surnames(series: pd.Series) -> np.ndarray:
    """The cleaned surnames of a column (object array): missing values become empty text,
    values that are not text NaN, text is upper-cased as ``str.upper`` does, stripped,
    reduced to A-Z, blanks and hyphens and freed of one trailing suffix."""
    return _engine.surname_clean(
        objects(series), *case_tables(), _clean_in_python
    )


def _clean_in_python(name: str) -> str:
    """The cleaning by the interpreter's own text operations, for the rare str that the
    engine cannot read (one holding lone surrogates)."""
    name = re.sub(r"[^A-Z \-]", "", name.upper().strip())
    return re.sub(r"\s+(I|II|III|IV|V|SR|JR|MD|DDS|PHD)$", "", name)


def match_raw_surnames(names: pd.Series, table_keys: pd.Index, usable: np.ndarray):
    """Cleans the surnames as they come (as the cleanup does) and matches them in one
    pass: (group per name: 0 exact, 1-4 attempt, 5 none; table row or -1). The cleaned
    texts never become objects: a matched name equals the key of its table row."""
    matcher = _engine.SurnameMatcher(
        np.ascontiguousarray(np.asarray(table_keys, dtype=object)), np.asarray(usable, dtype=np.uint8),
        *case_tables(),
    )
    values = objects(names)
    groups = np.empty(len(values), dtype=np.uint8)
    rows = np.empty(len(values), dtype=np.int64)
    run_parts(
        lambda start, stop: matcher.match(values[start:stop], groups[start:stop], rows[start:stop], _clean_in_python),
        len(values),
    )
    return groups, rows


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
        np.ascontiguousarray(native(frame[column]).to_numpy(dtype=np.float64, na_value=np.nan))
        for column in columns
    ]


def table_rows(table_keys: List[pd.Series], query_keys: List[pd.Series], subset: np.ndarray) -> np.ndarray:
    """For each query row the row (of the whole table) of the first subset row with the same
    key, or -1."""
    found = first_rows(table_keys, query_keys)
    return take_or(subset, found, -1)


def take_or(values: np.ndarray, positions: np.ndarray, fill):
    """The values at ``positions``, ``fill`` where the position is -1."""
    if values.dtype == object and len(values):
        # One take, then the fill put in place (the fill object itself: None stays None).
        positions = np.asarray(positions, dtype=np.intp)
        result = values.take(np.maximum(positions, 0))
        missing = positions < 0
        if missing.any():
            result[missing] = fill
        return result
    if not len(values):
        return np.full(len(positions), fill, dtype=np.result_type(values.dtype, np.asarray(fill).dtype))
    return np.where(positions >= 0, values[np.maximum(positions, 0)], fill)


def usable_rows(table: List[np.ndarray], rows: np.ndarray) -> np.ndarray:
    return _engine.usable_rows(table, rows)


def bisg_products(surname: List[np.ndarray], surname_row, geography: List[np.ndarray], geography_row):
    """(7, people) array: DENOM, then the six probabilities; made in parts on threads."""
    surname_row = np.ascontiguousarray(surname_row, dtype=np.int64)
    geography_row = np.ascontiguousarray(geography_row, dtype=np.int64)
    if len(geography_row) != len(surname_row):
        raise ValueError("geography_row differs in length from the people")
    block = np.empty((7, len(surname_row)), dtype=np.float64)

    def part(start, stop):
        _engine.bisg_products_into(
            surname, surname_row[start:stop], geography, geography_row[start:stop],
            [block[k, start:stop] for k in range(7)],
        )

    run_parts(part, len(surname_row))
    return block


def geo_matcher(table: List[pd.Series], table_level, proportions):
    return _engine.GeoMatcher([objects(c) for c in table], table_level, proportions)


def choose_in_parts(matcher, people: List[pd.Series] = None, geoids=None):
    """Per person the level and table row (``GeoMatcher``) and the people per level, from
    five key columns or from (GEOID column, shapes)."""
    if geoids is None:
        columns = [objects(column) for column in people]
        rows = len(columns[0])
    else:
        values = objects(geoids[0])
        shapes = np.ascontiguousarray(geoids[1], dtype=np.uint8)
        rows = len(values)
    level = np.empty(rows, dtype=np.uint8)
    row = np.empty(rows, dtype=np.int64)

    def part(start, stop):
        if geoids is None:
            return matcher.choose([c[start:stop] for c in columns], level[start:stop], row[start:stop])
        return matcher.choose_by_geoid(values[start:stop], shapes[start:stop], level[start:stop], row[start:stop])

    counts = np.sum(run_parts(part, rows), axis=0)
    return level, row, counts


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


def run_parts(function, rows: int) -> list:
    """``function(start, stop)`` for each part of the people, on the shared threads when
    there are several parts; the results in part order."""
    return on_threads(function, row_parts(rows, _PART_ROWS))
