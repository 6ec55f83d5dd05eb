"""The geography half of the race estimate: the geographic proportion table, the look-up
of each person's block group, tract and ZCTA, the choice of the finest usable level, the
BISG products and the counts of the levels. Every pass over the people runs in the
engine; the table's own rows are sifted with pandas."""
import numpy as np
import pandas as pd

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.race import (
    bisg_products,
    bucket_ranks,
    choose_in_parts,
    float_columns,
    geo_matcher,
    table_rows,
    take_or,
    usable_rows,
)

from nalvo_vuzozodov.demographic_estimation._cache import Cache
from nalvo_vuzozodov.demographic_estimation._reference_csv import read_reference_csv
from nalvo_vuzozodov.demographic_estimation._race_common import (
    BISG_COLUMNS, CLEAN_NAME, GEO_PROPORTIONS, GEOGRAPHY, LEVELS, SUMLEV, SURNAME, SURNAME_PROPORTIONS,
    print_counts, section, step,
)
from nalvo_vuzozodov.demographic_estimation._race_surnames import (
    store_surname_counts, surname_counts, surname_lookup,
)

IDENTIFIERS = ["SUMLEV", "STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5"]
GEO_SECTION = "Census Geo match results"
GEO_KEYS = ["Blockgroup match", "Tract match", "ZCTA match", "Unmatched Geog"]


def load_geo_proportion_data(estimator) -> pd.DataFrame:
    path = Cache._bisg_geo_proportion_path(estimator.census_year, estimator.adult_population_only)
    table = read_reference_csv(path, text=IDENTIFIERS, floats=GEO_PROPORTIONS)
    table[IDENTIFIERS] = table[IDENTIFIERS].fillna("")
    estimator._test_layout(table, IDENTIFIERS + GEO_PROPORTIONS, "Geo Proportion")
    return table


class GeoTable:
    """The geographic table as the engine reads it: its six proportions as float64
    columns, and per level the table rows of that level with their keys."""

    def __init__(self, table: pd.DataFrame):
        self.proportions = float_columns(table, GEO_PROPORTIONS)
        sumlev = table[SUMLEV].to_numpy(dtype=object)
        self.table = table
        self.level_of_row = np.full(len(table), -1, dtype=np.int8)
        self.levels = []
        for level, (code, keys, _name) in enumerate(LEVELS):
            rows = np.flatnonzero(sumlev == code)
            self.level_of_row[rows] = level
            self.levels.append((rows, [table[key].iloc[rows] for key in keys]))

    def choose(self, people: pd.DataFrame, geoids=None):
        """(level per person, table row that applies, people per level); ``geoids``,
        (GEOID column, shapes), stands for the five geography columns of ``people``."""
        table = [self.table[key] for key in GEOGRAPHY]
        matcher = geo_matcher(table, self.level_of_row, self.proportions)
        if geoids is None:
            return choose_in_parts(matcher, people=[people[key] for key in GEOGRAPHY])
        return choose_in_parts(matcher, geoids=geoids)

    def rows(self, level: int, people: pd.DataFrame) -> np.ndarray:
        """Each person's row of the level (the first where the table repeats a key), or -1."""
        subset, table_keys = self.levels[level]
        keys = [people[key] for key in LEVELS[level][1]]
        return table_rows(table_keys, keys, subset)


def match_level(estimator, level: int, input_df: pd.DataFrame):
    """One level as frames: (matched rows with the six proportions and "SUMLEV", the
    others, without the proportions except at the last level)."""
    geo = GeoTable(estimator.geo_bisg_df)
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


def store_geo_counts(estimator, counts, total: int) -> None:
    entries = section(dict(zip(GEO_KEYS, counts)), total)
    estimator.report[GEO_SECTION] = entries
    print_counts(estimator.verbose, GEO_SECTION, entries)


def calc_bisg(estimator, df: pd.DataFrame) -> pd.DataFrame:
    rows = np.arange(len(df), dtype=np.int64)
    block = bisg_products(
        float_columns(df, SURNAME_PROPORTIONS), rows,
        float_columns(df, GEO_PROPORTIONS), rows,
    )
    for column, values in zip(["DENOM"] + BISG_COLUMNS, block):
        df[column] = values
    df.sort_values(estimator.unique_id_column, inplace=True)
    return df[[estimator.unique_id_column, CLEAN_NAME, SUMLEV] + BISG_COLUMNS]


def id_order(ids: pd.Series):
    """Positions that put the ids in ascending order (None when they already are)."""
    if ids.is_monotonic_increasing:
        return None
    values = ids.to_numpy()
    if values.dtype.kind in "iu" and values.dtype.isnative and len(values):
        # Whole numbers over a span at most twice their count (ids numbered from some
        # start): each id's slot in the span, read in order. Repeated ids fall back below.
        low, high = int(values.min()), int(values.max())
        span = high - low + 1
        if -(2**62) < low and high < 2**62 and span <= 2 * len(values):
            slots = np.full(span, -1, dtype=np.int64)
            slots[values.astype(np.int64) - low] = np.arange(len(values), dtype=np.int64)
            order = slots[slots >= 0]
            if len(order) == len(values):
                return order
    if values.dtype.kind in "iuf" and values.dtype.isnative:
        # Unique ids: any sort gives the one order; NaN sorts last, as pandas sorts it.
        return np.argsort(values)
    return ids.reset_index(drop=True).sort_values(kind="stable").index.to_numpy()


def process_bisg(estimator, data: pd.DataFrame, geoids=None, raw_surnames=False) -> pd.DataFrame:
    """The whole BISG step in one go: the same look-ups, choices, counts and arithmetic
    as the surname match, the three levels and the calculation, without building the
    intermediate frames. ``geoids``, (GEOID column, shapes), says that the geography
    columns of ``data`` are the fixed slices of those GEOIDs, which are then read in their
    place (``data`` need not hold them). ``raw_surnames`` says that the surnames are not
    cleaned yet: the cleaning is then done with the match."""
    verbose = estimator.verbose
    total = len(data)
    step(verbose, "Matching Surname Proportions")
    groups, surname_rows, counts = surname_lookup(estimator, data[SURNAME], cleaned=not raw_surnames)
    step(verbose, "Matching Surname Complete")
    use_defaults = bool(estimator.use_surname_defaults)
    store_surname_counts(estimator, surname_counts(estimator, counts, use_defaults), total)

    step(verbose, "Matching Geography Proportions")
    geo = GeoTable(estimator.geo_bisg_df)
    levels, geo_rows, level_counts = geo.choose(data, geoids)
    step(verbose, "Matching Geography Complete")
    store_geo_counts(estimator, level_counts, total)

    # Row labels: positions in the rows ordered by level, then by how the surname matched.
    labels = bucket_ranks(levels * 6 + groups, 24)
    # The result is in ascending id order: the people are put in that order before the
    # calculation, so that its columns come out in place.
    ids = data[estimator.unique_id_column]
    order = id_order(ids)
    id_values = ids.array
    if order is not None:
        surname_rows, geo_rows, levels = surname_rows[order], geo_rows[order], levels[order]
        labels, id_values = labels[order], ids.iloc[order].array
    step(verbose, "Starting BISG Calculation")
    block = bisg_products(
        float_columns(estimator.surname_df, SURNAME_PROPORTIONS), surname_rows,
        geo.proportions, geo_rows,
    )
    step(verbose, "BISG Calculation Complete")

    level_names = np.array([name for _code, _keys, name in LEVELS] + [None], dtype=object)
    frame = pd.DataFrame(block[1:].T, columns=probability_columns(), index=pd.Index(labels), copy=False)
    frame.insert(0, const.SUMMARY_LEVEL, level_names[levels])
    # The form that matched is the key of the table row that applies ("<DEFAULT>" for the
    # default row), None where no row applies.
    keys = np.asarray(estimator.surname_df.index, dtype=object)
    frame.insert(0, const.CLEANED_NAME, take_or(keys, surname_rows, None))
    frame.insert(0, estimator.unique_id_column, id_values)
    return frame


def probability_columns():
    return [const.WHITE, const.BLACK, const.ASIAN, const.AMERICAN_INDIAN, const.MULTI_RACE, const.HISPANIC]
