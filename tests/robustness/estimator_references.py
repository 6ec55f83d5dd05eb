"""The three estimates as plain pandas computes them from the reference tables of
estimator_inputs.py, following the documented steps: the race estimate by the benchmark's
pandas version of the GEOID and ZIP+4 paths (benchmarks/race_estimation.py) with the merge
by geographic precedence written out here; the gender estimate by a merge on the cleaned
forename, strategy after strategy; the minority proportion from the ZIP+4 and headcount
tables. Each also gives its match report. A reference table that repeats a key stands
for it by its first row, as the estimators do."""
import os
from typing import List, NamedTuple, Optional

import numpy as np
import pandas as pd

from estimator_inputs import FORENAMES, HEADCOUNT_NAMES, HEADCOUNTS, ZIP9_COLUMNS, ZIP9_TABLES, bench

ZIP9_PATTERN = r"[0-9]{5}\-[0-9]{2}[0-9N][0-9D]"
RACES = ["White", "Black", "Asian/PI", "AI/AN", "Multi-Race", "Hispanic"]
GEO_SHAPES = [
    ("Tract, Block Group and ZIP Code", "^[0-9]{17}$"),
    ("Tract & Block Group, No ZIP Code", "^[0-9]{12}[ ]{5}$"),
    ("Tract & ZIP Code, No Block Group", "^[0-9]{11}[ ][0-9]{5}$"),
    ("Tract Only, No Block Group or ZIP Code", "^[0-9]{11}[ ][ ]{5}$"),
    ("ZIP Code Only, No Tract or Block Group", "^[ ]{11}[ ][0-9]{5}$"),
]
INVALID_ZIP9_WARNING = (
    "\n\nWARNING: {count} records in the {column} column did not match expected format of "
    "12345-1234\n\nExample invalid records:\n{examples}\n\n"
)


def texts(column: pd.Series) -> pd.Series:
    """A text column as Python objects on a fresh 0..n-1 index: texts stay, anything else
    (numbers, every kind of missing value) is None."""
    return pd.Series([v if isinstance(v, str) else None for v in column], dtype=object)


def objects(column: pd.Series) -> pd.Series:
    """The values as Python objects on a fresh index (the estimates give them in native order)."""
    return pd.Series(column.tolist(), dtype=object)


def id_values(column: pd.Series) -> pd.Series:
    """Ids as Python objects on a fresh index, every kind of missing id as NaN: an unknown
    id is one key like any other, which pandas' look-ups and merges match only as NaN."""
    return pd.Series([np.nan if pd.isna(value) else value for value in column.tolist()], dtype=object)


def entries(counts: dict, total: int) -> dict:
    return {key: {"Count": count, "Percent": count / total if total else np.nan} for key, count in counts.items()}


# ---------------------------------------------------------------- ZIP+4 codes


def zip9_checked(codes: pd.Series, column: str):
    """(stripped codes, validity, the section, the warning or None), as the sanity check
    sees the codes after the strip of surrounding white space."""
    stripped = texts(codes).str.strip()
    valid = stripped.str.fullmatch(ZIP9_PATTERN).fillna(False).astype(bool)
    missing = stripped.isna()
    invalid = stripped[~valid & ~missing]
    section = entries({
        "Valid Zip9 pattern (12345-1234)": int(valid.sum()),
        "Records not matching pattern": len(invalid),
        "Records that are NaN": int(missing.sum()),
    }, len(codes))
    warning = None
    if len(invalid):
        warning = INVALID_ZIP9_WARNING.format(count=len(invalid), column=column,
                                              examples="\n".join(invalid.iloc[:5]))
    return stripped, valid, section, warning


def zip9_geocoded(codes: pd.Series, decade: str) -> pd.DataFrame:
    """STATE, COUNTY, TRACT, BLKGRP of each valid code (missing where the tables lack it)."""
    table = pd.DataFrame([row for rows in ZIP9_TABLES.values() for row in rows], columns=ZIP9_COLUMNS)
    table = table.drop_duplicates("ZIP9").set_index("ZIP9")
    table = table[[f"{part}{decade}" for part in ("STATE", "COUNTY", "TRACT", "BLKGRP")]]
    table.columns = ["STATE", "COUNTY", "TRACT", "BLKGRP"]
    return table.reindex(codes.to_numpy()).reset_index(drop=True)


def zip9_prefix_section(valid_codes: pd.Series) -> dict:
    counts = valid_codes.str[:2].value_counts().sort_index()
    return entries({f"Matched ZIP2: {prefix}": int(count) for prefix, count in counts.items()}, len(valid_codes))


# ---------------------------------------------------------------- race


def _renamed(frame, id_column, last, geoid=None, zip9=None):
    """The benchmark's column names ("id", "last", "geoid", "zip9"), values as objects."""
    renamed = pd.DataFrame({"id": id_values(frame[id_column]), "last": objects(frame[last])})
    if geoid is not None:
        renamed["geoid"] = texts(frame[geoid])
    if zip9 is not None:
        renamed["zip9"] = texts(frame[zip9])
    return renamed


def _race_sections(estimate: pd.DataFrame, cleaned: pd.Series) -> dict:
    """The surname and geography counts of an estimate; ``cleaned`` holds the cleaned
    surname of each of its rows."""
    clean = estimate["Cleaned Name"]
    exact = clean.eq(cleaned) & clean.notna()
    default = clean.eq("<DEFAULT>")
    surnames = {
        "Exact matches": int(exact.sum()),
        "Adjusted names": int((clean.notna() & ~exact & ~default).sum()),
        "Default names": int(default.sum()),
        "Unmatched names": int(clean.isna().sum()),
    }
    levels = estimate["Summary Level"]
    geo = {key: int(levels.eq(level).sum()) for key, level in
           [("Blockgroup match", "BLKGRP"), ("Tract match", "TRACT"), ("ZCTA match", "ZCTA")]}
    geo["Unmatched Geog"] = int(levels.isna().sum())
    return {
        "Surname match counts": entries(surnames, len(estimate)),
        "Census Geo match results": entries(geo, len(estimate)),
    }


def _bench_estimate(function, people, folder):
    """The benchmark's estimate numbered afresh, and the cleaned surname of each of its rows
    (its row labels are the people's positions)."""
    estimate = function(people, folder)
    cleaned = bench.pandas_clean(people["last"]).take(estimate.index.to_numpy()).reset_index(drop=True)
    return estimate.reset_index(drop=True), cleaned


def _without_defaults(estimate: pd.DataFrame) -> pd.DataFrame:
    """Surnames that nothing matched keep no proportions and no cleaned form."""
    estimate = estimate.copy()
    rest = estimate["Cleaned Name"].eq("<DEFAULT>")
    estimate.loc[rest, RACES] = np.nan
    estimate["Cleaned Name"] = estimate["Cleaned Name"].astype(object)
    estimate.loc[rest, "Cleaned Name"] = None
    return estimate


class RaceReference(NamedTuple):
    estimate: Optional[pd.DataFrame]
    report: Optional[dict]
    warnings: List[str]  # given before the estimate or the error
    error: Optional[str]  # the table library's refusal of surnames that hold no text


# A refusal whose wording is left to the estimator: any ValueError or AttributeError.
ANY_ERROR = "<an error>"


def text_refusal(column: pd.Series) -> Optional[str]:
    """The table library's refusal of text operations on a column without text, if any."""
    try:
        objects(column).str
    except AttributeError as error:
        return str(error)
    return None


def race_by_geoid(frame, id_column, last, geoid, folder, use_defaults=True) -> RaceReference:
    present = [value for value in frame[geoid].tolist() if not pd.isna(value)]
    if any(not isinstance(value, str) for value in present):
        return RaceReference(None, None, [], ANY_ERROR)  # GEOIDs must be text
    people = _renamed(frame, id_column, last, geoid=geoid)
    try:
        estimate, cleaned = _bench_estimate(bench.pandas_by_geoid, people, folder)
    except AttributeError as error:  # the text accessor's refusal of a column without text
        return RaceReference(None, None, [], str(error))
    if not use_defaults:
        estimate = _without_defaults(estimate)
    estimate.insert(2, "Geo Basis", "GEO_ID")
    shapes = people["geoid"].fillna("")
    counted = {name: int(shapes.str.match(pattern).sum()) for name, pattern in GEO_SHAPES}
    counted["Invalid Geocoding"] = len(shapes) - sum(counted.values())
    report = {"GeoID Validation results": entries(counted, len(shapes))}
    report.update(_race_sections(estimate, cleaned))
    return RaceReference(estimate, report, [], None)


def race_by_zip9(frame, id_column, last, zip9, folder, use_defaults=True) -> RaceReference:
    if text_refusal(frame[zip9]) is not None:  # codes stored as numbers
        return RaceReference(None, None, [], text_refusal(frame[zip9]))
    people = _renamed(frame, id_column, last, zip9=zip9)
    stripped, valid, section, warning = zip9_checked(people["zip9"], zip9)
    warned = [] if warning is None else [warning]
    try:
        if valid.any():
            estimate, cleaned = _bench_estimate(bench.pandas_by_zip9, people, folder)
        else:  # no code to geocode: an estimate without rows
            estimate = pd.DataFrame({"id": [], "Cleaned Name": [], "Summary Level": [],
                                     **{race: pd.Series([], dtype=np.float64) for race in RACES}})
            cleaned = pd.Series([], dtype=object)
    except AttributeError as error:  # the surnames of the valid codes hold no text
        return RaceReference(None, None, warned, str(error))
    if not use_defaults:
        estimate = _without_defaults(estimate)
    estimate.insert(2, "Geo Basis", "ZIP_9")
    report = {"ZIP9 Validation Results": section,
              "Zip9 to Census Geocoding Match": zip9_prefix_section(stripped[valid])}
    report.update(_race_sections(estimate, cleaned))
    return RaceReference(estimate, report, warned, None)


def merge_by_precedence(geo: pd.DataFrame, by_zip: pd.DataFrame) -> pd.DataFrame:
    merged = geo[geo["Summary Level"] == "BLKGRP"]
    for frame, level in [(by_zip, "BLKGRP"), (geo, "TRACT"), (by_zip, "TRACT"), (geo, "ZCTA"),
                         (by_zip, "ZCTA"), (geo, None), (by_zip, None)]:
        rows = frame if level is None else frame[frame["Summary Level"] == level]
        rows = rows[~rows["id"].isin(merged["id"])]
        merged = pd.concat([merged, rows], ignore_index=True)
    return merged


def race_estimate(frame, id_column, last, folder, geoid=None, zip9=None, use_defaults=True) -> RaceReference:
    """The estimate (with the benchmark's id column "id") of the paths given, GEOID first."""
    if geoid and zip9:
        geo = race_by_geoid(frame, id_column, last, geoid, folder, use_defaults)
        if geo.error is not None:
            return geo
        by_zip = race_by_zip9(frame, id_column, last, zip9, folder, use_defaults)
        if by_zip.error is not None:
            return by_zip
        report = {"GeoID Validation results": geo.report["GeoID Validation results"]}
        for name in ["Surname match counts", "Census Geo match results", "ZIP9 Validation Results",
                     "Zip9 to Census Geocoding Match"]:
            report[name] = by_zip.report[name]
        return RaceReference(merge_by_precedence(geo.estimate, by_zip.estimate), report, by_zip.warnings, None)
    if geoid:
        return race_by_geoid(frame, id_column, last, geoid, folder, use_defaults)
    return race_by_zip9(frame, id_column, last, zip9, folder, use_defaults)


# ---------------------------------------------------------------- gender

GENDER_SECTION = "Gender Estimate: Forename Match Results"
GENDER_STRATEGIES = [
    ("Exact Match", "[' \\-]", None),
    ("First Word (Space Delimited) Match", "['\\-]", " "),
    ("First Word (Hyphen Delimited) Match", "[' ]", "-"),
]


def gender_estimate(frame, id_column, first):
    """(estimate, report, printed lines of a verbose run). A column without any text is
    refused by the table library's text accessor (AttributeError)."""
    table = FORENAMES[FORENAMES["FORENAME"].notna()].drop_duplicates("FORENAME").set_index("FORENAME")
    shares = table["FEMALE_PCT"]
    upper = objects(frame[first]).str.upper()
    ids = id_values(frame[id_column])
    total = len(frame)
    pool = pd.Series(True, index=upper.index)
    pieces, counts = [], {}
    for name, pattern, split in GENDER_STRATEGIES:
        if not pool.any():
            break
        keys = upper.str.replace(pattern, "", regex=True)
        if split:
            keys = keys.str.split(split, regex=False).str[0]
        found = pool & keys.isin(shares.index)
        pieces.append(pd.DataFrame({"id": ids[found], "pct": shares.reindex(keys[found]).to_numpy()}))
        counts[name] = int(found.sum())
        pool &= ~found
    counts["Unmatched"] = int(pool.sum())
    pieces.append(pd.DataFrame({"id": ids[pool], "pct": np.nan}))
    estimate = pd.concat(pieces, ignore_index=True)
    estimate["pct"] = estimate["pct"].astype(np.float64)
    estimate.columns = [id_column, "Female Pct"]
    report = {GENDER_SECTION: entries(counts, total)}
    lines = [f"\t{key} {entry['Count']:>11,} ( {entry['Percent']:>7.2%} )"
             for key, entry in report[GENDER_SECTION].items()]
    return estimate, report, lines


# ---------------------------------------------------------------- minority

MINORITY_LABELS = ["State", "County", "Tract", "Minority Proportion", "Total"] + [
    f"{part} {race}" for part in ("Non-Hispanic", "Hispanic")
    for race in ("Total", "White", "Black", "AI/AN", "Asian", "PI", "Other", "Multi-Race")
]


def minority_estimate(frame, id_column, zip9, census_year):
    """(estimate, report, warnings) of the minority estimator."""
    stripped, valid, section, warning = zip9_checked(frame[zip9], zip9)
    # The geocoded rows come by prefix, each prefix's in input order; the estimate then
    # sorts them by id (stable: repeated ids keep that order).
    by_prefix = stripped[valid].str[:2].sort_values(kind="stable").index
    codes = stripped[by_prefix].reset_index(drop=True)
    geocoded = zip9_geocoded(codes, "20" if census_year >= 2020 else "10")
    tracts = HEADCOUNTS[HEADCOUNTS["SUMLEV"] == "140"].drop_duplicates(["STATE", "COUNTY", "TRACT"])
    merged = geocoded.merge(tracts.drop(columns=["SUMLEV", "BLKGRP", "ZCTA5"]), how="left",
                            on=["STATE", "COUNTY", "TRACT"])
    proportion = (merged["TOTAL"] - merged["NHISP_WHITE"]) / merged["TOTAL"]
    merged.loc[proportion.isna(), ["STATE", "COUNTY", "TRACT"]] = None
    estimate = pd.concat(
        [id_values(frame[id_column])[by_prefix].reset_index(drop=True),
         merged[["STATE", "COUNTY", "TRACT"]], proportion, merged[HEADCOUNT_NAMES]],
        axis=1, ignore_index=True,
    )
    estimate.columns = [id_column] + MINORITY_LABELS
    estimate = estimate.sort_values(id_column, kind="stable").reset_index(drop=True)
    report = {"ZIP9 Validation Results": section, "Zip9 to Census Geocoding Match": zip9_prefix_section(codes)}
    return estimate, report, [] if warning is None else [warning]


# ---------------------------------------------------------------- front ends


def merged_output(frame, id_column, *estimates) -> pd.DataFrame:
    """The input (numbered afresh, ids as Python values) left-merged with the estimates,
    the first estimates merged with the later ones first."""
    left = frame.reset_index(drop=True)
    for position, dtype in enumerate(left.dtypes):
        if isinstance(dtype, np.dtype) and not dtype.isnative:
            left.isetitem(position, left.iloc[:, position].astype(dtype.newbyteorder("=")))
    left[id_column] = id_values(frame[id_column])
    right = estimates[0]
    for other in estimates[1:]:
        right = right.merge(other, how="left", on=id_column)
    return left.merge(right, how="left", on=id_column)


def report_rows(*reports):
    """[((section, key), Count)] of the report table, in its order."""
    rows = {}
    for report in reports:
        for section, keys in report.items():
            for key, record in keys.items():
                rows[(section, key)] = record["Count"]
    return list(rows.items())


def headcount_table_path(folder, year, adult):
    return os.path.join(str(folder), f"geo_headcounts_{year}{'_18plus' if adult else ''}.csv.gz")
