import gzip
import os

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov.demographic_estimation import RaceEstimation

RACES = ["White", "Black", "Asian/PI", "AI/AN", "Multi-Race", "Hispanic"]
COLUMNS = ["id", "Cleaned Name", "Geo Basis", "Summary Level"] + RACES
S = ["WHITE_S", "BLACK_S", "ASIAN_S", "AMIND_S", "MULTI_S", "HISPA_S"]
G = ["WHITE_G", "BLACK_G", "ASIAN_G", "AMIND_G", "MULTI_G", "HISPA_G"]

# Persons A to E: A matches its block group by GEOID and its tract by ZIP+4; B the other
# way round; C its ZCTA by both; D nothing; E has no ZIP+4 code.
PEOPLE = pd.DataFrame(
    {
        "id": [4, 2, 1, 3, 5],
        "last": ["Smith", "Garcia", "Lee", "O'Brien", "Nan"],
        "geoid": ["01001000100135004", "01001000200      ", " " * 12 + "35004",
                  "bad", "01001000100135004"],
        "zip": [" 35001-0001", "35002-0002 ", "35004-0003", "99999-0000", None],
    },
    index=[9, 9, 8, 8, 7],
)
PERSON = {4: "A", 2: "B", 1: "C", 3: "D", 5: "E"}


def write_zip9(cache, prefix, rows):
    folder = os.path.join(cache, "zip9")
    os.makedirs(folder, exist_ok=True)
    frame = pd.DataFrame(
        rows, columns=["ZIP9", "STATE20", "COUNTY20", "TRACT20", "BLKGRP20", "STATE10", "COUNTY10",
                       "TRACT10", "BLKGRP10"]
    )
    with gzip.open(os.path.join(folder, f"ZIP{prefix}.csv.gz"), "wt") as file:
        frame.to_csv(file, index=False)


@pytest.fixture
def zip9(tables):
    write_zip9(tables.cache, "35", [
        ["35001-0001", "01", "001", "000200", "7", "01", "001", "000100", "1"],
        ["35002-0002", "01", "001", "000100", "1", "01", "001", "000200", "7"],
    ])
    write_zip9(tables.cache, "99", [["99999-1111", "01", "001", "000100", "1"] + [None] * 4])
    return tables


def run(data=PEOPLE, **arguments):
    race = RaceEstimation(data, "id", "last", **arguments)
    return race, *race.estimate()


def independent(race, surname, geo_row):
    products = race.surname_df.loc[surname, S].to_numpy(float) * race.geo_bisg_df.loc[geo_row, G].to_numpy(float)
    return products / products.sum()


def test_both_paths_merged_by_precedence(zip9, recwarn):
    data = PEOPLE.copy()
    race, estimate, report = run(data, geoid_column="geoid", zip9_column="zip")
    pd.testing.assert_frame_equal(data, PEOPLE)
    assert list(estimate.columns) == COLUMNS and estimate.index.tolist() == [0, 1, 2, 3, 4]
    rows = [(PERSON[i], basis, level) for i, basis, level in
            estimate[["id", "Geo Basis", "Summary Level"]].itertuples(index=False)]
    assert rows == [("A", "GEO_ID", "BLKGRP"), ("E", "GEO_ID", "BLKGRP"), ("B", "ZIP_9", "BLKGRP"),
                    ("C", "GEO_ID", "ZCTA"), ("D", "GEO_ID", None)]
    b = estimate.iloc[2]
    np.testing.assert_allclose(b[RACES].to_numpy(float), independent(race, "GARCIA", 0), rtol=1e-15)
    assert estimate.iloc[4][RACES].isna().all()
    assert report is race.report
    assert list(report) == ["GeoID Validation results", "Surname match counts", "Census Geo match results",
                            "ZIP9 Validation Results", "Zip9 to Census Geocoding Match"]
    # The surname and geography sections are the ZIP+4 run's: its four valid codes.
    assert report["Census Geo match results"] == {
        "Blockgroup match": {"Count": 1, "Percent": 0.25}, "Tract match": {"Count": 1, "Percent": 0.25},
        "ZCTA match": {"Count": 1, "Percent": 0.25}, "Unmatched Geog": {"Count": 1, "Percent": 0.25},
    }
    assert report["Surname match counts"]["Exact matches"] == {"Count": 4, "Percent": 1.0}
    assert report["ZIP9 Validation Results"]["Records that are NaN"] == {"Count": 1, "Percent": 0.2}


def test_each_path_alone(zip9):
    _race, by_geoid, report = run(geoid_column="geoid")
    assert list(by_geoid.columns) == COLUMNS and by_geoid["id"].tolist() == [1, 2, 3, 4, 5]
    assert set(by_geoid["Geo Basis"]) == {"GEO_ID"}
    assert by_geoid["Summary Level"].tolist() == ["ZCTA", "TRACT", None, "BLKGRP", "BLKGRP"]
    # Row labels: positions of the rows taken level by level.
    assert by_geoid.index.tolist() == [3, 2, 4, 0, 1]
    assert list(report) == ["GeoID Validation results", "Surname match counts", "Census Geo match results"]

    _race, by_zip, report = run(zip9_column="zip")
    assert by_zip["id"].tolist() == [1, 2, 3, 4] and set(by_zip["Geo Basis"]) == {"ZIP_9"}
    assert by_zip["Summary Level"].tolist() == ["ZCTA", "BLKGRP", None, "TRACT"]
    assert list(report) == ["ZIP9 Validation Results", "Zip9 to Census Geocoding Match",
                            "Surname match counts", "Census Geo match results"]


def test_census_year_and_adult_tables(zip9):
    changed = zip9.geography.copy()
    changed.loc[0, "WHITE_G"] = 0.9
    zip9(geography=changed, years=[2015])
    zip9(geography=changed.assign(HISPA_G=0.5), years=[2020], adult=True)
    race, estimate, _ = run(geoid_column="geoid", census_year=2015)
    a = estimate.set_index("id").loc[4, RACES].to_numpy(float)
    np.testing.assert_allclose(a, independent(race, "SMITH", 0), rtol=1e-15)
    assert race.geo_bisg_df.loc[0, "WHITE_G"] == 0.9
    race, estimate, _ = run(geoid_column="geoid", census_year=2020, adult_population_only=True)
    assert (race.geo_bisg_df["HISPA_G"] == 0.5).all()
    # The ZIP+4 path of 2015 uses the 2010 geography: A's code then lies in block group 1.
    _race, estimate, _ = run(zip9_column="zip", census_year=2015)
    assert estimate.set_index("id").loc[[4, 2], "Summary Level"].tolist() == ["BLKGRP", "TRACT"]


def test_path_choice(zip9, polygons):
    # Latitude without longitude: the GEOID column is used.
    data = PEOPLE.assign(lat=1.0, lon=1.0)
    _race, estimate, _ = run(data, geoid_column="geoid", latitude_column="lat")
    assert set(estimate["Geo Basis"]) == {"GEO_ID"}
    # A caller's GEOID column named like the built one counts as built from coordinates.
    _race, estimate, _ = run(data.rename(columns={"geoid": "VESTRA_GEOID"}), geoid_column="VESTRA_GEOID")
    assert set(estimate["Geo Basis"]) == {"LAT_LON"}
    # Empty names select no path.
    race, estimate, report = run(data, geoid_column="", zip9_column="")
    assert estimate is None and report == {} and race.report is report


def test_coordinates_path(zip9, polygons):
    data = PEOPLE.assign(lat=[1.0, 7.0, 5.0, 5.0, np.nan], lon=[22.0, 7.0, 22.0, 100.0, np.nan])
    race, estimate, report = run(data, geoid_column="geoid", latitude_column="lat", longitude_column="lon")
    assert race.geoid_column == "VESTRA_GEOID" and "VESTRA_GEOID" not in data
    assert race.input_data["VESTRA_GEOID"].tolist() == [
        "01003000300335004", "06" + " " * 15, "01003000300335004", " " * 17, " " * 17]
    assert race.input_data.index.tolist() == [9, 9, 8, 8, 7]
    assert set(estimate["Geo Basis"]) == {"LAT_LON"} and estimate["id"].tolist() == [1, 2, 3, 4, 5]
    assert report["GeoID Validation results"]["Tract, Block Group and ZIP Code"]["Count"] == 2


def test_zip9_path_edges(zip9, recwarn):
    _race, estimate, report = run(PEOPLE.assign(zip=["bad", None, "x", "12", None]), zip9_column="zip")
    assert list(estimate.columns) == COLUMNS and len(estimate) == 0
    with pytest.raises(AssertionError) as raised:
        run(zip9_column="nothing")
    assert str(raised.value) == ""
    with pytest.raises(KeyError):
        run(geoid_column="nothing")
    # With no valid ZIP+4 code every row of the merge comes from the GEOID path.
    _race, merged, _ = run(PEOPLE.assign(zip=None), geoid_column="geoid", zip9_column="zip")
    assert merged["Geo Basis"].tolist() == ["GEO_ID"] * 5


def test_zip9_pattern_of_a_subclass_decides_the_check_and_the_geocoding(zip9):
    # A pattern that refuses D's code 99999-0000, valid by the usual one.
    class OwnPattern(RaceEstimation):
        zip9_regex = r"3500[0-9]-[0-9]{4}"

    race = OwnPattern(PEOPLE, "id", "last", zip9_column="zip")
    with pytest.warns(UserWarning) as caught:
        estimate, report = race.estimate()
    assert [str(w.message) for w in caught] == [
        "\n\nWARNING: 1 records in the zip column did not match expected format of 12345-1234"
        "\n\nExample invalid records:\n99999-0000\n\n"
    ]
    assert estimate["id"].tolist() == [1, 2, 4]
    assert [entry["Count"] for entry in report["ZIP9 Validation Results"].values()] == [3, 1, 1]
    assert list(report["Zip9 to Census Geocoding Match"]) == ["Matched ZIP2: 35"]


def test_merge_by_steps_with_repeated_ids():
    race = RaceEstimation(PEOPLE, "id", "last", geoid_column="geoid")

    def frame(ids, levels, basis):
        return pd.DataFrame({"id": ids, "Cleaned Name": "X", "Geo Basis": basis, "Summary Level": levels,
                             **{race_: 0.0 for race_ in RACES}})

    geo = frame([1, 1, 2, 3], ["TRACT", "TRACT", None, "BLKGRP"], "GEO_ID")
    zip_ = frame([1, 2, 4, 3], ["BLKGRP", "ZCTA", None, "BLKGRP"], "ZIP_9")
    merged = race._merge_geo_zip(geo, zip_)
    assert list(zip(merged["id"], merged["Geo Basis"])) == [(3, "GEO_ID"), (1, "ZIP_9"), (2, "ZIP_9"),
                                                              (4, "ZIP_9")]
    unique = race._merge_geo_zip(geo.iloc[1:], zip_)
    assert list(zip(unique["id"], unique["Geo Basis"])) == [(3, "GEO_ID"), (1, "ZIP_9"), (2, "ZIP_9"),
                                                              (4, "ZIP_9")]


@pytest.mark.parametrize(
    "ids", [pd.array([4, 2, 1, 3, 5], dtype="Int64"), np.array([4, 2, 1, 3, 5], dtype=">i8")]
)
def test_coordinates_path_with_nullable_and_big_endian_ids(zip9, polygons, ids):
    data = PEOPLE.assign(id=ids, lat=1.0, lon=22.0)
    race, estimate, _ = run(data, latitude_column="lat", longitude_column="lon")
    assert race.input_data["VESTRA_GEOID"].tolist() == ["01003000300335004"] * 5
    assert race.input_data.index.tolist() == [9, 9, 8, 8, 7]
    assert estimate["id"].tolist() == [1, 2, 3, 4, 5]
    with pytest.raises(ValueError) as raised:
        run(race.input_data, latitude_column="lat", longitude_column="lon")
    assert str(raised.value) == (
        "`input_data` already has a column VESTRA_GEOID, the name of the GEOID built from the coordinates."
    )


def test_patterns_of_the_callers_own_through_the_geoid_path(zip9):
    _race, expected, _ = run(geoid_column="geoid")
    race = RaceEstimation(PEOPLE, "id", "last", geoid_column="geoid")
    race.geo_patterns["Never"] = "^x{99}$"
    estimate, report = race.estimate()
    pd.testing.assert_frame_equal(estimate, expected)
    assert report["GeoID Validation results"]["Never"] == {"Count": 0, "Percent": 0.0}


def test_big_endian_ids_and_nullable_text_columns(zip9):
    _race, expected, _ = run(geoid_column="geoid", zip9_column="zip")
    data = PEOPLE.assign(
        id=PEOPLE["id"].to_numpy().astype(">i8"),
        last=PEOPLE["last"].astype("string"),
        geoid=PEOPLE["geoid"].astype("string"),
        zip=PEOPLE["zip"].astype("string"),
    )
    _race, estimate, _ = run(data, geoid_column="geoid", zip9_column="zip")
    assert estimate["id"].tolist() == expected["id"].tolist()
    pd.testing.assert_frame_equal(estimate.drop(columns="id"), expected.drop(columns="id"))
