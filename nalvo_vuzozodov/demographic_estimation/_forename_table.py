"""Reading of the name tables: only an empty cell is a missing name, so real names that
read like missing-value tokens (NAN, NULL, NA, None, ...) keep their rows; the numeric
columns keep pandas' usual missing-value tokens."""
import pandas as pd
from pandas._libs.parsers import STR_NA_VALUES

from nalvo_vuzozodov.demographic_estimation._cache import read_cached_table


def read_name_table(path, name_column, value_columns):
    """The name column as text and the value columns as 64-bit floats, nothing else, of
    the cached gzip table at ``path`` (a damaged one raises an OSError that names it)."""
    missing_tokens = {name_column: [""]}
    missing_tokens.update({column: sorted(STR_NA_VALUES) for column in value_columns})
    table = read_cached_table(path, lambda stream: pd.read_csv(
        stream,
        usecols=[name_column, *value_columns],
        dtype={name_column: str, **{column: "float64" for column in value_columns}},
        keep_default_na=False,
        na_values=missing_tokens,
    ))
    return table[[name_column, *value_columns]]
