import importlib
import warnings

import numpy as np
import pandas as pd
import pydantic
import pytest

import nalvo_vuzozodov
from nalvo_vuzozodov.demographic_estimation import _demographic_estimation as front_end
from nalvo_vuzozodov.types import DemographicEstimation

estimation_package = importlib.import_module("nalvo_vuzozodov.demographic_estimation")
GENDER = "Gender Estimate: Forename Match Results"
RACE_COLUMNS = ["Cleaned Name", "Geo Basis", "Summary Level", "White", "Black", "Asian/PI", "AI/AN", "Multi-Race", "Hispanic"]
RACE_REPORT = {
    "ZIP9 Validation Results": {"Valid Zip9 pattern (12345-1234)": {"Count": 2, "Percent": 0.5}},
    "Surname match counts": {"Exact": {"Count": 2, "Percent": 1.0}},
}


class RaceDouble:
    """Stands in for the race estimator: keeps its keyword arguments and returns an
    estimate for the people with a ZIP+4 code (as the ZIP+4 path does)."""

    made = []

    def __init__(self, **arguments):
        self.arguments = arguments
        RaceDouble.made.append(self)

    def estimate(self):
        if not self.arguments["zip9_column"]:
            return None, {}  # as the race estimator does when no column selects a way
        data = self.arguments["input_data"]
        ids = data[self.arguments["unique_id_column"]].to_numpy()
        ids = ids.astype(ids.dtype.newbyteorder("="))
        frame = pd.DataFrame({self.arguments["unique_id_column"]: ids[data[self.arguments["zip9_column"]].notna().to_numpy()]})
        for column in RACE_COLUMNS[:3]:
            frame[column] = ["SMITH", "ZIP_9", "TRACT"][RACE_COLUMNS.index(column)]
        for column in RACE_COLUMNS[3:]:
            frame[column] = 1 / 6
        return frame.sort_values(frame.columns[0]).reset_index(drop=True), RACE_REPORT


@pytest.fixture(autouse=True)
def race_double(monkeypatch):
    RaceDouble.made = []
    monkeypatch.setattr(front_end, "RaceEstimation", RaceDouble)
    return RaceDouble


@pytest.fixture(autouse=True)
def forenames(isolated_cache, make):
    isolated_cache.mkdir(exist_ok=True)
    table = pd.DataFrame({"FORENAME": ["MARY", "JOHN"], "FEMALE_PCT": [0.99, 0.01]})
    (isolated_cache / "forename_gender_proportion_2020.csv.gz").write_bytes(make.gzip_csv(table))


PEOPLE = pd.DataFrame(
    {
        "id": [3, 1, 2],
        "first": ["Mary", "zelda", "john"],
        "last": ["Smith", "Jones", "Doe"],
        "zip": ["12345-1234", None, "12345-0001"],
    },
    index=[5, 5, 0],
)


def call(data=PEOPLE, **arguments):
    arguments = {"unique_id_column": "id", "first_name_column": "first", "last_name_column": "last",
                 "zip9_column": "zip", **arguments}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = nalvo_vuzozodov.demographic_estimation(data, **arguments)
    return result, [str(w.message) for w in caught]


def test_both_estimates_merged_onto_the_input():
    data = PEOPLE.copy()
    result, messages = call(data)
    assert messages == []
    assert isinstance(result, DemographicEstimation)
    output = result.output
    assert output.columns.tolist() == [*PEOPLE.columns, "Female Pct", *RACE_COLUMNS]
    assert output["id"].tolist() == [3, 1, 2] and output.index.tolist() == [0, 1, 2]
    np.testing.assert_array_equal(output["Female Pct"], [0.99, np.nan, 0.01])
    assert output["Geo Basis"].tolist()[0::2] == ["ZIP_9", "ZIP_9"]
    assert output.loc[1, RACE_COLUMNS].isna().all()  # left out of the race estimate
    assert [key for key in result.report.data.index] == [
        (GENDER, "Exact Match"), (GENDER, "First Word (Space Delimited) Match"),
        (GENDER, "First Word (Hyphen Delimited) Match"), (GENDER, "Unmatched"),
        ("ZIP9 Validation Results", "Valid Zip9 pattern (12345-1234)"), ("Surname match counts", "Exact"),
    ]
    pd.testing.assert_frame_equal(data, PEOPLE)


def test_race_options_get_their_defaults_on_the_race_path():
    call(estimate_gender_proportion=False)
    (race,) = RaceDouble.made
    arguments = race.arguments
    assert arguments["input_data"] is PEOPLE
    assert list(arguments) == [
        "input_data", "unique_id_column", "last_name_column", "zip9_column", "geoid_column",
        "latitude_column", "longitude_column", "zip5_column", "census_year",
        "adult_population_only", "use_surname_defaults", "verbose",
    ]
    assert (arguments["census_year"], arguments["adult_population_only"], arguments["use_surname_defaults"]) == (2021, False, True)
    call(estimate_gender_proportion=False, census_year=2010, adult_population_only=True, use_surname_defaults=False)
    arguments = RaceDouble.made[-1].arguments
    assert (arguments["census_year"], arguments["adult_population_only"], arguments["use_surname_defaults"]) == (2010, True, False)


def test_single_estimator_results():
    result, messages = call(estimate_gender_proportion=False)
    assert messages == ["Ignoring `first`: `first_name_column` as it is only applicable for estimating gender proportions"]
    assert result.output.columns.tolist() == [*PEOPLE.columns, *RACE_COLUMNS]
    assert list(result.report.data.index) == [(s, k) for s, keys in RACE_REPORT.items() for k in keys]
    assert result.report.to_string(delimiter="|").splitlines()[1].endswith("|2|50.00%")

    result, messages = call(estimate_race_proportion=False, census_year=2015, zip9_column=None, last_name_column=None)
    assert messages == ["Ignoring `census_year`: 2015 as it is only applicable for estimating race proportions"]
    assert result.output.columns.tolist() == [*PEOPLE.columns, "Female Pct"]
    assert result.report.data["Count"].tolist() == [2, 0, 0, 1]
    assert result.report.data["Count"].dtype == np.int64
    assert RaceDouble.made[1:] == []


def test_reserved_columns_are_kept_with_suffixes():
    data = PEOPLE.assign(White="mine")
    result, messages = call(data, estimate_gender_proportion=False, first_name_column=None)
    assert messages == ["column name `White` reserved. It will be renamed in the return object"]
    assert "White_x" in result.output.columns and "White_y" in result.output.columns
    assert result.output["White_x"].tolist() == ["mine"] * 3


@pytest.mark.parametrize(
    "data, arguments, message",
    [
        (PEOPLE, {"unique_id_column": "key"}, "`key` not found in `input_data`."),
        (PEOPLE.assign(id=[1, 1, 2]), {}, "`unique_id_column`: id in input_data must be unique"),
        (PEOPLE.assign(id=[1, 1, 2]), {"estimate_race_proportion": False, "estimate_gender_proportion": False},
         "`unique_id_column`: id in input_data must be unique"),
        (PEOPLE.iloc[:0], {}, "`data` is empty"),
        (PEOPLE.iloc[:0], {"estimate_race_proportion": False, "estimate_gender_proportion": False}, "`data` is empty"),
        (PEOPLE.iloc[:0, 1:], {}, "`id` not found in `input_data`."),
        (PEOPLE, {"first_name_column": None}, "`None` must be a string."),
        (PEOPLE, {"adult_population_only": True}, "`adult_population_only` for estimating race is only supported for Decennial Census (2010 or 2020)"),
    ],
)
def test_errors_before_any_estimator(data, arguments, message, race_double):
    with pytest.raises(ValueError) as error:
        call(data, **arguments)
    assert str(error.value) == message
    assert race_double.made == []


@pytest.mark.parametrize("gender", [True, False])
def test_no_race_estimate_made(gender):
    """An empty text as the only location column passes every check but selects no way to
    the geography: a clear error, not a failure deep in the merge."""
    with pytest.raises(ValueError) as error:
        call(zip9_column="", estimate_gender_proportion=gender)
    assert str(error.value) == (
        "No race estimate was made: `zip9_column`, `geoid_column` or (`latitude_column` and "
        "`longitude_column`) must name columns of `input_data`, not empty text"
    )


def test_no_estimate_asked():
    data = PEOPLE.assign(zip5=[7661, 12345, None])
    result, messages = call(data, zip5_column="zip5", estimate_race_proportion=False, estimate_gender_proportion=False)
    assert result is None
    # Only the five-digit ZIP check spoke.
    assert [message.split(" ")[:2] for message in messages] == [["WARNING:", "The"], ["WARNING:", "2"]]


def test_missing_last_name_fails_after_the_gender_estimate():
    with pytest.raises(ValueError) as error:
        call(last_name_column=None)
    assert str(error.value) == "`None` must be a string."


def test_big_endian_ids():
    data = PEOPLE.assign(id=np.array([3, 1, 2], dtype=">i8"))
    result, _ = call(data)
    assert result.output["id"].tolist() == [3, 1, 2]
    np.testing.assert_array_equal(result.output["Female Pct"], [0.99, np.nan, 0.01])


def test_argument_validation():
    with pytest.raises(pydantic.ValidationError):
        nalvo_vuzozodov.demographic_estimation(PEOPLE.to_dict(), unique_id_column="id")
    with pytest.raises(pydantic.ValidationError):
        nalvo_vuzozodov.minority_estimation(PEOPLE, unique_id_column="id", zip9_column=None)
    # A number given as a column name arrives as its text.
    data = PEOPLE.rename(columns={"id": "7"})
    result, _ = call(data, unique_id_column=7, estimate_race_proportion=False)
    assert result.output["7"].tolist() == [3, 1, 2]


def test_minority_front_end(isolated_cache, make, monkeypatch):
    (isolated_cache / "zip9").mkdir()
    zip_table = pd.DataFrame(
        [["12345-1234", "01", "001", "000100", "1", "11", "011", "001100", "1"]],
        columns=["ZIP9", "STATE20", "COUNTY20", "TRACT20", "BLKGRP20", "STATE10", "COUNTY10", "TRACT10", "BLKGRP10"],
    )
    (isolated_cache / "zip9" / "ZIP12.csv.gz").write_bytes(make.gzip_csv(zip_table))
    counts = {name: [100] for name in ["TOTAL", "NHISP_TOTAL", "NHISP_WHITE", "NHISP_BLACK", "NHISP_AMIND", "NHISP_ASIAN",
                                      "NHISP_NHPI", "NHISP_OTHER", "NHISP_MULTI", "HISPA_TOTAL", "HISPA_WHITE", "HISPA_BLACK",
                                      "HISPA_AMIND", "HISPA_ASIAN", "HISPA_NHPI", "HISPA_OTHER", "HISPA_MULTI"]}
    counts["NHISP_WHITE"] = [40]
    headcounts = pd.DataFrame({"SUMLEV": ["140"], "STATE": ["01"], "COUNTY": ["001"], "TRACT": ["000100"],
                               "BLKGRP": [None], "ZCTA5": [None], **counts})
    (isolated_cache / "geo_headcounts_2021.csv.gz").write_bytes(make.gzip_csv(headcounts))

    # No checks of its own: repeated ids go to the estimator as they are.
    data = PEOPLE.assign(id=[3, 3, 2], zip=["12345-1234", "12345-1234", "12345-0001"])
    result = nalvo_vuzozodov.minority_estimation(data, "id", "zip")
    output = result.output
    assert output.columns.tolist()[:6] == [*PEOPLE.columns, "State", "County"]
    assert output.shape[1] == 4 + 21
    np.testing.assert_array_equal(output["Minority Proportion"], [0.6] * 4 + [np.nan])
    assert output["id"].tolist() == [3, 3, 3, 3, 2]
    assert list(result.report.data.index.get_level_values(0).unique()) == ["ZIP9 Validation Results", "Zip9 to Census Geocoding Match"]


def test_published_names():
    assert estimation_package.__all__ == [
        "demographic_estimation", "minority_estimation", "RaceEstimation", "GenderEstimation",
        "MinorityEstimation", "Cache",
    ]
    assert nalvo_vuzozodov.demographic_estimation is front_end.demographic_estimation
    assert nalvo_vuzozodov.minority_estimation is front_end.minority_estimation
    assert nalvo_vuzozodov.GenderEstimation is estimation_package.GenderEstimation
