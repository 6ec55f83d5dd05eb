"""Reading of the reference tables (gzip-compressed CSV) with the Arrow CSV reader, which
parses on all cores and converts every number correctly rounded.

Missing values: a table's text columns are missing on pandas' usual missing-value tokens,
or, for the name columns given as ``names``, on an empty cell only (census surnames such as
NAN and NULL are names); number columns are missing on pandas' usual tokens.

A table is read as the interpreter's gzip module reads it, which is what the cache's
download check accepts: the Arrow reader decompresses it itself, and a file that its
decompression stops at (zero bytes after a member, which gzip passes over) is read once
more through the gzip module."""
import csv
import gzip
import io
import zlib
from typing import Iterable, Optional, Sequence

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.csv as pa_csv
from pandas._libs.parsers import STR_NA_VALUES

_NA_TOKENS = sorted(STR_NA_VALUES)


def _header(path) -> list:
    with gzip.open(path, "rt", newline="", encoding="utf-8") as file:
        line = file.readline()
    return next(csv.reader(io.StringIO(line)), [])


def _read_csv(path, options) -> pa.Table:
    try:
        return pa_csv.read_csv(path, convert_options=options)
    except OSError as error:
        # The reader's own decompression: a file that it cannot read through to its end.
        try:
            with gzip.open(path, "rb") as stream:
                return pa_csv.read_csv(stream, convert_options=options)
        except (OSError, EOFError, zlib.error):
            # Unreadable for gzip too: the reader's error, as before.
            raise error from None


def read_reference_csv(
    path,
    text: Sequence[str],
    floats: Sequence[str],
    names: Sequence[str] = (),
    only: Optional[Iterable[str]] = None,
) -> pd.DataFrame:
    """The table at ``path``: ``text`` columns as text, ``floats`` as 64-bit floats, any
    other column as the reader infers it (only the columns in ``only`` when given). Columns
    that the file lacks are left out; the callers' layout checks name them."""
    header = _header(path)
    wanted = header if only is None else [column for column in header if column in set(only)]
    types = {column: pa.string() for column in list(text) + list(names) if column in header}
    types.update({column: pa.float64() for column in floats if column in header})
    options = pa_csv.ConvertOptions(
        include_columns=wanted,
        column_types=types,
        null_values=_NA_TOKENS,
        # Text is missing on the usual tokens; name columns are handled below.
        strings_can_be_null=not names,
    )
    table = _read_csv(path, options)
    frame = table.to_pandas()
    for column in names:
        if column in frame.columns:
            values = frame[column].to_numpy(dtype=object)
            frame[column] = np.where(values == "", np.nan, values)
    # Missing text comes as None; the table library's reader gives NaN.
    for column in text:
        if column in frame.columns and table.column(column).null_count:
            frame[column] = frame[column].where(frame[column].notna(), np.nan)
    return frame
