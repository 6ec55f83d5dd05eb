"""The surname half of the race estimate's engine path: the surname table, the cleaning
of the people's surnames, their look-up in the table (exactly, by four alternative keys,
by default) and the section of the match counts. Every pass over the people runs in the
engine."""
import numpy as np
import pandas as pd

from nalvo_vuzozodov._engine_api.race import clean_surnames, match_raw_surnames, match_surnames
from nalvo_vuzozodov._engine_api.text import check_text, fill_empty, upper

from nalvo_vuzozodov.demographic_estimation._cache import Cache
from nalvo_vuzozodov.demographic_estimation._reference_csv import read_reference_csv
from nalvo_vuzozodov.demographic_estimation._checks import check_layout
from nalvo_vuzozodov.demographic_estimation._race_common import (
    DEFAULT_NAME, GEOGRAPHY, SURNAME, SURNAME_PROPORTIONS,
)
from nalvo_vuzozodov.demographic_estimation._report import Report

SURNAME_COLUMNS = [SURNAME] + SURNAME_PROPORTIONS
SURNAME_SECTION = "Surname match counts"


def load_surname_data() -> pd.DataFrame:
    """The surname table, keyed by the upper-cased "SURNAME"."""
    path = Cache._surname_data_path()
    # Only the seven columns that are used are read: further columns of the file would
    # otherwise ride along into every person row.
    table = read_reference_csv(path, text=(), floats=SURNAME_PROPORTIONS, names=[SURNAME], only=SURNAME_COLUMNS)
    check_layout(table, SURNAME_COLUMNS, "Surname")
    table = table[SURNAME_COLUMNS]
    table[SURNAME] = upper(table[SURNAME])
    return table.set_index(SURNAME)


def data_cleanup(data: pd.DataFrame) -> pd.DataFrame:
    """The cleanup, in place: missing geography parts and surnames become empty text, the
    surnames are cleaned."""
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


def default_row(table: pd.DataFrame) -> int:
    """The position of the "<DEFAULT>" row (the first, if repeated); KeyError without it."""
    defaults = np.flatnonzero(np.asarray(table.index == DEFAULT_NAME))
    if not len(defaults):
        raise KeyError(DEFAULT_NAME)
    return defaults[0]


def surname_lookup(names: pd.Series, table: pd.DataFrame, use_surname_defaults, cleaned: bool = True):
    """Per person: the group of the match (0 exact, 1-4 the attempt, 5 none), the row of
    the surname ``table`` whose proportions apply (-1: missing proportions; the "<DEFAULT>"
    row for the names that nothing matched, when defaults are used), and the rows per
    group. The first row of a repeated key stands for it. Names not ``cleaned`` yet are
    cleaned as the cleanup does, in the same pass as the match."""
    usable = table[SURNAME_PROPORTIONS[0]].notna().to_numpy()
    if cleaned:
        groups, rows, _clean, counts = match_surnames(names, table.index, usable)
    else:
        groups, rows = match_raw_surnames(names, table.index, usable)
        counts = np.bincount(groups, minlength=6)
    if counts[5] and use_surname_defaults:
        rows[groups == 5] = default_row(table)
    return groups, rows, counts


def surname_counts(counts, use_defaults: bool) -> dict:
    """The section's four counts from the rows per group."""
    rest = int(counts[5])
    return {
        "Exact matches": int(counts[0]),
        "Adjusted names": int(sum(counts[1:5])),
        "Default names": rest if use_defaults else 0,
        "Unmatched names": 0 if use_defaults else rest,
    }


def store_surname_counts(report: Report, counts: dict, total: int) -> None:
    report.counts(SURNAME_SECTION, counts, total)
