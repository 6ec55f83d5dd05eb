"""The geography half of the race estimate's engine path and its BISG step: the
geographic proportion table, the look-up of each person's block group, tract and ZCTA,
the choice of the finest usable level, the section of the level counts, and the whole
BISG step in one go (surnames, geography, products). Every pass over the people runs in
the engine; the table's own rows are sifted with pandas."""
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
)

from nalvo_vuzozodov.demographic_estimation._cache import Cache
from nalvo_vuzozodov.demographic_estimation._reference_csv import read_reference_csv
from nalvo_vuzozodov.demographic_estimation._checks import check_layout
from nalvo_vuzozodov.demographic_estimation._race_common import (
    GEO_PROPORTIONS, GEOGRAPHY, LEVELS, SUMLEV, SURNAME, SURNAME_PROPORTIONS, RaceTables,
)
from nalvo_vuzozodov.demographic_estimation._race_surnames import (
    store_surname_counts, surname_counts, surname_lookup,
)
from nalvo_vuzozodov.demographic_estimation._report import Report

IDENTIFIERS = ["SUMLEV", "STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5"]
GEO_SECTION = "Census Geo match results"
GEO_KEYS = ["Blockgroup match", "Tract match", "ZCTA match", "Unmatched Geog"]


def load_geo_proportion_data(census_year, adult_population_only) -> pd.DataFrame:
    """The geographic proportion table of the year (its adult-population variant when
    asked), the identifiers as text with empty text for missing ones."""
    path = Cache._bisg_geo_proportion_path(census_year, adult_population_only)
    table = read_reference_csv(path, text=IDENTIFIERS, floats=GEO_PROPORTIONS)
    table[IDENTIFIERS] = table[IDENTIFIERS].fillna("")
    check_layout(table, IDENTIFIERS + GEO_PROPORTIONS, "Geo Proportion")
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


def store_geo_counts(report: Report, counts, total: int) -> None:
    """``counts``: the people matched at block-group, tract and ZCTA level, and the rest."""
    report.counts(GEO_SECTION, dict(zip(GEO_KEYS, counts)), total)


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


def process_bisg(data: pd.DataFrame, tables: RaceTables, unique_id_column, use_surname_defaults,
                 report: Report, geoids=None, raw_surnames=False) -> pd.DataFrame:
    """The whole BISG step in one go: the same look-ups, choices, counts and arithmetic
    as the surname match, the three levels and the calculation, without building the
    intermediate frames. ``geoids``, (GEOID column, shapes), says that the geography
    columns of ``data`` are the fixed slices of those GEOIDs, which are then read in their
    place (``data`` need not hold them). ``raw_surnames`` says that the surnames are not
    cleaned yet: the cleaning is then done with the match."""
    total = len(data)
    report.step("Matching Surname Proportions")
    groups, surname_rows, counts = surname_lookup(
        data[SURNAME], tables.surnames, use_surname_defaults, cleaned=not raw_surnames
    )
    report.step("Matching Surname Complete")
    store_surname_counts(report, surname_counts(counts, bool(use_surname_defaults)), total)

    report.step("Matching Geography Proportions")
    geo = GeoTable(tables.geography)
    levels, geo_rows, level_counts = geo.choose(data, geoids)
    report.step("Matching Geography Complete")
    store_geo_counts(report, level_counts, total)

    # Row labels: positions in the rows ordered by level, then by how the surname matched.
    labels = bucket_ranks(levels * 6 + groups, 24)
    # The result is in ascending id order: the people are put in that order before the
    # calculation, so that its columns come out in place.
    ids = data[unique_id_column]
    order = id_order(ids)
    id_values = ids.array
    if order is not None:
        surname_rows, geo_rows, levels = surname_rows[order], geo_rows[order], levels[order]
        labels, id_values = labels[order], ids.iloc[order].array
    report.step("Starting BISG Calculation")
    block = bisg_products(
        float_columns(tables.surnames, SURNAME_PROPORTIONS), surname_rows,
        geo.proportions, geo_rows,
    )
    report.step("BISG Calculation Complete")

    level_names = np.array([name for _code, _keys, name in LEVELS] + [None], dtype=object)
    frame = pd.DataFrame(block[1:].T, columns=probability_columns(), index=pd.Index(labels), copy=False)
    frame.insert(0, const.SUMMARY_LEVEL, level_names[levels])
    # The form that matched is the key of the table row that applies ("<DEFAULT>" for the
    # default row), None where no row applies.
    keys = np.asarray(tables.surnames.index, dtype=object)
    frame.insert(0, const.CLEANED_NAME, take_or(keys, surname_rows, None))
    frame.insert(0, unique_id_column, id_values)
    return frame


def probability_columns():
    return [const.WHITE, const.BLACK, const.ASIAN, const.AMERICAN_INDIAN, const.MULTI_RACE, const.HISPANIC]
