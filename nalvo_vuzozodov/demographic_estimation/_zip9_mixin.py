import re
import warnings

import numpy as np
import pandas as pd

from nalvo_vuzozodov._engine_api.text import (
    first_rows,
    mask_summary,
    missing_flags,
    native,
    object_values,
    prefix_split,
    take_rows,
    text_heads,
    zip9_mask,
)

from nalvo_vuzozodov.demographic_estimation._cache import Cache
from nalvo_vuzozodov.demographic_estimation._reference_csv import read_reference_csv
from nalvo_vuzozodov.demographic_estimation._report import Report, entries

INVALID_ZIP9_WARNING = (
    "\n\n"
    "WARNING: {num_invalid} records in the {zip9_column} column did not match expected "
    "format of 12345-1234"
    "\n\n"
    "Example invalid records:"
    "\n"
    "{invalid_records}"
    "\n\n"
)

# The columns of a ZIP+4 prefix table, all read as text.
GEOCODING_COLUMNS = [
    "ZIP9", "STATE20", "COUNTY20", "TRACT20", "BLKGRP20", "STATE10", "COUNTY10", "TRACT10", "BLKGRP10",
]
GEOGRAPHY_COLUMNS = ["STATE", "COUNTY", "TRACT", "BLKGRP"]
EXAMPLE_COUNT = 5
VALIDATION_SECTION = "ZIP9 Validation Results"
MATCHING_SECTION = "Zip9 to Census Geocoding Match"
DEFAULT_ZIP9_REGEX = r"[0-9]{5}\-[0-9]{2}[0-9N][0-9D]"
# The sanity check's count line: no tab before the key.
VALIDATION_LINE = "{key:>30} {Count:>11} {Percent:>7.2%}"


def _rows_of(series, positions):
    """The values at the positions, in the column's own type (no index: the result frame
    numbers its rows afresh)."""
    series = native(series)
    if isinstance(series.dtype, np.dtype):
        return series.to_numpy().take(positions)
    return series.array.take(positions)


def _decade_renames(decade):
    return {column + decade: column for column in GEOGRAPHY_COLUMNS}


def valid_zip9_mask(zip9_series, zip9_regex=DEFAULT_ZIP9_REGEX):
    """True where the code full-matches ``zip9_regex``; a missing value is read as the
    empty text."""
    if zip9_regex == DEFAULT_ZIP9_REGEX:
        return zip9_mask(zip9_series)
    # A pattern of the host's own.
    pattern = re.compile(zip9_regex)
    missing = missing_flags(zip9_series)
    values = object_values(zip9_series)
    return pd.Series(
        [
            pattern.fullmatch("" if absent else value) is not None
            if absent or isinstance(value, str)
            else False
            for value, absent in zip(values, missing)
        ],
        index=zip9_series.index,
        dtype=bool,
    )


def zip9_sanity_check(zip9_series, zip9_column, valid, report: Report) -> None:
    """Warns about malformed codes (``valid`` is the validity mask of ``zip9_series``) and
    stores the counts of valid, malformed and missing codes."""
    summary = mask_summary(zip9_series, valid, EXAMPLE_COUNT)
    if summary["invalid"]:
        examples = zip9_series.iloc[summary["examples"]]
        warnings.warn(
            INVALID_ZIP9_WARNING.format(
                num_invalid=summary["invalid"],
                zip9_column=zip9_column,
                invalid_records="\n".join(str(value) for value in examples),
            )
        )
    counts = {
        "Valid Zip9 pattern (12345-1234)": summary["valid"],
        "Records not matching pattern": summary["invalid"],
        "Records that are NaN": summary["missing"],
    }
    # An empty frame has no denominator: its percentages are NaN.
    section = entries(counts, len(zip9_series))
    report.step("Input data Zip 9 sanity check\n")
    report.show(section, VALIDATION_LINE)
    report.store(VALIDATION_SECTION, section)


def match_zip9(data, *, zip9_column, unique_id_column, surname_column, census_year, valid, load_table,
               report: Report):
    """The rows of ``data`` with a valid code (``valid``), geocoded: the id, "SURNAME"
    (the column ``surname_column`` when it is not None), "STATE", "COUNTY", "TRACT",
    "BLKGRP" of the census year and "ZCTA5", in the order of the codes' two-digit prefixes.
    ``load_table(prefix)`` gives the prefix's table with the year's columns."""
    zip9_series = data[zip9_column]
    prefixes = prefix_split(zip9_series, valid, 2)
    valid_total = sum(len(rows) for _prefix, rows in prefixes)
    report.step("Starting Zip9 to Census Geocoding Match")
    section = entries({"Matched ZIP2: " + prefix: len(rows) for prefix, rows in prefixes}, valid_total)

    slices = []
    for prefix, rows in prefixes:
        table = load_table(prefix)
        absent = [column for column in GEOGRAPHY_COLUMNS if column not in table.columns]
        if absent:
            raise ValueError(
                f"The ZIP+4 tables hold no geography for the census year {census_year}: "
                "they hold the 2010 geography for the years 2010 to 2019 and the 2020 "
                "geography for the years 2020 to 2029."
            )
        # One table row per code, the first where the table repeats a code.
        found = first_rows(table["ZIP9"], zip9_series.iloc[rows])
        geography = {column: take_rows(table[column], found) for column in GEOGRAPHY_COLUMNS}
        slices.append((rows, geography))
        entry = section["Matched ZIP2: " + prefix]
        report.line(f"\r\tGeocoded zip2: {prefix}\tcount: {entry['Count']:>11,}  ( {entry['Percent']:>6.2%} )")
    report.store(MATCHING_SECTION, section)

    order = np.concatenate([rows for rows, _geography in slices]) if slices else np.empty(0, np.int64)
    result = {unique_id_column: _rows_of(data[unique_id_column], order)}
    if surname_column is not None:
        result["SURNAME"] = _rows_of(data[surname_column], order)
    for column in GEOGRAPHY_COLUMNS:
        pieces = [geography[column] for _rows, geography in slices]
        result[column] = np.concatenate(pieces) if pieces else np.empty(0, dtype=object)
    report.line("")
    report.step("Completed Zip9 -> Census Geocoding")
    # The five-digit ZIP code serves as the ZIP code tabulation area.
    result["ZCTA5"] = text_heads(zip9_series, order, 5)
    # The columns are new arrays of this frame's own: taken as they are, not copied.
    return pd.DataFrame(result, copy=False)


def load_geocoding_data(zip2):
    """The ZIP+4 table of the two-digit prefix ``zip2``; an empty one when the file is
    missing."""
    try:
        path = Cache._zip9_data_path(zip2)
        return read_reference_csv(path, text=GEOCODING_COLUMNS, floats=())
    except FileNotFoundError:
        return pd.DataFrame(columns=GEOCODING_COLUMNS)
    except OSError:
        print(zip2)
        raise


def apply_census_year(df, census_year):
    """The table's geography of the census year's decade; the table as it is for a year of
    neither decade."""
    if 2020 <= census_year <= 2029:
        dropped, kept = "10", "20"
    elif 2010 <= census_year <= 2019:
        dropped, kept = "20", "10"
    else:
        return df
    # The drop makes the new frame; the rename relabels it without copying it again.
    return df.drop(columns=list(_decade_renames(dropped))).rename(columns=_decade_renames(kept), copy=False)


def geocoding_table(zip2, census_year):
    return apply_census_year(load_geocoding_data(zip2), census_year)


class ZIP9MatchMixin:
    """ZIP+4 validation, counts and geocoding for the estimators that work from ZIP+4
    codes. The host provides ``zip9_column``, ``unique_id_column``, ``census_year``,
    ``verbose`` and ``report`` (and may provide ``last_name_column``)."""

    zip9_regex = DEFAULT_ZIP9_REGEX

    def _valid_zip9_mask(self, zip9_series):
        return valid_zip9_mask(zip9_series, self.zip9_regex)

    def _zip9_sanity_check(self, data):
        zip9_series = data[self.zip9_column]
        valid = self._valid_zip9_mask(zip9_series)
        zip9_sanity_check(zip9_series, self.zip9_column, valid, Report(self.report, self.verbose))

    def _match_zip9(self, data):
        surname_column = None
        if hasattr(self, "last_name_column"):
            surname_column = self.last_name_column if self.last_name_column in data.columns else "SURNAME"
        return match_zip9(
            data,
            zip9_column=self.zip9_column,
            unique_id_column=self.unique_id_column,
            surname_column=surname_column,
            census_year=self.census_year,
            valid=self._valid_zip9_mask(data[self.zip9_column]),
            load_table=lambda zip2: self._apply_census_year(self._load_geocoding_data(zip2)),
            report=Report(self.report, self.verbose),
        )

    def _load_geocoding_data(self, zip2):
        return load_geocoding_data(zip2)

    def _apply_census_year(self, df):
        return apply_census_year(df, self.census_year)
