"""Reading of the reference tables (gzip-compressed CSV) with the Arrow CSV reader, which
parses on all cores and converts every number correctly rounded.

Missing values: a table's text columns are missing on pandas' usual missing-value tokens,
or, for the name columns given as ``names``, on an empty cell only (census surnames such as
NAN and NULL are names); number columns are missing on pandas' usual tokens.

A table is read as the interpreter's gzip module reads it, by the cache's own test of a gzip
file (``read_gzip``, which the download check applies too): the Arrow reader parses the
gzip module's stream. So zero bytes after a member are passed over, as gzip passes them
over, and a table that gzip refuses (cut short, a wrong checksum, bytes after its last
member that are neither a member nor zero padding) fails with an error that names the file,
rather than be read short or with rows that gzip would not read."""
import csv
import gzip
import io
from typing import Iterable, Optional, Sequence

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.csv as pa_csv
from pandas._libs.parsers import STR_NA_VALUES

from nalvo_vuzozodov.demographic_estimation._cache import read_cached_table

_NA_TOKENS = sorted(STR_NA_VALUES)


def _header(path) -> list:
    with gzip.open(path, "rt", newline="", encoding="utf-8") as file:
        line = file.readline()
    return next(csv.reader(io.StringIO(line)), [])


def read_reference_csv(
    path,
    text: Sequence[str],
    floats: Sequence[str],
    names: Sequence[str] = (),
    only: Optional[Iterable[str]] = None,
) -> pd.DataFrame:
    """The table at ``path``: ``text`` columns as text, ``floats`` as 64-bit floats, any
    other column as the reader infers it (only the columns in ``only`` when given). Columns
    that the file lacks are left out; the callers' layout checks name them. A file that is
    not a complete gzip file raises an OSError that names it."""

    def read(stream) -> pa.Table:
        # Within the test of the file: a file that is no gzip file at all fails here.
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
        # The whole text is taken from the gzip module first and parsed from memory: the
        # parser's own threads never call back into the interpreter, which a thread still
        # reading when the program ends would leave them waiting on for ever.
        return pa_csv.read_csv(pa.BufferReader(stream.read()), convert_options=options)

    table = read_cached_table(path, read)
    # Converted in this thread: the converter's own threads would make Python objects, and
    # so wait on the interpreter, which a thread still reading when the program ends
    # leaves them waiting on for ever.
    frame = table.to_pandas(use_threads=False)
    for column in names:
        if column in frame.columns:
            values = frame[column].to_numpy(dtype=object)
            frame[column] = np.where(values == "", np.nan, values)
    # Missing text comes as None; the table library's reader gives NaN.
    for column in text:
        if column in frame.columns and table.column(column).null_count:
            frame[column] = frame[column].where(frame[column].notna(), np.nan)
    return frame
