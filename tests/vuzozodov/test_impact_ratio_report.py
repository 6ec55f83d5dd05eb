"""The impact-ratio report built from a favourable outcome (through the selection
impact ratio, which passes its outcome on unchanged)."""
import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import selection_impact_ratio
from nalvo_vuzozodov.vuzozodov._scoring_impact_ratio import _postprocess_noa_document_specification

RACES = ["Black", "Hispanic", "White"]
GENDERS = ["Female", "Male"]
# (race, gender, persons, selected) of the 100 persons of the example.
CELLS = [
    ("Black", "Female", 15, 6), ("Black", "Male", 15, 5),
    ("Hispanic", "Female", 20, 18), ("Hispanic", "Male", 1, 1),
    ("White", "Female", 20, 8), ("White", "Male", 22, 9),
    (None, "Female", 5, 2),  # race unknown
    ("White", None, 2, 1),  # gender unknown
]


def people(cells=CELLS):
    rows, selected = [], []
    for race, gender, persons, chosen in cells:
        row = {g: (np.nan if race is None else float(g == race)) for g in RACES}
        row.update({g: (np.nan if gender is None else float(g == gender)) for g in GENDERS})
        rows += [row] * persons
        selected += [1] * chosen + [0] * (persons - chosen)
    return pd.DataFrame(rows), pd.Series(selected)


def report(frame, outcome, **kwargs):
    return selection_impact_ratio(frame, RACES, GENDERS, outcome, 0.8, 0.1, **kwargs)


def test_report_of_the_example():
    frame, outcome = people()
    result = report(frame, outcome)
    table = result.summary_table
    assert list(table.index) == [
        "Black", "White", "Hispanic", "Male", "Female",
        "Black/Female", "Black/Male", "White/Female", "White/Male", "Hispanic/Female",
    ]
    assert list(table.columns) == [
        "Reference Group", "Group Category", "Observations", "Percent Missing", "Number of Applicants",
        "Number Selected", "Selection Rate", "Selection Rate Difference", "Impact Ratio", "P-Values",
        "Practically Significant", "Shortfall",
    ]
    assert list(table["Reference Group"]) == ["Hispanic", "Hispanic", "", "Female", ""] + ["Hispanic/Female"] * 4 + [""]
    applicants = {"Black": 30, "White": 44, "Hispanic": 21, "Male": 38, "Female": 60, "Black/Female": 15,
                  "Black/Male": 15, "White/Female": 20, "White/Male": 22, "Hispanic/Female": 20}
    selected = {"Black": 11, "White": 18, "Hispanic": 19, "Male": 15, "Female": 34, "Black/Female": 6,
                "Black/Male": 5, "White/Female": 8, "White/Male": 9, "Hispanic/Female": 18}
    assert table["Number of Applicants"].to_dict() == applicants
    assert table["Number Selected"].to_dict() == selected
    rate = pd.Series(selected) / pd.Series(applicants)
    reference_rate = table["Reference Group"].replace("", np.nan).fillna(pd.Series(table.index, table.index)).map(rate)
    np.testing.assert_allclose(table["Selection Rate"], rate[table.index])
    np.testing.assert_allclose(table["Selection Rate Difference"], reference_rate - rate[table.index], atol=1e-15)
    np.testing.assert_allclose(table["Impact Ratio"], rate[table.index] / reference_rate)
    assert list(table.loc[["Hispanic", "Female", "Hispanic/Female"], "Impact Ratio"]) == [1.0] * 3
    assert list(table.loc[["Hispanic", "Female", "Hispanic/Female"], "Practically Significant"]) == [""] * 3

    unknown = result.unknown_table
    assert list(unknown.index) == ["Race/Ethnicity", "Gender", "Intersectional"]
    assert unknown.index.name == "Group Category" and list(unknown.columns) == ["Total Unknown"]
    assert list(unknown["Total Unknown"]) == [5, 2, 7]
    small = result.small_group_table
    assert list(small.index) == ["Hispanic/Male"] and small.index.name == "Group"
    assert small.loc["Hispanic/Male"].to_dict() == {"Number of Applicants": 1.0, "Selection Rate": 1.0}

    assert result.protected_groups == ["Black", "White", "Male", "Black/Female", "Black/Male",
                                       "White/Female", "White/Male"]
    assert result.group_categories == ["Race/Ethnicity"] * 2 + ["Gender"] + ["Intersectional"] * 4
    assert (result.ratio_threshold, result.percent_difference_threshold, result.air_threshold) == (0.8, 0.1, None)
    assert result.statistical_significance is None and result.drop_small_groups is True


@pytest.mark.parametrize("drop", [False, None])
def test_small_groups_kept(drop):
    frame, outcome = people()
    result = report(frame, outcome, drop_small_groups=drop)
    # Still listed as small, but compared, and here the highest intersectional rate.
    assert list(result.small_group_table.index) == ["Hispanic/Male"]
    assert result.summary_table.index[-1] == "Hispanic/Male"
    assert set(result.reference_groups) == {"Hispanic", "Female", "Hispanic/Male"}
    assert result.drop_small_groups is drop


def test_a_share_of_exactly_two_percent_is_not_small():
    cells = [c if c[:2] != ("White", "Male") else ("White", "Male", 21, 9) for c in CELLS]
    cells = [c if c[:2] != ("Hispanic", "Male") else ("Hispanic", "Male", 2, 1) for c in cells]
    result = report(*people(cells))
    assert result.small_group_table.empty
    assert list(result.small_group_table.columns) == ["Number of Applicants", "Selection Rate"]
    assert result.small_group_table.index.name == "Group"
    assert "Hispanic/Male" in result.summary_table.index


def test_weighted_report():
    frame, outcome = people()
    weight = pd.Series(np.random.default_rng(2).random(len(frame)) * 3)
    result = report(frame, outcome, sample_weight=weight)
    groups = frame.mul(weight, axis=0)
    table = result.summary_table
    np.testing.assert_allclose(table.loc["Black", "Number of Applicants"], groups["Black"].sum())
    unknown = weight.sum() - groups[RACES].sum().sum()
    assert result.unknown_table.loc["Race/Ethnicity", "Total Unknown"] == pytest.approx(unknown)
    # The small share is taken of the total weight.
    share = weight[frame["Hispanic"].eq(1) & frame["Male"].eq(1)].sum() / weight.sum()
    assert ("Hispanic/Male" in result.small_group_table.index) == (share < 0.02)


def test_ties_rate_zero_and_single_kept_group():
    # Black and Hispanic share the highest race rate: Black, listed first, is the reference.
    # Every gender rate is 0: the reference row shows difference 0 and no ratio.
    cells = [("Black", "Female", 10, 0), ("Hispanic", "Female", 10, 0), ("White", "Female", 10, 0),
             ("Black", "Male", 10, 0), ("Hispanic", "Male", 10, 0), ("White", "Male", 10, 0)]
    frame, outcome = people(cells)
    outcome[:] = 0
    outcome[[0, 1, 20, 21]] = 1  # Black/Female and White/Female twice each
    outcome[[10, 11]] = 1  # Hispanic/Female
    table = report(frame, outcome, shortfall_method=None).summary_table
    assert table.loc["Hispanic", "Reference Group"] == "Black"
    assert "Shortfall" not in table.columns
    assert table.loc["Male", "Reference Group"] == "Female"
    # Female's rate is 6/30 and Male's is 0; a category of only zeros shows 0 and no ratio:
    male_only = frame.assign(Female=0.0, Male=1.0)
    table = report(male_only, pd.Series([0] * 60), shortfall_method=None).summary_table
    assert table.loc["Black", "Selection Rate Difference"] == 0.0
    assert np.isnan(table.loc["Black", "Impact Ratio"])
    # The gender category keeps a single group (Female has no applicants and no rate):
    # that group is its own reference and the category has no row.
    assert "Male" not in table.index and "Female" not in table.index


def test_a_category_without_any_rate_is_left_out():
    frame, outcome = people()
    frame[GENDERS] = np.nan
    result = report(frame, outcome)
    assert set(result.summary_table["Group Category"]) == {"Race/Ethnicity"}
    assert np.isnan(result.unknown_table.loc["Gender", "Total Unknown"])
    assert np.isnan(result.unknown_table.loc["Intersectional", "Total Unknown"])


@pytest.mark.parametrize("field", ["race_ethnicity_groups", "gender_groups"])
def test_empty_group_lists_are_named(field):
    frame, outcome = people()
    args = dict(group_data=frame, race_ethnicity_groups=RACES, gender_groups=GENDERS, outcome=outcome,
                ratio_threshold=0.8, difference_threshold=0.1)
    args[field] = []
    with pytest.raises(ValueError) as error:
        selection_impact_ratio(**args)
    assert str(error.value) == f"{field} is empty."


def test_no_group_left_to_compare():
    frame, outcome = people()
    with pytest.raises(ValueError) as error:
        selection_impact_ratio(frame.iloc[:2], ["Black", "White"], GENDERS, outcome.iloc[:2], 0.8, 0.1)
    assert str(error.value) == "protected_groups is empty."


def test_negative_thresholds_name_the_air_parameters():
    frame, outcome = people()
    with pytest.raises(ValueError) as error:
        selection_impact_ratio(frame, RACES, GENDERS, outcome, -1, 0.1)
    assert str(error.value) == "air_threshold -1.0 is negative."


def test_direct_call_keeps_the_kind_of_the_air():
    frame, outcome = people()
    result = _postprocess_noa_document_specification(
        group_data=frame, race_ethnicity_groups=RACES, gender_groups=GENDERS, outcome=outcome,
        ratio_threshold=0.8, difference_threshold=0.1, sample_weight=None, max_for_fishers=100,
        shortfall_method="to_combined_mean", drop_small_groups=True, rate_label="R",
        favorable_label="F", rate_difference_label="D",
    )
    assert result.vuzozodov_type == "adverse_impact_ratio"
    assert {"R", "F", "D", "Impact Ratio", "Number of Applicants"} <= set(result.summary_table.columns)
    assert list(result.small_group_table.columns) == ["Number of Applicants", "R"]
