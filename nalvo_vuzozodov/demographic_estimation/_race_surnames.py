"""The surname half of the race estimate: the surname table, the cleaning of the people's
surnames, their match against the table (exactly, by four alternative keys, by default)
and the counts of the matches. Every pass over the people runs in the engine."""
import re

import numpy as np
import pandas as pd

from nalvo_vuzozodov._engine_api.race import (
    bucket_ranks,
    clean_surnames,
    float_columns,
    match_raw_surnames,
    match_surnames,
    take_or,
)
from nalvo_vuzozodov._engine_api.text import check_text, fill_empty, upper

from nalvo_vuzozodov.demographic_estimation._cache import Cache
from nalvo_vuzozodov.demographic_estimation._reference_csv import read_reference_csv
from nalvo_vuzozodov.demographic_estimation._race_common import (
    CLEAN_NAME, DEFAULT_NAME, GEOGRAPHY, ORIG_SURNAME, SURNAME, SURNAME_PROPORTIONS, print_counts,
    section,
)

SURNAME_COLUMNS = [SURNAME] + SURNAME_PROPORTIONS
SURNAME_SECTION = "Surname match counts"



def load_surname_data(estimator) -> pd.DataFrame:
    path = Cache._surname_data_path()
    # Only the seven columns that are used are read: further columns of the file would
    # otherwise ride along into every person row.
    table = read_reference_csv(path, text=(), floats=SURNAME_PROPORTIONS, names=[SURNAME], only=SURNAME_COLUMNS)
    estimator._test_layout(table, SURNAME_COLUMNS, "Surname")
    table = table[SURNAME_COLUMNS]
    table[SURNAME] = upper(table[SURNAME])
    return table.set_index(SURNAME)


def data_cleanup(data: pd.DataFrame) -> pd.DataFrame:
    fill_geography(data)
    surnames = fill_empty(data[SURNAME])
    check_text(surnames)
    data[SURNAME] = clean_surnames(surnames)
    return data


def fill_geography(data: pd.DataFrame) -> None:
    """The cleanup's first step: missing geography parts become empty text."""
    for column in GEOGRAPHY:
        filled = fill_empty(data[column])
        if filled is not data[column]:
            data[column] = filled


def check_surname_text(surnames: pd.Series) -> None:
    """Missing surnames become empty text; a column that then holds no text at all
    (numbers only) is refused by the text accessor's own check, as its text operations
    would be. The filling cannot change the outcome for a column whose first value is
    already a str (see ``check_text``), so such a column is neither filled nor scanned."""
    if surnames.dtype == object and len(surnames) and isinstance(surnames.iat[0], str):
        return
    check_text(fill_empty(surnames))


def surname_lookup(estimator, names: pd.Series, cleaned: bool = True):
    """Per person: the group of the match (0 exact, 1-4 the attempt, 5 none), the row of
    the surname table whose proportions apply (-1: missing proportions; the "<DEFAULT>"
    row for the names that nothing matched, when defaults are used), and the rows per
    group. The first row of a repeated key stands for it. Names not ``cleaned`` yet are
    cleaned as the cleanup does, in the same pass as the match."""
    table = estimator.surname_df
    usable = table[SURNAME_PROPORTIONS[0]].notna().to_numpy()
    if cleaned:
        groups, rows, _clean, counts = match_surnames(names, table.index, usable)
    else:
        groups, rows = match_raw_surnames(names, table.index, usable)
        counts = np.bincount(groups, minlength=6)
    if counts[5] and estimator.use_surname_defaults:
        defaults = np.flatnonzero(np.asarray(table.index == DEFAULT_NAME))
        if not len(defaults):
            raise KeyError(DEFAULT_NAME)
        rows[groups == 5] = defaults[0]
    return groups, rows, counts


def surname_counts(estimator, counts, use_defaults: bool) -> dict:
    """The section's four counts from the rows per group."""
    rest = int(counts[5])
    return {
        "Exact matches": int(counts[0]),
        "Adjusted names": int(sum(counts[1:5])),
        "Default names": rest if use_defaults else 0,
        "Unmatched names": 0 if use_defaults else rest,
    }


def store_surname_counts(estimator, counts: dict, total: int) -> None:
    entries = section(counts, total)
    estimator.report[SURNAME_SECTION] = entries
    print_counts(estimator.verbose, SURNAME_SECTION, entries)


def match_surname(estimator, input_df: pd.DataFrame) -> pd.DataFrame:
    """The surname step as a frame: every person column, the six surname proportions and
    "CLEAN_NAME"; rows grouped by how they matched, numbered afresh."""
    groups, rows, _counts = surname_lookup(estimator, input_df[SURNAME])
    clean = take_or(np.asarray(estimator.surname_df.index, dtype=object), rows, None)
    ranks = bucket_ranks(groups, 6)
    order = np.empty(len(ranks), dtype=np.int64)
    order[ranks] = np.arange(len(ranks))
    result = input_df.take(order).reset_index(drop=True)
    table = estimator.surname_df
    for column in SURNAME_PROPORTIONS:
        values = float_columns(table, [column])[0]
        result[column] = take_or(values, rows, np.nan)[order]
    result[CLEAN_NAME] = clean[order]
    return result


def split_dataframe(dataframe: pd.DataFrame):
    present = dataframe[SURNAME_PROPORTIONS[0]].notna()
    return dataframe[present].copy(), dataframe[~present].copy()


def clean_no_match(no_match: pd.DataFrame, save_original: bool = False) -> pd.DataFrame:
    result = no_match.drop(columns=SURNAME_PROPORTIONS)
    if save_original:
        result[ORIG_SURNAME] = result[SURNAME]
    return result


def process_surname(df: pd.DataFrame, regex, split_char=None, last=False) -> pd.DataFrame:
    """The key of one alternative attempt: the piece kept after the split, then the
    matches of ``regex`` removed, then the first 15 characters."""
    names = df[SURNAME]
    if split_char:
        pieces = names.str.split(split_char, regex=False)
        names = pieces.str[-1] if last else pieces.str[0]
    pattern = re.compile(regex)
    df[SURNAME] = names.str.replace(pattern, "", regex=True).str.slice(0, 15)
    return df


def assign_defaults(estimator, no_match: pd.DataFrame) -> pd.DataFrame:
    if estimator.use_surname_defaults:
        table = estimator.surname_df
        defaults = np.flatnonzero(np.asarray(table.index == DEFAULT_NAME))
        if not len(defaults):
            raise KeyError(DEFAULT_NAME)
        for column in SURNAME_PROPORTIONS:
            no_match[column] = table[column].iloc[defaults[0]]
        no_match[CLEAN_NAME] = DEFAULT_NAME
    else:
        no_match[CLEAN_NAME] = None
    return no_match


def get_surname_match_counts(estimator, df: pd.DataFrame) -> None:
    clean = df[CLEAN_NAME]
    present = clean.notna()
    exact = present & (clean == df[SURNAME])
    default = present & (clean == DEFAULT_NAME)
    counts = {
        "Exact matches": int(exact.sum()),
        "Adjusted names": int((present & ~exact & ~default).sum()),
        "Default names": int(default.sum()),
        "Unmatched names": int((~present).sum()),
    }
    store_surname_counts(estimator, counts, len(df))
