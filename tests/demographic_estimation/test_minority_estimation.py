import numpy as np
import pandas as pd
import pydantic
import pytest

from nalvo_vuzozodov.demographic_estimation import MinorityEstimation

RACES = ["TOTAL", "WHITE", "BLACK", "AMIND", "ASIAN", "NHPI", "OTHER", "MULTI"]
COUNTS = ["TOTAL"] + [f"{part}_{race}" for part in ("NHISP", "HISPA") for race in RACES]
LABELS = ["Total"] + [
    f"{part} {race}"
    for part in ("Non-Hispanic", "Hispanic")
    for race in ["Total", "White", "Black", "AI/AN", "Asian", "PI", "Other", "Multi-Race"]
]
ADULT_ERROR = (
    "Adult population census data is only available for the Decennial Census. "
    "`census_year` must be 2010 or 2020 when `adult_population_only` is set to true."
)


def counts(total, white, start):
    """Seventeen headcounts: TOTAL, then NHISP_TOTAL = start, NHISP_WHITE, then start + 2, ..."""
    values = [total, start, white] + list(range(start + 2, start + 16))
    return dict(zip(COUNTS, values))


def tract(sumlev, state, county, tract_code, total, white, start):
    return {"SUMLEV": sumlev, "STATE": state, "COUNTY": county, "TRACT": tract_code,
            "BLKGRP": None, "ZCTA5": None, **counts(total, white, start)}


HEADCOUNTS = pd.DataFrame(
    [
        tract("150", "01", "001", "000100", 5, 5, 900),  # a block group: not a tract row
        tract("140", "01", "001", "000100", 1000, 250, 100),
        tract("140", "01", "001", "000100", 50, 50, 500),  # repeated tract: the first row wins
        tract("140", "01", "001", "000200", 0, 0, 0),
        tract("140", "11", "011", "001100", 40, 10, 200),  # 2010 geography
    ]
)


def zip_table(rows):
    columns = ["ZIP9", "STATE20", "COUNTY20", "TRACT20", "BLKGRP20", "STATE10", "COUNTY10", "TRACT10", "BLKGRP10"]
    return pd.DataFrame(rows, columns=columns)


@pytest.fixture
def cache(isolated_cache, make):
    """The ZIP+4 tables of the prefixes 07 and 94 and the headcount tables, in the cache."""
    (isolated_cache / "zip9").mkdir(parents=True)
    tables = {
        "07": zip_table([
            ["07001-0001", "01", "001", "000100", "1", "11", "011", "001100", "1"],
            ["07002-0002", "01", "001", "000200", "1", "11", "011", "009900", "1"],
        ]),
        "94": zip_table([["94001-0001", "02", "001", "000100", "1", "12", "001", "000100", "1"]]),
    }
    for prefix, table in tables.items():
        (isolated_cache / "zip9" / f"ZIP{prefix}.csv.gz").write_bytes(make.gzip_csv(table))
    for name in ["geo_headcounts_2021", "geo_headcounts_2015", "geo_headcounts_2010_18plus"]:
        (isolated_cache / f"{name}.csv.gz").write_bytes(make.gzip_csv(HEADCOUNTS))
    return isolated_cache


PEOPLE = pd.DataFrame(
    {
        "id": [6, 3, 1, 5, 2, 4],
        "zip": [None, " 07001-0001 ", "07002-0002", "bad", "94001-0001", "94999-9999"],
    },
    index=[7, 7, 7, 0, 0, 1],
)


def expected_row(person, codes, proportion, values):
    state, county, tract_code = codes
    return [person, state, county, tract_code, proportion, *values]


def headcount_values(total, white, start):
    return list(counts(total, white, start).values())


def test_estimate_frame_and_report(cache):
    data = PEOPLE.copy()
    with pytest.warns(UserWarning, match="1 records in the zip column"):
        frame, report = MinorityEstimation(data, "id", "zip").estimate()
    missing = [np.nan] * 17
    expected = pd.DataFrame(
        [
            expected_row(1, (None, None, None), np.nan, headcount_values(0, 0, 0)),
            expected_row(2, (None, None, None), np.nan, missing),  # tract not in the table
            expected_row(3, ("01", "001", "000100"), 0.75, headcount_values(1000, 250, 100)),
            expected_row(4, (None, None, None), np.nan, missing),  # code not in the ZIP+4 table
        ],
        columns=["id", "State", "County", "Tract", "Minority Proportion", *LABELS],
    )
    pd.testing.assert_frame_equal(frame, expected, check_dtype=False)
    assert frame["Minority Proportion"].dtype == np.float64
    assert list(report) == ["ZIP9 Validation Results", "Zip9 to Census Geocoding Match"]
    assert report["ZIP9 Validation Results"]["Records not matching pattern"] == {"Count": 1, "Percent": 1 / 6}
    assert report["Zip9 to Census Geocoding Match"] == {
        "Matched ZIP2: 07": {"Count": 2, "Percent": 0.5},
        "Matched ZIP2: 94": {"Count": 2, "Percent": 0.5},
    }
    pd.testing.assert_frame_equal(data, PEOPLE)  # the blanks stay in the caller's table
    # A second call gives equal results and stores each section once.
    with pytest.warns(UserWarning):
        again_frame, again_report = MinorityEstimation(data, "id", "zip").estimate()
    pd.testing.assert_frame_equal(again_frame, frame)
    assert list(again_report) == list(report)


def test_all_tracts_found_keep_integer_headcounts(cache):
    data = pd.DataFrame({"id": np.array([2, 1], dtype=">i8"), "zip": ["07001-0001", "07001-0001"]})
    frame, _ = MinorityEstimation(data, "id", "zip").estimate()
    assert frame["id"].tolist() == [1, 2]
    assert frame["Total"].tolist() == [1000, 1000]
    assert frame["Total"].dtype == np.int64


@pytest.mark.parametrize("year, adult", [(2015, False), (2010, True)])
def test_year_and_adult_tables(cache, year, adult):
    data = pd.DataFrame({"id": [1], "zip": ["07001-0001"]})
    frame, _ = MinorityEstimation(data, "id", "zip", census_year=year, adult_population_only=adult).estimate()
    # Only the table of the year (the adult one with `adult`) is in the cache; both years
    # take the 2010 geography, tract 11/011/001100, where 30 of 40 are minority.
    assert frame["Minority Proportion"].tolist() == [0.75]
    assert frame[["State", "County", "Tract"]].values.tolist() == [["11", "011", "001100"]]


def test_failures(cache, capsys):
    data = pd.DataFrame({"id": [1], "zip": ["07001-0001"]})
    estimator = MinorityEstimation(data, "id", "zip", adult_population_only=True)
    with pytest.raises(ValueError) as error:
        estimator.estimate()
    assert str(error.value) == ADULT_ERROR
    assert estimator.report == {} and capsys.readouterr().out == ""
    with pytest.raises(AssertionError):
        MinorityEstimation(data, "id", "zip5").estimate()
    with pytest.raises(AttributeError, match="Can only use .str accessor"):
        MinorityEstimation(pd.DataFrame({"id": [1], "zip": [7001]}), "id", "zip").estimate()
    with pytest.raises(pydantic.ValidationError):
        MinorityEstimation(data, "id", None)
    with pytest.raises(pydantic.ValidationError):
        MinorityEstimation("not a frame", "id", "zip")
