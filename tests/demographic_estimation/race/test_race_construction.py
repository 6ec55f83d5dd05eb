import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import RaceEstimation as PackageRaceEstimation
from nalvo_vuzozodov.demographic_estimation import RaceEstimation
from nalvo_vuzozodov.demographic_estimation._zip9_mixin import ZIP9MatchMixin

PEOPLE = pd.DataFrame({"id": [1, 2], "last": ["Smith", "Lee"], "geoid": ["0" * 17, "1" * 17]})
EVERY_GROUP = "Atleast `zip9_column`, `geoid_column` or (`latitude_column` and `longitude_column`) must be provided for estimating race proportions"
ADULT = "Adult Populations by Race are only available in the Decennial Census (2010 or 2020)."
RANGE = "`census_year` must be an int in range [2010 to 2021]"


def build(data=PEOPLE, **arguments):
    settings = {"unique_id_column": "id", "last_name_column": "last", "geoid_column": "geoid"}
    settings.update(arguments)
    return RaceEstimation(data, **settings)


@pytest.mark.parametrize(
    "data, arguments, message",
    [
        # The empty table is refused before any column is looked at.
        (PEOPLE.iloc[:0], {"unique_id_column": "nothing"}, "`input_data` is empty"),
        (pd.DataFrame(index=[0, 1]), {}, "`input_data` is empty"),
        (PEOPLE, {"unique_id_column": None}, "`None` must be a string."),
        (PEOPLE, {"unique_id_column": 3}, "`3` must be a string."),
        (PEOPLE, {"unique_id_column": "ID"}, "`ID` not found in `input_data`."),
        # Repeated ids are refused before the last-name column is looked at.
        (PEOPLE.assign(id=[7, 7]), {"last_name_column": "nothing"},
         "`unique_id_column`: id in input data must be unique"),
        (PEOPLE, {"last_name_column": None}, "`None` must be a string."),
        (PEOPLE, {"last_name_column": "surname"}, "`surname` not found in `input_data`."),
        (PEOPLE, {"census_year": "2020"}, "`census_year`: 2020 - <class 'str'> - must be an int. "),
        (PEOPLE, {"census_year": np.int64(2020)},
         "`census_year`: 2020 - <class 'numpy.int64'> - must be an int. "),
        (PEOPLE, {"census_year": 2020.0}, "`census_year`: 2020.0 - <class 'float'> - must be an int. "),
        (PEOPLE, {"census_year": 2009}, RANGE),
        (PEOPLE, {"census_year": 2022}, RANGE),
        (PEOPLE, {"census_year": True}, RANGE),
        # The range comes before the adult-population test.
        (PEOPLE, {"census_year": 2009, "adult_population_only": True}, RANGE),
        (PEOPLE, {"adult_population_only": True}, ADULT),
        (PEOPLE, {"census_year": 2015, "adult_population_only": True}, ADULT),
        (PEOPLE, {"geoid_column": None}, EVERY_GROUP),
        (PEOPLE, {"geoid_column": None, "latitude_column": "geoid"}, EVERY_GROUP),
        (PEOPLE, {"geoid_column": None, "longitude_column": "geoid"}, EVERY_GROUP),
    ],
)
def test_constructor_checks_in_order(data, arguments, message):
    with pytest.raises(ValueError) as raised:
        build(data, **arguments)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "arguments",
    [
        {"census_year": 2010, "adult_population_only": True},
        {"census_year": 2020, "adult_population_only": True},
        {"geoid_column": None, "latitude_column": "a", "longitude_column": "b"},
        {"geoid_column": "geoid", "latitude_column": "a"},
        {"geoid_column": ""},
        {"geoid_column": None, "zip9_column": ""},
    ],
)
def test_constructor_accepts(arguments):
    build(**arguments)


def test_attributes_and_patterns():
    data = PEOPLE.copy()
    first = RaceEstimation(data, "id", "last", "zip", "geoid", "lat", "lon", "zip5", 2020, True, False, True)
    assert isinstance(first, ZIP9MatchMixin) and PackageRaceEstimation is RaceEstimation
    assert first.input_data is data
    assert [first.unique_id_column, first.last_name_column, first.zip9_column, first.geoid_column,
            first.latitude_column, first.longitude_column, first.zip5_column, first.census_year,
            first.adult_population_only, first.use_surname_defaults, first.verbose] == [
        "id", "last", "zip", "geoid", "lat", "lon", "zip5", 2020, True, False, True]
    assert list(first.geo_patterns.items()) == [
        ("Tract, Block Group and ZIP Code", "^[0-9]{17}$"),
        ("Tract & Block Group, No ZIP Code", "^[0-9]{12}[ ]{5}$"),
        ("Tract & ZIP Code, No Block Group", "^[0-9]{11}[ ][0-9]{5}$"),
        ("Tract Only, No Block Group or ZIP Code", "^[0-9]{11}[ ][ ]{5}$"),
        ("ZIP Code Only, No Tract or Block Group", "^[ ]{11}[ ][0-9]{5}$"),
    ]
    assert first.report == {}
    second = build()
    assert (second.census_year, second.adult_population_only, second.use_surname_defaults,
            second.verbose, second.zip9_column) == (2021, False, True, False, None)
    # Each object has its own patterns and report.
    second.geo_patterns["extra"] = "x"
    second.report["x"] = {}
    assert "extra" not in build().geo_patterns and build().report == {}


def test_layout_check():
    estimator = build()
    frame = pd.DataFrame(columns=["SUMLEV", "STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5", "WHITE_G",
                                  "BLACK_G", "ASIAN_G", "AMIND_G", "MULTI_G", "EXTRA"])
    columns = ["SUMLEV", "STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5", "WHITE_G", "BLACK_G",
               "ASIAN_G", "AMIND_G", "MULTI_G", "HISPA_G"]
    assert estimator._test_layout(frame, columns[:-1], "Geo Proportion") is None
    with pytest.raises(ValueError) as raised:
        estimator._test_layout(frame, columns, "Geo Proportion")
    assert str(raised.value) == (
        "Geo Proportion layout error, must contain " + ", ".join(columns) + ".\n"
        "Provided layout was missing HISPA_G.Complete layout was " + str(frame.columns)
    )
