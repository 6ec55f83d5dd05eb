import numpy as np
import pandas as pd
import pytest
from pandas.io.formats.style import Styler

from nalvo_vuzozodov.demographic_estimation._demographic_estimation import _merge_estimates
from nalvo_vuzozodov.types import DemographicEstimation

GENDER = "Gender Estimate: Forename Match Results"
RACE_COLUMNS = ["Cleaned Name", "Geo Basis", "Summary Level", "White", "Black", "Asian/PI", "AI/AN", "Multi-Race", "Hispanic"]


def entry(count, percent):
    return {"Count": count, "Percent": percent}


GENDER_REPORT = {GENDER: {"Exact Match": entry(3, 0.75), "Unmatched": entry(1, 0.25)}}
RACE_REPORT = {
    "GeoID Validation results": {"Tract Only": entry(2, 0.5), "Invalid Geocoding": entry(2, 0.5)},
    "Surname match counts": {"Exact": entry(42, 1.0), "None": entry(0, 0.0)},
}


def race_frame(ids):
    rows = [[i, "SMITH", "GEO_ID", "TRACT", 0.5, 0.1, 0.1, 0.1, 0.1, 0.1] for i in ids]
    return pd.DataFrame(rows, columns=["id", *RACE_COLUMNS])


def test_output_rows_columns_and_index():
    data = pd.DataFrame({"id": [4, 1, 2, 3], "first": ["a", "b", "c", "d"]}, index=[9, 9, 8, 7])
    before = data.copy()
    gender = pd.DataFrame({"id": [1, 2, 2, 4], "Female Pct": [0.1, 0.2, 0.3, np.nan]})
    result = _merge_estimates(data, "id", gender, GENDER_REPORT, race_frame([2, 1]), RACE_REPORT)
    assert isinstance(result, DemographicEstimation)
    output = result.output
    assert output.columns.tolist() == ["id", "first", "Female Pct", *RACE_COLUMNS]
    assert output.index.tolist() == [0, 1, 2, 3, 4]
    # Input order; id 2 twice in the gender frame gives two rows, each with its race values;
    # id 3 is in neither estimate; id 4 has no race row.
    assert output["id"].tolist() == [4, 1, 2, 2, 3]
    np.testing.assert_array_equal(output["Female Pct"], [np.nan, 0.1, 0.2, 0.3, np.nan])
    assert output["Cleaned Name"].tolist()[1:4] == ["SMITH"] * 3
    assert output.loc[[0, 4], RACE_COLUMNS].isna().all().all()
    pd.testing.assert_frame_equal(data, before)


def test_report_table_and_its_display():
    data = pd.DataFrame({"id": [1, 2, 3, 4]})
    gender = pd.DataFrame({"id": [1, 2, 3, 4], "Female Pct": [0.1] * 4})
    report = _merge_estimates(data, "id", gender, GENDER_REPORT, race_frame([1]), RACE_REPORT).report
    assert isinstance(report, Styler)
    expected = pd.DataFrame(
        {"Count": [3, 1, 2, 2, 42, 0], "Percent": [0.75, 0.25, 0.5, 0.5, 1.0, 0.0]},
        index=pd.MultiIndex.from_tuples(
            [(GENDER, "Exact Match"), (GENDER, "Unmatched"),
             ("GeoID Validation results", "Tract Only"), ("GeoID Validation results", "Invalid Geocoding"),
             ("Surname match counts", "Exact"), ("Surname match counts", "None")]
        ),
    )
    pd.testing.assert_frame_equal(report.data, expected)
    assert report.data.index.names == [None, None]
    shown = report.to_string(delimiter="|").splitlines()
    assert shown[1] == f"{GENDER}|Exact Match|3|75.00%"
    assert shown[5:] == ["Surname match counts|Exact|42|100.00%", "None|0|0.00%"]
    assert report.to_html().count(f">{GENDER}<") == 1  # shown once for its run of rows


def test_a_section_in_both_reports_keeps_its_first_place():
    gender_report = {"Shared": {"a": entry(1, 0.1), "b": entry(2, 0.2)}, "Only gender": {"c": entry(3, 0.3)}}
    race_report = {"Shared": {"d": entry(4, 0.4), "a": entry(5, 0.5)}}
    data = pd.DataFrame({"id": [1]})
    gender = pd.DataFrame({"id": [1], "Female Pct": [0.5]})
    report = _merge_estimates(data, "id", gender, gender_report, race_frame([1]), race_report).report
    assert report.data.index.tolist() == [("Shared", "a"), ("Shared", "b"), ("Only gender", "c"), ("Shared", "d")]
    assert report.data["Count"].tolist() == [5, 2, 3, 4]


def test_input_column_with_an_estimate_label_and_missing_ids():
    data = pd.DataFrame({"id": [1.0, np.nan], "Female Pct": ["mine", "theirs"]})
    gender = pd.DataFrame({"id": [np.nan, 1.0], "Female Pct": [0.2, 0.9]})
    output = _merge_estimates(data, "id", gender, GENDER_REPORT, race_frame([]), RACE_REPORT).output
    assert output.columns.tolist()[:3] == ["id", "Female Pct_x", "Female Pct_y"]
    assert output["Female Pct_y"].tolist() == [0.9, 0.2]  # a missing id finds the missing id


@pytest.mark.parametrize(
    "report, error",
    [({GENDER: {"Exact Match": entry(1, 0.5), "Unmatched": {"Percent": 0.5}}}, ValueError), ({}, KeyError)],
)
def test_report_without_counts_fails(report, error):
    data = pd.DataFrame({"id": [1]})
    gender = pd.DataFrame({"id": [1], "Female Pct": [0.5]})
    with pytest.raises(error):
        _merge_estimates(data, "id", gender, report, race_frame([1]), {})
