"""The front ends with the real estimators, from small reference tables in the test's cache
folder: the merged output, its columns and order, the Geo Basis of each person and the
combined report."""
import gzip
import os
import warnings

import numpy as np
import pandas as pd
import pytest
from pandas.io.formats.style import Styler

import nalvo_vuzozodov as nv
from nalvo_vuzozodov.types import DemographicEstimation

RACES = ["White", "Black", "Asian/PI", "AI/AN", "Multi-Race", "Hispanic"]
RACE_COLUMNS = ["Cleaned Name", "Geo Basis", "Summary Level"] + RACES
S = ["WHITE_S", "BLACK_S", "ASIAN_S", "AMIND_S", "MULTI_S", "HISPA_S"]
G = ["WHITE_G", "BLACK_G", "ASIAN_G", "AMIND_G", "MULTI_G", "HISPA_G"]
GENDER = "Gender Estimate: Forename Match Results"
FORENAMES = pd.DataFrame({"FORENAME": ["MARY", "JOHN", "NAN", "ANNE"], "FEMALE_PCT": [0.99, 0.01, 0.97, 0.98]})
ZIP9_COLUMNS = ["ZIP9", "STATE20", "COUNTY20", "TRACT20", "BLKGRP20", "STATE10", "COUNTY10", "TRACT10", "BLKGRP10"]

# Persons A to E: A matches its block group by GEOID and its tract by ZIP+4; B the other
# way round; C its ZCTA by both; D nothing (an invalid GEOID, a code of no table row and
# a ZCTA without proportions); E has no ZIP+4 code. Ids and row labels out of order.
PEOPLE = pd.DataFrame(
    {
        "id": [4, 2, 1, 3, 5],
        "first": ["Mary", "john", "Zelda", "Mary Ann", "Nan"],
        "last": ["Smith", "Garcia", "Lee", "O'Brien", "Nan"],
        "geoid": ["01001000100135004", "01001000200      ", " " * 12 + "35004", "bad", "01001000100135004"],
        "zip": [" 35001-0001", "35002-0002 ", "35004-0003", "99999-0000", None],
        "income": [50.0, 60.0, 70.0, 80.0, 90.0],
    },
    index=[9, 9, 8, 8, 7],
)
# Per person, in input order: the surname row, the geography row used (None: none) and
# the Geo Basis and Summary Level of each path, and of both together.
SURNAME_ROW = ["SMITH", "GARCIA", "LEE", "OBRIEN", "NAN"]
BY_GEOID = [(0, "GEO_ID", "BLKGRP"), (3, "GEO_ID", "TRACT"), (4, "GEO_ID", "ZCTA"), (None, "GEO_ID", None),
            (0, "GEO_ID", "BLKGRP")]
BY_ZIP9 = [(3, "ZIP_9", "TRACT"), (0, "ZIP_9", "BLKGRP"), (4, "ZIP_9", "ZCTA"), (None, "ZIP_9", None),
           (None, None, None)]
BY_BOTH = [BY_GEOID[0], BY_ZIP9[1], BY_GEOID[2], BY_GEOID[3], BY_GEOID[4]]
FEMALE = [0.99, 0.01, np.nan, 0.99, 0.97]


def write_gzip_csv(path, frame):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with gzip.open(path, "wt", newline="") as file:
        frame.to_csv(file, index=False)


@pytest.fixture
def reference(tables):
    """The race tables of the race fixtures, the forename table and two ZIP+4 tables."""
    cache = str(tables.cache)
    write_gzip_csv(os.path.join(cache, "forename_gender_proportion_2020.csv.gz"), FORENAMES)
    write_gzip_csv(os.path.join(cache, "zip9", "ZIP35.csv.gz"), pd.DataFrame([
        ["35001-0001", "01", "001", "000200", "7", "01", "001", "000100", "1"],
        ["35002-0002", "01", "001", "000100", "1", "01", "001", "000200", "7"],
    ], columns=ZIP9_COLUMNS))
    write_gzip_csv(os.path.join(cache, "zip9", "ZIP99.csv.gz"), pd.DataFrame(
        [["99999-1111", "01", "001", "000100", "1", None, None, None, None]], columns=ZIP9_COLUMNS))
    return tables


def expected_race(tables, rows):
    """The race columns, computed from the tables as written: surname proportions times
    geography proportions, normalised."""
    surnames = tables.surnames.set_index("SURNAME")
    frame = pd.DataFrame(index=range(len(rows)), columns=RACE_COLUMNS, dtype=object)
    for position, (surname, (geo_row, basis, level)) in enumerate(zip(SURNAME_ROW, rows)):
        frame.loc[position, ["Geo Basis", "Summary Level"]] = [basis, level]
        if basis is not None:
            frame.loc[position, "Cleaned Name"] = surname
        if geo_row is not None:
            products = surnames.loc[surname, S].to_numpy(float) * tables.geography.loc[geo_row, G].to_numpy(float)
            frame.loc[position, RACES] = products / products.sum()
    frame[RACES] = frame[RACES].astype(float)
    return frame


def estimate(data=PEOPLE, **arguments):
    arguments = {"unique_id_column": "id", "first_name_column": "first", "last_name_column": "last", **arguments}
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no warning is expected from these inputs
        return nv.demographic_estimation(data, **arguments)


def check_output(output, data, extra_columns, tables=None, race_rows=None, female=None):
    assert output.columns.tolist() == [*data.columns, *extra_columns]
    assert output.index.tolist() == list(range(len(data)))
    pd.testing.assert_frame_equal(output[data.columns], data.reset_index(drop=True))
    if female is not None:
        np.testing.assert_array_equal(output["Female Pct"].to_numpy(float), female)
    if race_rows is not None:
        expected = expected_race(tables, race_rows)
        for column in ["Cleaned Name", "Geo Basis", "Summary Level"]:
            got = [None if pd.isna(value) else value for value in output[column]]
            assert got == [None if pd.isna(value) else value for value in expected[column]], column
        np.testing.assert_allclose(output[RACES].to_numpy(float), expected[RACES].to_numpy(float), rtol=1e-14)


def report_rows(report):
    """The report as shown: a section's name on its first row only."""
    return [tuple(line.split("|")) for line in report.to_string(delimiter="|").splitlines()[1:]]


def test_persons_a_to_e_through_both_paths(reference):
    data = PEOPLE.copy()
    result = estimate(data, geoid_column="geoid", zip9_column="zip")
    assert isinstance(result, DemographicEstimation) and isinstance(result.report, Styler)
    check_output(result.output, data, ["Female Pct", *RACE_COLUMNS], reference, BY_BOTH, FEMALE)
    pd.testing.assert_frame_equal(data, PEOPLE)

    # The gender section, then the race sections in the order the race estimate stores
    # them: the surname and geography counts are the ZIP+4 run's (its four valid codes).
    assert report_rows(result.report) == [
        (GENDER, "Exact Match", "3", "60.00%"),
        ("First Word (Space Delimited) Match", "1", "20.00%"),
        ("First Word (Hyphen Delimited) Match", "0", "0.00%"),
        ("Unmatched", "1", "20.00%"),
        ("GeoID Validation results", "Tract, Block Group and ZIP Code", "2", "40.00%"),
        ("Tract & Block Group, No ZIP Code", "0", "0.00%"),
        ("Tract & ZIP Code, No Block Group", "0", "0.00%"),
        ("Tract Only, No Block Group or ZIP Code", "1", "20.00%"),
        ("ZIP Code Only, No Tract or Block Group", "1", "20.00%"),
        ("Invalid Geocoding", "1", "20.00%"),
        ("Surname match counts", "Exact matches", "4", "100.00%"),
        ("Adjusted names", "0", "0.00%"),
        ("Default names", "0", "0.00%"),
        ("Unmatched names", "0", "0.00%"),
        ("Census Geo match results", "Blockgroup match", "1", "25.00%"),
        ("Tract match", "1", "25.00%"),
        ("ZCTA match", "1", "25.00%"),
        ("Unmatched Geog", "1", "25.00%"),
        ("ZIP9 Validation Results", "Valid Zip9 pattern (12345-1234)", "4", "80.00%"),
        ("Records not matching pattern", "0", "0.00%"),
        ("Records that are NaN", "1", "20.00%"),
        ("Zip9 to Census Geocoding Match", "Matched ZIP2: 35", "3", "75.00%"),
        ("Matched ZIP2: 99", "1", "25.00%"),
    ]
    assert result.report.data["Count"].dtype == np.int64


@pytest.mark.parametrize(
    "arguments, rows",
    [({"geoid_column": "geoid"}, BY_GEOID), ({"zip9_column": "zip"}, BY_ZIP9)],
    ids=["geoid", "zip9"],
)
def test_race_alone_by_each_path(reference, arguments, rows):
    result = estimate(PEOPLE, estimate_gender_proportion=False, first_name_column=None, **arguments)
    check_output(result.output, PEOPLE, RACE_COLUMNS, reference, rows)
    sections = list(result.report.data.index.get_level_values(0).unique())
    if "geoid_column" in arguments:
        assert sections == ["GeoID Validation results", "Surname match counts", "Census Geo match results"]
    else:
        assert sections == ["ZIP9 Validation Results", "Zip9 to Census Geocoding Match", "Surname match counts",
                            "Census Geo match results"]


def test_gender_alone(reference):
    result = estimate(PEOPLE, estimate_race_proportion=False, last_name_column=None)
    check_output(result.output, PEOPLE, ["Female Pct"], female=FEMALE)
    named = PEOPLE.set_index("id", drop=False)
    output = estimate(named, estimate_race_proportion=False, last_name_column=None).output
    pd.testing.assert_frame_equal(output, result.output)
    assert report_rows(result.report)[0] == (GENDER, "Exact Match", "3", "60.00%")


def test_coordinates_path(reference, polygons):
    # A and E inside block group 01-003-000300-3, which has no proportions: their ZCTA
    # 35004 is used; B in no state; C in ZCTA 35004 only; D without coordinates.
    data = PEOPLE.assign(lat=[1.0, 5.0, 5.0, np.nan, 1.0], lon=[22.0, 100.0, 24.0, np.nan, 22.0])
    result = estimate(data, latitude_column="lat", longitude_column="lon", zip9_column="zip")
    output = result.output
    assert output.columns.tolist() == [*data.columns, "Female Pct", *RACE_COLUMNS]
    # The ZIP+4 codes of A and B give finer levels; C's gives the same ZCTA.
    assert output[["Geo Basis", "Summary Level"]].values.tolist() == [
        ["ZIP_9", "TRACT"], ["ZIP_9", "BLKGRP"], ["LAT_LON", "ZCTA"], ["LAT_LON", None], ["LAT_LON", "ZCTA"]]
    assert "VESTRA_GEOID" not in output.columns and "VESTRA_GEOID" not in data.columns


def input_variants():
    """The same people as real tables hold them."""
    return {
        "big-endian ids, nullable text": PEOPLE.assign(
            id=PEOPLE["id"].to_numpy().astype(">i8"),
            **{column: PEOPLE[column].astype("string") for column in ["first", "last", "geoid", "zip"]},
        ),
        "nullable ids": PEOPLE.assign(id=PEOPLE["id"].astype("Int64")),
        "text ids": PEOPLE.assign(id=PEOPLE["id"].map("P{:03d}".format)),
        "float ids, plain index": PEOPLE.assign(id=PEOPLE["id"].astype(float)).reset_index(drop=True),
        # The index is set aside: a level named like the id column is no second key.
        "index named like the id column": PEOPLE.set_index("id", drop=False),
    }


@pytest.mark.parametrize("name", list(input_variants()))
def test_real_world_inputs(reference, name):
    data = input_variants()[name]
    result = estimate(data, geoid_column="geoid", zip9_column="zip")
    output = result.output
    assert output.columns.tolist() == [*data.columns, "Female Pct", *RACE_COLUMNS]
    assert output["id"].tolist() == data["id"].tolist()
    assert output["Geo Basis"].tolist() == ["GEO_ID", "ZIP_9", "GEO_ID", "GEO_ID", "GEO_ID"]
    np.testing.assert_array_equal(output["Female Pct"].to_numpy(float), FEMALE)
    expected = expected_race(reference, BY_BOTH)
    np.testing.assert_allclose(output[RACES].to_numpy(float), expected[RACES].to_numpy(float), rtol=1e-14)


def test_minority_estimation(reference):
    counts = ["TOTAL", "NHISP_TOTAL", "NHISP_WHITE", "NHISP_BLACK", "NHISP_AMIND", "NHISP_ASIAN", "NHISP_NHPI",
              "NHISP_OTHER", "NHISP_MULTI", "HISPA_TOTAL", "HISPA_WHITE", "HISPA_BLACK", "HISPA_AMIND",
              "HISPA_ASIAN", "HISPA_NHPI", "HISPA_OTHER", "HISPA_MULTI"]
    headcounts = pd.DataFrame({
        "SUMLEV": ["140", "140", "150"], "STATE": ["01", "01", "01"], "COUNTY": ["001", "001", "001"],
        "TRACT": ["000100", "000200", "000100"], "BLKGRP": [None, None, "1"], "ZCTA5": [None, None, None],
        **{name: [1000, 400, 7] for name in counts},
    })
    headcounts["NHISP_WHITE"] = [250, 400, 7]
    write_gzip_csv(os.path.join(str(reference.cache), "geo_headcounts_2021.csv.gz"), headcounts)
    data = PEOPLE.assign(zip=[" 35001-0001", "35002-0002 ", "35004-0003", "bad", None]).set_index("id", drop=False)
    with pytest.warns(UserWarning):
        result = nv.minority_estimation(data, "id", "zip")
    output = result.output
    assert output.columns.tolist()[:10] == [*PEOPLE.columns, "State", "County", "Tract", "Minority Proportion"]
    assert output.shape == (5, 6 + 21) and output["id"].tolist() == [4, 2, 1, 3, 5]
    # A: tract 000200 (all White); B: tract 000100; C: a code of no table row.
    np.testing.assert_array_equal(output["Minority Proportion"], [0.0, 0.75, np.nan, np.nan, np.nan])
    assert output["Tract"].tolist()[:3] == ["000200", "000100", None]
    assert report_rows(result.report) == [
        ("ZIP9 Validation Results", "Valid Zip9 pattern (12345-1234)", "3", "60.00%"),
        ("Records not matching pattern", "1", "20.00%"),
        ("Records that are NaN", "1", "20.00%"),
        ("Zip9 to Census Geocoding Match", "Matched ZIP2: 35", "3", "100.00%"),
    ]


@pytest.mark.parametrize("name", ["STATE", "ZCTA5", "SURNAME"])
def test_an_id_column_named_like_a_working_column_is_refused(reference, name):
    """Such an id would be overwritten by the estimate's own column and every person would
    lose their estimate without a word."""
    data = PEOPLE.assign(id=PEOPLE["id"].map("P{}".format)).rename(columns={"id": name})
    with pytest.raises(ValueError) as raised:
        estimate(data, unique_id_column=name, geoid_column="geoid", zip9_column="zip")
    assert str(raised.value) == (
        f"`unique_id_column`: {name} is the name of a column that the estimate builds (SURNAME, STATE, COUNTY, "
        "TRACT, BLKGRP, ZCTA5); give the id column another name"
    )
    if name != "SURNAME":  # the minority estimate has no surname column
        with pytest.raises(ValueError) as raised:
            nv.minority_estimation(data, name, "zip")
        assert str(raised.value) == (
            f"`unique_id_column`: {name} is the name of a column that the estimate builds (STATE, COUNTY, TRACT, "
            "BLKGRP, ZCTA5); give the id column another name"
        )
