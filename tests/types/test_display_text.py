import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov.types import ShortfallMethod, Vuzozodov, VuzozodovCalculation as K

RE, G = "Race/Ethnicity", "Gender"


def summary(flags=("", "", "")):
    return pd.DataFrame(
        {
            "Reference Group": ["White", "Male", ""],
            "Group Category": [RE, G, RE],
            "Percent Missing": [0.125, 0.0, 0.1],
            "Practically Significant": list(flags),
        },
        index=pd.Index(["Black", "Female", "White"], name="Group"),
    )


def record(kind, **fields):
    base = dict(protected_groups=["Black", "Female"], reference_groups=["White", "Male"], group_categories=[RE, G])
    base.update(fields)
    return Vuzozodov(kind, **base)


def labels(rec):
    return [label for label, _ in rec._detail_rows()]


GROUPS = ["Protected Groups", "Reference Groups", "Group Categories"]
AFFECTED = ["Affected Groups", "Affected Reference", "Affected Categories"]
AIR = ["AIR Threshold", "Percent Difference Threshold"]
RATE = ["Metric", "Difference Calculation", "Difference Threshold", "Ratio Calculation", "Ratio Threshold"]


def metric_function():
    return 1


@pytest.mark.parametrize(
    "kind, fields, rows",
    [
        (K.ADVERSE_IMPACT_RATIO, {}, AIR + ["Shortfall Method"]),
        (K.ADVERSE_IMPACT_RATIO, {"shortfall_method": None}, AIR),
        (K.ADVERSE_IMPACT_RATIO_BY_QUANTILE, {}, AIR + ["Lower Score Favorable"]),
        (K.CATEGORICAL_ADVERSE_IMPACT_RATIO, {}, AIR),
        ("segmented_adverse_impact_ratio", {}, AIR + ["FDR Threshold"]),
        (K.RELATIVE_RATE, {}, ["Percent Difference Threshold", "Ratio Threshold"]),
        (K.ODDS_RATIO, {}, ["Odds Ratio Threshold", "Percent Difference Threshold", "Lower Score Favorable"]),
        (K.STANDARDIZED_MEAN_DIFFERENCE, {}, ["SMD Threshold", "SMD Denominator", "Lower Score Favorable"]),
        (
            K.RESIDUAL_STANDARDIZED_MEAN_DIFFERENCE,
            {},
            ["Residual SMD Threshold", "Residual SMD Denominator", "Lower Score Favorable"],
        ),
        (K.CUSTOM_VUZOZODOV_METRIC, {"metric": metric_function}, ["Metric"]),
        (
            K.CUSTOM_VUZOZODOV_METRIC,
            {"metric": metric_function, "difference_calculation": "x", "ratio_calculation": "y"},
            ["Metric", "Difference Calculation", "Ratio Calculation"],
        ),
        (K.PRECISION, {"metric": metric_function}, RATE),
        (
            K.SELECTION_IMPACT_RATIO,
            {},
            ["Ratio Threshold", "Percent Difference Threshold", "Shortfall Method", "Drop Small Groups"],
        ),
    ],
)
def test_detail_rows_per_kind(kind, fields, rows):
    assert labels(record(kind, **fields)) == GROUPS + rows + AFFECTED


def test_detail_values_are_text():
    rec = record(K.ADVERSE_IMPACT_RATIO, air_threshold=0.8, summary_table=summary(("Yes", "", "")))
    rows = dict(rec._detail_rows())
    assert rows["AIR Threshold"] == "0.8" and rows["Percent Difference Threshold"] == "None"
    assert rows["Shortfall Method"] == "to_reference_mean"
    assert rows["Protected Groups"] == "Black, Female"
    assert (rows["Affected Groups"], rows["Affected Reference"], rows["Affected Categories"]) == (
        "Black", "White", RE,
    )
    rate = dict(record(K.TRUE_POSITIVE_RATE, metric=lambda: 1)._detail_rows())
    assert rate["Metric"] == "<lambda>" and rate["Ratio Threshold"] == "None"


def test_str_is_the_pretty_table():
    from tabulate import tabulate

    rec = Vuzozodov(K.ODDS_RATIO)
    assert str(rec) == tabulate(rec._detail_rows(), tablefmt="pretty", showindex=False)
    assert dict(rec._detail_rows())["Lower Score Favorable"] == "True"
    assert dict(rec._detail_rows())["Protected Groups"] == ""
    table = rec._details_table()
    assert table.row_count == 9 and table.show_header is False and table.expand is True


def test_not_set_has_no_details():
    with pytest.raises(NotImplementedError) as error:
        str(Vuzozodov(K.NOT_SET))
    assert str(error.value) == "not_set does not have a details table."
    with pytest.raises(TypeError):
        str(Vuzozodov(K.NOT_SET, protected_groups=None))


def test_percent_missing_string():
    assert Vuzozodov(K.ODDS_RATIO)._percent_missing_string() == ""
    text = Vuzozodov(K.ODDS_RATIO, summary_table=summary())._percent_missing_string()
    assert text == "\\* Percent Missing: Gender: 0.00%, Race/Ethnicity: 12.50%"


def test_affected_groups():
    flags = pd.DataFrame(
        {"Practically Significant": ["Yes", "No", "Yes", " Yes", "yes"]},
        index=pd.Index(["Female", "Hispanic", "Black", "X", "Y"], name="Group"),
    )
    rec = Vuzozodov(
        K.ODDS_RATIO,
        summary_table=flags,
        protected_groups=["Black", "Hispanic", "Female"],
        reference_groups=["White", "White", "Male"],
        group_categories=[RE, RE, G],
    )
    assert rec.affected_groups == ["Female", "Black"]
    assert rec.affected_reference == ["Male", "White"]
    assert rec.affected_categories == [G, RE]
    rec.group_categories = None
    assert rec.affected_categories is None
    empty = Vuzozodov(K.ODDS_RATIO)
    assert (empty.affected_groups, empty.affected_reference, empty.affected_categories) == ([], [], [])


def test_affected_groups_multilevel_listed_once():
    index = pd.MultiIndex.from_tuples([("B", 1), ("B", 2), ("W", 1)], names=["Group", "Quantile"])
    rec = Vuzozodov(
        K.ADVERSE_IMPACT_RATIO_BY_QUANTILE,
        summary_table=pd.DataFrame({"Practically Significant": ["Yes", "Yes", ""]}, index=index),
        protected_groups=["B"], reference_groups=["W"], group_categories=["c"],
    )
    assert rec.affected_groups == ["B"]


def test_report():
    table = pd.DataFrame(
        {
            "Group Category": [G, RE, RE, "Intersectional", None],
            "Number of Applicants": [10, 20, 30, 40, 50],
            "Number Selected": [1, 2, 3, 4, 5],
            "Selection Rate": [0.1] * 5,
            "Impact Ratio": [1.0] * 5,
            "Other": [0] * 5,
        },
        index=pd.Index(["F", "B", "W", "F x B", "U"], name="Group"),
    )
    gender, race, inter = Vuzozodov("selection_impact_ratio", summary_table=table).report
    columns = ["Number of Applicants", "Number Selected", "Selection Rate", "Impact Ratio"]
    assert list(gender.columns) == columns and list(gender.index) == ["F"]
    assert list(race.index) == ["B", "W"] and list(inter.index) == ["F x B"]
    no_inter = Vuzozodov(K.SELECTION_IMPACT_RATIO, summary_table=table.iloc[:3]).report[2]
    assert no_inter.empty and list(no_inter.columns) == columns
    with pytest.raises(ValueError) as error:
        Vuzozodov(K.CUSTOM_VUZOZODOV_METRIC).report
    assert str(error.value) == (
        "This property is not available for any vuzozodov calculations other than "
        "(<VuzozodovCalculation.SCORING_IMPACT_RATIO: 'scoring_impact_ratio'>, "
        "<VuzozodovCalculation.SELECTION_IMPACT_RATIO: 'selection_impact_ratio'>)."
    )
    with pytest.raises(KeyError):
        Vuzozodov(K.SCORING_IMPACT_RATIO).report
