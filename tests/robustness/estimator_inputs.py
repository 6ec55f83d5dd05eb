"""Reference tables of the three estimators, written once into a cache folder, and the
people an analyst's table brings them: ids of several types, names in mixed case with
punctuation, white space, letters beyond ASCII, empty texts and every kind of missing
value; GEOIDs of every shape, malformed and missing; ZIP+4 codes valid, malformed,
padded with blanks and missing; text columns stored as objects, as pandas' strings and as
Arrow's; non-range, repeated, string and date indexes; extra columns no argument names.

The surname and geographic tables are those of the race tests
(tests/demographic_estimation/race/conftest.py), with a few surnames more for the
alternative keys."""
import importlib.util
import os
from pathlib import Path
from typing import List, NamedTuple

import numpy as np
import pandas as pd
from hypothesis import strategies as st

from inputs import _every_other_row, _index

ROOT = Path(__file__).resolve().parents[2]


def _load(name, path):
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


race_tables = _load("race_reference_tables", ROOT / "tests" / "demographic_estimation" / "race" / "conftest.py")
server_helpers = _load("estimation_reference_files", ROOT / "tests" / "demographic_estimation" / "conftest.py")
bench = _load("race_benchmark", ROOT / "benchmarks" / "race_estimation.py")

SURNAMES = pd.concat(
    [
        race_tables.SURNAMES,
        pd.DataFrame({"SURNAME": ["VANDERBILTHOUSE", "DELAROSA", "MLLER"], "WHITE_S": [0.8, 0.3, 0.9],
                      "BLACK_S": [0.05, 0.1, 0.02], "ASIAN_S": [0.05, 0.1, 0.02], "AMIND_S": [0.02, 0.1, 0.02],
                      "MULTI_S": [0.03, 0.1, 0.02], "HISPA_S": [0.05, 0.3, 0.02]}),
    ],
    ignore_index=True,
)
GEOGRAPHY = race_tables.GEOGRAPHY

FORENAMES = pd.DataFrame(
    {
        "FORENAME": ["MARY", "ANNE", "DANDRE", "JOHN", "MARIA", "STRASSE", "NAN", "NULL", "JOSÉ", None],
        "FEMALE_PCT": [0.99, 0.98, 0.05, 0.01, None, 0.5, 0.7, 0.3, 0.02, 0.5],
        "RANK": range(10),
    }
)

ZIP9_COLUMNS = ["ZIP9", "STATE20", "COUNTY20", "TRACT20", "BLKGRP20", "STATE10", "COUNTY10", "TRACT10", "BLKGRP10"]
# The ZIP+4 tables by prefix: a usable block group; a block group of zeros (its tract is
# usable); a tract without block groups; codes whose geography the proportion table
# lacks; in the 2010 columns other tracts. The table of 99 holds no code.
ZIP9_TABLES = {
    "35": [
        ["35004-0001", "01", "001", "000100", "1", "01", "001", "000200", None],
        ["35004-0002", "01", "001", "000100", "2", "01", "001", "000100", "1"],
        ["35005-0001", "01", "001", "000200", None, "02", "001", "000100", "1"],
        ["35004-12ND", "02", "002", "000200", "2", "01", "001", "000100", "2"],
    ],
    "07": [
        ["07001-0001", "01", "001", "000100", "1", "01", "001", "000100", "1"],
        ["07002-0002", "06", "001", "000100", "1", None, None, None, None],
    ],
    "99": [],
}
HEADCOUNT_NAMES = ["TOTAL"] + [
    f"{part}_{race}" for part in ("NHISP", "HISPA")
    for race in ("TOTAL", "WHITE", "BLACK", "AMIND", "ASIAN", "NHPI", "OTHER", "MULTI")
]


def _tract(sumlev, state, county, tract, total, white, start):
    counts = [total, start, white] + list(range(start + 2, start + 16))
    return {"SUMLEV": sumlev, "STATE": state, "COUNTY": county, "TRACT": tract, "BLKGRP": None,
            "ZCTA5": None, **dict(zip(HEADCOUNT_NAMES, counts))}


HEADCOUNTS = pd.DataFrame(
    [
        _tract("150", "01", "001", "000100", 5, 5, 900),  # a block group, not a tract
        _tract("140", "01", "001", "000100", 1000, 250, 100),
        _tract("140", "01", "001", "000100", 50, 50, 500),  # a repeated tract: the first row stands
        _tract("140", "01", "001", "000200", 0, 0, 0),
        _tract("140", "02", "001", "000100", 40, 10, 200),
    ]
)
# The headcount tables asked for: (census year, adults only).
MINORITY_TABLES = [(2021, False), (2015, False), (2020, True)]


def write_reference_tables(folder) -> None:
    """Every table the estimators read, under the names the cache looks for."""
    folder = str(folder)
    write = race_tables.write_csv
    write(folder, "surname_2010_proportion.csv.gz", SURNAMES)
    write(folder, "bisg_geo_proportion_2021.csv.gz", GEOGRAPHY)
    write(folder, "forename_gender_proportion_2020.csv.gz", FORENAMES)
    for prefix, rows in ZIP9_TABLES.items():
        write(os.path.join(folder, "zip9"), f"ZIP{prefix}.csv.gz", pd.DataFrame(rows, columns=ZIP9_COLUMNS))
    for year, adult in MINORITY_TABLES:
        write(folder, f"geo_headcounts_{year}{'_18plus' if adult else ''}.csv.gz", HEADCOUNTS)


# ---------------------------------------------------------------- people

LAST_NAMES = [
    "smith", "Smith", "SMITH", " o'brien ", "SMITH JR", "Smith, Jr.", "smith jr iii", "garcia-lopez",
    "Lee Smith", "de la rosa", "vanderbilthousemann", "Müller", "Strauß", "nan", "Null", "nowhite",
    "", "   ", "SMITH .", "smith2", "Zzyzx", "ñandú", "JR", "-lee", "lee-", "李", "\tgarcia\n",
]
FIRST_NAMES = [
    "mary", "Mary", " mary", "MARY ANN", "anne-marie", "D'Andre", "josé", "JOSÉ", "Straße", "Nan",
    "null", "", "'-", "ZELDA", "maria", "John Paul", "jean-luc", "  ", "-anne", "mary\u00a0ann",
]
GEOIDS = [
    "01001000100135004", "01001000100235004", "010010001001     ", "01001000200 35005",
    "01001000100      ", "            35004", "            35005", "99999999999999999",
    "", "0100100010013500", "01001000100135004 ", "0100100010013500A", " 1001000100135004",
    "                 ", "01                 ", "０1001000100135004",
]
KNOWN_ZIP9 = ["35004-0001", "35004-0002", "35005-0001", "35004-12ND", "07001-0001", "07002-0002"]
MALFORMED_ZIP9 = ["35004-12nd", "350040001", "35004 0001", "1234-51234", "35004-12345", "", "ZIP", "３5004-0001"]
MISSING = [None, np.nan, pd.NA]
TEXT_TYPES = ["object", "object", "string", "string[pyarrow]"]
ID_TYPES = ["int64", ">i8", "Int64", "int32", "float64", "str", "string", "string[pyarrow]"]


def rarely(draw, odds: int) -> bool:
    """True about once in ``odds + 1`` draws (the rare case last: hypothesis starts from the
    first choice and shrinks towards it)."""
    return draw(st.sampled_from([False] * odds + [True]))


class People(NamedTuple):
    frame: pd.DataFrame
    id_type: str


def text_column(draw, values: list) -> pd.Series:
    """Texts (and missing values) as objects, pandas' strings or Arrow's."""
    dtype = draw(st.sampled_from(TEXT_TYPES))
    if dtype == "object" or any(not (isinstance(v, str) or v is None or v is pd.NA or v != v) for v in values):
        return pd.Series(values, dtype=object)
    return pd.Series(pd.array([None if not isinstance(v, str) else v for v in values], dtype=dtype))


def _values(draw, n, pool, missing=True, numbers=False):
    choices = list(pool) + (MISSING if missing else []) + ([42, 7.5] if numbers else [])
    return draw(st.lists(st.sampled_from(choices), min_size=n, max_size=n))


def _zip9_values(draw, n):
    random_codes = st.builds(
        lambda prefix, rest, tail: f"{prefix}{rest:03d}-{tail}", st.sampled_from(sorted(ZIP9_TABLES)),
        st.integers(0, 999), st.sampled_from(["0001", "12ND", "999D", "00N0"]),
    )
    padded = st.sampled_from(KNOWN_ZIP9).map(lambda code: f" {code}\t")
    one = st.one_of(st.sampled_from(KNOWN_ZIP9), random_codes, padded,
                    st.sampled_from(MALFORMED_ZIP9 + MISSING))
    return draw(st.lists(one, min_size=n, max_size=n))


def id_column(draw, n: int, repeated: bool = False):
    kind = draw(st.sampled_from(ID_TYPES))
    start, step = draw(st.integers(-5, 50)), draw(st.integers(1, 7))
    numbers = [start + step * position for position in draw(st.permutations(range(n)))]
    if repeated and n >= 2:
        numbers[-1] = numbers[0]
    if kind in ("str", "string", "string[pyarrow]"):
        texts = [f"p{v:04d}" for v in numbers]
        return pd.Series(texts, dtype=object if kind == "str" else kind), kind
    column = pd.Series(np.array(numbers, dtype=np.int64)).astype(kind)
    if kind in ("float64", "Int64") and n and rarely(draw, 2):
        column.iloc[draw(st.integers(0, n - 1))] = np.nan if kind == "float64" else pd.NA  # an unknown id
    return column, kind


def index_of(draw, n):
    if rarely(draw, 6):
        return pd.Index([3] * n)  # every row label the same
    return _index(draw, n)


@st.composite
def people(draw, min_rows=1, max_rows=14, repeated_ids=False, extra_labels=()) -> People:
    """A table of people: "id", "last", "first", "geoid", "zip9", "zip5", sometimes extra
    columns (with, from ``extra_labels``, a label an estimate also uses), in a drawn order."""
    n = 0 if min_rows == 0 and rarely(draw, 12) else draw(st.integers(max(min_rows, 1), max_rows))
    ids, kind = id_column(draw, n, repeated=repeated_ids and rarely(draw, 4))
    columns = {
        "id": ids,
        "last": text_column(draw, _values(draw, n, LAST_NAMES, numbers=rarely(draw, 5))),
        "first": text_column(draw, _values(draw, n, FIRST_NAMES, numbers=rarely(draw, 5))),
        "geoid": text_column(draw, _values(draw, n, GEOIDS)),
        "zip9": text_column(draw, _zip9_values(draw, n)),
        "zip5": text_column(draw, _values(draw, n, ["07661", "35004", "7661", "1234a", "123456"])),
    }
    if rarely(draw, 3):  # five-digit ZIP codes stored as numbers
        numbers = draw(st.lists(st.sampled_from([7661, 35004, 123456, 12345]), min_size=n, max_size=n))
        columns["zip5"] = pd.Series(np.array(numbers, dtype=np.int64))
    if draw(st.booleans()):
        columns["Notes"] = pd.Series(["note"] * n, dtype=object)
        columns["Balance"] = pd.Series(np.linspace(-1, 1, n).astype(">f8"))
        columns["Flag"] = pd.Series(pd.array([True, None] * n, dtype="boolean")[:n])
        columns[0] = pd.Series(np.arange(n, dtype=np.int16))  # a label that is no text
    for label in extra_labels:
        if draw(st.booleans()):
            columns[label] = pd.Series(np.arange(n, dtype=np.float64))
    names = draw(st.permutations(list(columns)))
    frame = pd.DataFrame({name: columns[name] for name in names})
    if "Notes" in frame.columns and rarely(draw, 2):
        frame.insert(0, "Notes", np.nan, allow_duplicates=True)  # a label given twice
    frame.index = index_of(draw, n)
    if rarely(draw, 4):  # every other row of a table twice as long: strided columns
        frame = _every_other_row(frame)
    return People(frame, kind)


def ids_of(frame: pd.DataFrame, column="id") -> List:
    return frame[column].tolist()
