import inspect

import pytest

import nalvo_vuzozodov.plots as plots
from nalvo_vuzozodov.types import Vuzozodov

# function, kind it serves, default column, constant named in its help text, summary line
FIXED = [
    ("plot_adverse_impact_ratio", "adverse_impact_ratio", "AIR", "AIR_VALUES",
     "Generate a plot for an AIR result object."),
    ("plot_false_discovery_rate", "false_discovery_rate", "Ratio", "RATIO",
     "Generate a plot for an FDR result object."),
    ("plot_false_negative_rate", "false_negative_rate", "Ratio", "RATIO",
     "Generate a plot for an FNR result object."),
    ("plot_false_positive_rate", "false_positive_rate", "Ratio", "RATIO",
     "Generate a plot for an FPR result object."),
    ("plot_odds_ratio", "odds_ratio", "Odds Ratio", "ODDS_RATIO",
     "Generate a plot for an odds ratio result object."),
    ("plot_precision", "precision", "Ratio", "RATIO",
     "Generate a plot for a precision result object."),
    ("plot_relative_rate", "relative_rate", "Relative Rate", "RR_VALUES",
     "Generate a plot for an Relative Rate result object."),
    ("plot_residual_standardized_mean_difference", "residual_standardized_mean_difference",
     "Residual SMD", "RESIDUAL_SMD_VALUES", "Generate a plot for an residual SMD result object."),
    ("plot_standardized_mean_difference", "standardized_mean_difference", "SMD", "SMD_VALUES",
     "Generate a plot for an SMD result object."),
    ("plot_true_negative_rate", "true_negative_rate", "Ratio", "RATIO",
     "Generate a plot for a TNR result object."),
    ("plot_true_positive_rate", "true_positive_rate", "Ratio", "RATIO",
     "Generate a plot for an TPR result object."),
]


def record(make_single_level_table, kind, columns, metric=None, **thresholds):
    """Two groups of one category; every value column holds 0.5 and 0.7."""
    table = make_single_level_table(
        [("A", "c", *([0.5] * len(columns)), "Yes"), ("B", "c", *([0.7] * len(columns)), "No")],
        list(columns) + ["Practically Significant"],
    )
    return Vuzozodov(vuzozodov_type=kind, summary_table=table, metric=metric, **thresholds)


@pytest.mark.parametrize("name, kind, column, constant, summary", FIXED)
def test_fixed_column_functions_draw_their_default_column(
    make_single_level_table, name, kind, column, constant, summary
):
    function = getattr(plots, name)
    result = record(make_single_level_table, kind, [column, "Other"])
    figure = function(result)
    assert figure.layout.title.text == column
    assert [t.name for t in figure.data] == ["A", "B"]
    assert [t.marker.pattern.shape for t in figure.data] == ["/", ""]
    # An explicit column wins; a column the kind does not judge is not hatched.
    other = function(vuzozodov=result, column="Other")
    assert other.layout.title.text == "Other"
    assert [t.marker.pattern.shape for t in other.data] == ["", ""]

    assert inspect.signature(function).parameters["column"].default == column
    assert function.__doc__.startswith(summary + "\n")
    assert "Defaults to const." + constant + "." in function.__doc__
    assert "Figure: An interactive plotly figure." in function.__doc__


def test_function_of_another_single_level_kind_draws_by_the_record_kind(
    make_single_level_table, fixed_range
):
    fixed_range(0.0, 1.0)
    result = record(
        make_single_level_table, "precision", ["Ratio"], difference_threshold=0.1, ratio_threshold=0.8
    )
    figure = plots.plot_false_discovery_rate(result)
    assert figure.layout.shapes[0].y0 == 0.8
    odds = record(make_single_level_table, "odds_ratio", ["Odds Ratio"])
    with pytest.raises(KeyError, match="AIR"):
        plots.plot_adverse_impact_ratio(odds)


def precision_score():
    """Stands in for the metric of a custom result; only its name is read."""


@pytest.mark.parametrize(
    "columns, column, expected",
    [
        (["PRECISION SCORE", "Difference", "Ratio"], None, "Ratio"),
        (["PRECISION SCORE", "Difference"], None, "Difference"),
        (["PRECISION SCORE"], None, "PRECISION SCORE"),
        (["PRECISION SCORE", "Difference", "Ratio"], "Difference", "Difference"),
    ],
)
def test_custom_metric_picks_its_column(make_single_level_table, columns, column, expected):
    result = record(
        make_single_level_table, "custom_vuzozodov_metric", columns, metric=precision_score
    )
    figure = plots.plot_custom_vuzozodov_metric(vuzozodov=result, column=column)
    assert figure.layout.title.text == expected
    # Custom results store no numeric thresholds: hatching, but no line.
    assert figure.layout.shapes == ()
    hatched = expected in ("Difference", "Ratio")
    assert [t.marker.pattern.shape for t in figure.data] == (["/", ""] if hatched else ["", ""])


def test_custom_metric_without_ratio_difference_or_metric_fails(make_single_level_table):
    result = record(make_single_level_table, "custom_vuzozodov_metric", ["VALUE"])
    with pytest.raises(AttributeError):
        plots.plot_custom_vuzozodov_metric(result)


def test_rate_result_drawn_by_ratio_has_its_threshold_line(make_single_level_table, fixed_range):
    fixed_range(0.0, 1.0)
    result = record(
        make_single_level_table, "false_positive_rate", ["FPR", "Difference", "Ratio"],
        metric=precision_score, difference_threshold=0.05, ratio_threshold=1.25,
    )
    figure = result.plot()
    assert figure.layout.title.text == "Ratio"
    assert figure.layout.shapes[0].y0 == 1.25


def test_wasserstein_plot_is_reached_only_directly(air_result):
    assert not hasattr(plots, "plot_not_set")
    with pytest.raises(KeyError, match="Unfavorable Vuzozodov"):
        plots.plot_wasserstein(air_result)
    assert plots.plot_wasserstein(air_result, column="Percent Favorable").layout.title.text == (
        "Percent Favorable"
    )


@pytest.mark.parametrize(
    "call",
    [
        lambda r: plots.plot_adverse_impact_ratio(r, column=None),
        lambda r: plots.plot_adverse_impact_ratio(r.summary_table),
        lambda r: plots.plot_adverse_impact_ratio(r, "AIR", "extra"),
        lambda r: plots.plot_adverse_impact_ratio(r, colour="AIR"),
        lambda r: plots.plot_adverse_impact_ratio(),
        # Through the accessor a positional argument is a second value for the result.
        lambda r: r.plot("AIR"),
    ],
    ids=["column-none", "not-a-record", "three-positional", "unknown-keyword", "missing", "accessor-positional"],
)
def test_argument_validation(air_result, call):
    with pytest.raises(ValueError):
        call(air_result)


def test_accessor_gives_the_same_chart_as_the_function(air_result):
    by_accessor = air_result.plot()
    direct = plots.plot_adverse_impact_ratio(air_result)
    assert by_accessor.to_plotly_json() == direct.to_plotly_json()
    assert air_result.plot.__name__ == "plot_adverse_impact_ratio"
    other = air_result.plot(column="Percent Difference Favorable")
    assert other.layout.title.text == "Percent Difference Favorable"

