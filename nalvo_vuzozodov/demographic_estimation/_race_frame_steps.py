"""The race estimate step by step, one frame per step: the surname match with its
alternative attempts and its defaults, the three geography levels, the BISG calculation
and the counts of both matches. This is the estimator's step-by-step surface (its private
methods of these names delegate here), kept for callers and as the oracle that the tests
hold the engine path against. ``estimate()`` never runs it: the engine path
(``_race_paths``) makes the same look-ups and products without the intermediate frames.

Each step takes what it reads: the frame, the surname or geographic table, the settings,
and the report that the counts go to."""
import re

import numpy as np
import pandas as pd

from nalvo_vuzozodov._engine_api.race import (
    bisg_products,
    bucket_ranks,
    float_columns,
    take_or,
    usable_rows,
)

from nalvo_vuzozodov.demographic_estimation._race_common import (
    BISG_COLUMNS, CLEAN_NAME, DEFAULT_NAME, GEO_PROPORTIONS, LEVELS, ORIG_SURNAME, SUMLEV, SURNAME,
    SURNAME_PROPORTIONS,
)
from nalvo_vuzozodov.demographic_estimation._race_geography import GeoTable, store_geo_counts
from nalvo_vuzozodov.demographic_estimation._race_surnames import (
    default_row, store_surname_counts, surname_lookup,
)
from nalvo_vuzozodov.demographic_estimation._report import Report


# --- surnames ------------------------------------------------------------------------

def match_surname(input_df: pd.DataFrame, surnames: pd.DataFrame, use_surname_defaults) -> pd.DataFrame:
    """The surname step as a frame: every person column, the six surname proportions and
    "CLEAN_NAME"; rows grouped by how they matched (exactly, by attempt 1 to 4, the
    rest), numbered afresh. ``input_df`` is not changed."""
    groups, rows, _counts = surname_lookup(input_df[SURNAME], surnames, use_surname_defaults)
    clean = take_or(np.asarray(surnames.index, dtype=object), rows, None)
    ranks = bucket_ranks(groups, 6)
    order = np.empty(len(ranks), dtype=np.int64)
    order[ranks] = np.arange(len(ranks))
    result = input_df.take(order).reset_index(drop=True)
    for column in SURNAME_PROPORTIONS:
        values = float_columns(surnames, [column])[0]
        result[column] = take_or(values, rows, np.nan)[order]
    result[CLEAN_NAME] = clean[order]
    return result


def split_dataframe(dataframe: pd.DataFrame):
    """(copy of the rows whose "WHITE_S" is present, copy of the others)."""
    present = dataframe[SURNAME_PROPORTIONS[0]].notna()
    return dataframe[present].copy(), dataframe[~present].copy()


def clean_no_match(no_match: pd.DataFrame, save_original: bool = False) -> pd.DataFrame:
    result = no_match.drop(columns=SURNAME_PROPORTIONS)
    if save_original:
        result[ORIG_SURNAME] = result[SURNAME]
    return result


def process_surname(df: pd.DataFrame, regex, split_char=None, last=False) -> pd.DataFrame:
    """The key of one alternative attempt, in place: the piece kept after the split, then
    the matches of ``regex`` removed, then the first 15 characters."""
    names = df[SURNAME]
    if split_char:
        pieces = names.str.split(split_char, regex=False)
        names = pieces.str[-1] if last else pieces.str[0]
    pattern = re.compile(regex)
    df[SURNAME] = names.str.replace(pattern, "", regex=True).str.slice(0, 15)
    return df


def assign_defaults(no_match: pd.DataFrame, surnames: pd.DataFrame, use_surname_defaults) -> pd.DataFrame:
    """In place: the "<DEFAULT>" row's proportions and "CLEAN_NAME" when defaults are
    used, else "CLEAN_NAME" None."""
    if use_surname_defaults:
        row = default_row(surnames)
        for column in SURNAME_PROPORTIONS:
            no_match[column] = surnames[column].iloc[row]
        no_match[CLEAN_NAME] = DEFAULT_NAME
    else:
        no_match[CLEAN_NAME] = None
    return no_match


def get_surname_match_counts(df: pd.DataFrame, report: Report) -> None:
    """The counts of a surname step's frame, by its "CLEAN_NAME" beside "SURNAME"."""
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
    store_surname_counts(report, counts, len(df))


# --- geography and BISG --------------------------------------------------------------

def match_geo_level(level: int, input_df: pd.DataFrame, geography: pd.DataFrame):
    """One level (0 block group, 1 tract, 2 ZCTA) as frames: (matched rows with the six
    proportions and "SUMLEV", the others, without the proportions except at the last
    level, where "SUMLEV" is None). ``input_df`` is not changed."""
    geo = GeoTable(geography)
    rows = geo.rows(level, input_df)
    joined = input_df.copy()
    for column, values in zip(GEO_PROPORTIONS, geo.proportions):
        joined[column] = take_or(values, rows, np.nan)
    usable = usable_rows(geo.proportions, rows)
    matched = joined[usable].copy()
    matched[SUMLEV] = LEVELS[level][2]
    unmatched = joined[~usable].copy()
    if level < 2:
        unmatched = unmatched.drop(columns=GEO_PROPORTIONS)
    else:
        unmatched[SUMLEV] = None
    return matched, unmatched


def get_geo_match_counts(merged_df, matched_blkgrp, matched_tract, matched_zcta, unmatched,
                         report: Report) -> None:
    counts = [len(matched_blkgrp), len(matched_tract), len(matched_zcta), len(unmatched)]
    store_geo_counts(report, counts, len(merged_df))


def calc_bisg(df: pd.DataFrame, unique_id_column) -> pd.DataFrame:
    """Adds "DENOM" and the six "BISG_" columns to ``df``, sorts it in place by the id and
    returns the id, "CLEAN_NAME", "SUMLEV" and the six probabilities."""
    rows = np.arange(len(df), dtype=np.int64)
    block = bisg_products(
        float_columns(df, SURNAME_PROPORTIONS), rows,
        float_columns(df, GEO_PROPORTIONS), rows,
    )
    for column, values in zip(["DENOM"] + BISG_COLUMNS, block):
        df[column] = values
    df.sort_values(unique_id_column, inplace=True)
    return df[[unique_id_column, CLEAN_NAME, SUMLEV] + BISG_COLUMNS]
