import math

import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest

from nalvo_vuzozodov.plots._plot_singlelevel import _plot_singlelevel
from nalvo_vuzozodov.types import Vuzozodov

DOTTED = {"color": "Black", "width": 1.25, "dash": "dot"}


def bars(figure):
    return [trace for trace in figure.data if trace.type == "bar"]


def levels(trace):
    """The two-level category coordinate of a bar as plain lists."""
    return [list(level) for level in trace.x]


def test_air_chart_bars_in_table_order_with_colours_hatching_and_labels(air_result, fixed_range):
    fixed_range(0.0, 1.0)
    figure = _plot_singlelevel(vuzozodov=air_result, column="AIR")

    # The two reference rows (AIR NaN) are not drawn; the others keep their shades.
    assert [(t.name, levels(t), t.y, t.text) for t in bars(figure)] == [
        ("Black", [["Race/Ethnicity"], ["Black"]], (0.7,), "0.700"),
        ("Hispanic", [["Race/Ethnicity"], ["Hispanic"]], (0.9,), "0.900"),
        ("Female", [["Gender"], ["Female"]], (0.85,), "0.850"),
    ]
    assert [t.marker.color for t in bars(figure)] == [
        "RGBA(78, 121, 167, 1.0)",
        "RGBA(78, 121, 167, 0.8333333333333334)",
        "RGBA(242, 142, 45, 1.0)",
    ]
    assert [t.marker.pattern.shape for t in bars(figure)] == ["/", "", "/"]
    for trace in bars(figure):
        assert trace.marker.line.color == "rgb(8,48,107)"
        assert trace.legendgroup == trace.x[0][0]
        assert trace.legendgrouptitle.text == trace.x[0][0]
        assert trace.textfont.color == "Black"
        assert trace.hovertemplate == "%{x}, %{y}"
        assert trace.hoverlabel.font.color == "Black"

    layout = figure.layout
    assert (layout.title.text, layout.width, layout.height) == ("AIR", 900, 563)
    assert layout.font.color == "Black"
    assert layout.yaxis.tickformat == "0,.3f"
    assert (layout.scene.yaxis.exponentformat, layout.scene.yaxis.separatethousands) == (
        "none",
        True,
    )
    assert (layout.legend.itemclick, layout.legend.itemdoubleclick) == (False, False)
    assert (layout.yaxis.title.text, layout.yaxis.fixedrange, layout.yaxis.ticksuffix) == (
        "AIR",
        True,
        "  ",
    )
    assert (layout.xaxis.title.text, layout.xaxis.fixedrange) == ("Group", True)

    # The threshold: a dotted line across the plot and a legend entry of its own, last.
    (shape,) = layout.shapes
    assert (shape.type, shape.xref, shape.yref, shape.x0, shape.x1) == ("line", "paper", "y", 0, 1)
    assert (shape.y0, shape.y1, shape.name) == (0.8, 0.8, "AIR Threshold")
    assert shape.line.to_plotly_json() == DOTTED
    legend = figure.data[-1]
    assert legend.type == "scatter"
    assert (legend.x, legend.y, legend.mode, legend.name) == ((None,), (None,), "lines", "AIR Threshold")
    assert (legend.legendgroup, legend.legendgrouptitle.text, legend.showlegend) == (
        "AIR Threshold",
        "Threshold",
        True,
    )
    assert legend.line.to_plotly_json() == DOTTED
    assert len(figure.data) == 4


def test_percent_difference_column_uses_its_format_and_threshold(air_result, fixed_range):
    fixed_range(-0.2, 0.05)
    figure = _plot_singlelevel(vuzozodov=air_result, column="Percent Difference Favorable")
    assert figure.layout.yaxis.tickformat == "0,.2%"
    assert [t.text for t in bars(figure)] == ["-15.00%", "-5.00%", "-7.50%"]
    assert [t.marker.pattern.shape for t in bars(figure)] == ["/", "", "/"]
    assert figure.layout.shapes[0].y0 == -0.1
    assert figure.data[-1].name == "Percent Difference<br>Favorable Threshold"


def test_column_not_judged_by_the_kind_has_no_hatching_and_no_line(air_result, fixed_range):
    state = fixed_range(0.0, 1.0)
    figure = _plot_singlelevel(vuzozodov=air_result, column="P-Values")
    assert [t.marker.pattern.shape for t in figure.data] == ["", "", ""]
    assert [t.text for t in figure.data] == ["0.010", "0.300", "0.020"]
    assert figure.layout.shapes == ()
    assert state["calls"] == 0


@pytest.mark.parametrize(
    "kind, column, thresholds, expected",
    [
        ("relative_rate", "Relative Rate", dict(ratio_threshold=1.25), 1.25),
        ("relative_rate", "Percent Difference Unfavorable",
         dict(percent_difference_threshold=0.05, ratio_threshold=1.25), 0.05),
        ("odds_ratio", "Odds Ratio", dict(odds_ratio_threshold=1.5), 1.5),
        ("odds_ratio", "Percent Difference Unfavorable", dict(percent_difference_threshold=0.2), 0.2),
        ("standardized_mean_difference", "SMD", dict(smd_threshold=-0.3), -0.3),
        ("residual_standardized_mean_difference", "Residual SMD", dict(residual_smd_threshold=0.3), 0.3),
        ("false_positive_rate", "Difference", dict(difference_threshold=0.05, ratio_threshold=2.0), 0.05),
        ("precision", "Ratio", dict(difference_threshold=0.05, ratio_threshold=0.8), 0.8),
        ("scoring_impact_ratio", "Impact Ratio", dict(ratio_threshold=0.8), 0.8),
        ("relative_rate", "Relative Rate", dict(ratio_threshold=1), 1),
    ],
)
def test_each_kind_draws_the_threshold_of_the_plotted_column(
    make_single_level_table, fixed_range, kind, column, thresholds, expected
):
    fixed_range(-10.0, 10.0)
    table = make_single_level_table(
        [("A", "c", 0.5, "Yes"), ("B", "c", 0.7, "No")], [column, "Practically Significant"]
    )
    result = Vuzozodov(vuzozodov_type=kind, summary_table=table, **thresholds)
    figure = _plot_singlelevel(vuzozodov=result, column=column)
    assert figure.layout.shapes[0].y0 == expected
    assert [t.marker.pattern.shape for t in bars(figure)] == ["/", ""]


def test_unset_threshold_hatches_but_draws_no_line(make_single_level_table, fixed_range):
    state = fixed_range(0.0, 1.0)
    table = make_single_level_table(
        [("A", "c", 0.5, "Yes"), ("B", "c", 0.7, "No")], ["Ratio", "Practically Significant"]
    )
    result = Vuzozodov(vuzozodov_type="custom_vuzozodov_metric", summary_table=table)
    figure = _plot_singlelevel(vuzozodov=result, column="Ratio")
    assert [t.marker.pattern.shape for t in figure.data] == ["/", ""]
    assert figure.layout.shapes == ()
    assert len(figure.data) == 2
    assert state["calls"] == 0
    assert figure.layout.yaxis.range is None


def test_table_without_practical_significance_hatches_nothing(make_single_level_table, fixed_range):
    fixed_range(0.0, 1.0)
    table = make_single_level_table([("A", "c", 0.5), ("B", "c", 0.7)], ["AIR"])
    result = Vuzozodov(vuzozodov_type="adverse_impact_ratio", summary_table=table)
    assert [t.marker.pattern.shape for t in _plot_singlelevel(vuzozodov=result, column="AIR").data] == ["", ""]


def test_non_finite_rows_are_skipped_but_keep_the_shading(make_single_level_table):
    table = make_single_level_table(
        [("A", "c", 0.5), ("B", "c", np.nan), ("C", "c", 0.9), ("D", "d", np.inf), ("E", "d", -np.inf)],
        ["AIR"],
    )
    result = Vuzozodov(vuzozodov_type="adverse_impact_ratio", summary_table=table)
    figure = _plot_singlelevel(vuzozodov=result, column="AIR")
    assert [(t.name, t.marker.color) for t in figure.data] == [
        ("A", "RGBA(78, 121, 167, 1.0)"),
        ("C", "RGBA(78, 121, 167, 0.6666666666666666)"),
    ]
    # The caller's table is untouched.
    assert list(result.summary_table.index) == ["A", "B", "C", "D", "E"]


@pytest.mark.parametrize("values", [[], [np.nan, np.inf]], ids=["empty", "all-non-finite"])
def test_nothing_to_draw_gives_the_bare_chart_and_the_line(make_single_level_table, fixed_range, values):
    state = fixed_range(0.0, 0.81)
    table = make_single_level_table([(f"g{i}", "c", v) for i, v in enumerate(values)], ["AIR"])
    table["AIR"] = table["AIR"].astype(float)
    result = Vuzozodov(vuzozodov_type="adverse_impact_ratio", summary_table=table, air_threshold=0.8)
    figure = _plot_singlelevel(vuzozodov=result, column="AIR")
    assert [t.type for t in figure.data] == ["scatter"]
    assert (figure.layout.title.text, figure.layout.width, figure.layout.height) == ("AIR", 900, 563)
    assert state["calls"] == 1
    assert figure.layout.yaxis.range == (0.0, 0.81 + 0.081)


@pytest.mark.parametrize(
    "threshold, completed, expected",
    [
        # The line lies just under the top of the automatic range: the top moves up.
        (0.8, (0.0, 0.82), (0.0, 0.82 + 0.082)),
        # The line lies on the bottom end.
        (1.0, (0.99, 1.5), (0.99 - 0.051, 1.5)),
        # A span that is small against the threshold: both ends move by a tenth of it.
        (10.0, (9.9, 10.1), (9.9 - 0.02, 10.1 + 0.02)),
        # In the middle of the range nothing is written.
        (0.5, (0.0, 1.0), None),
        # Just outside the relative tolerance on top.
        (0.8, (0.0, 0.8 / 0.969), None),
        # A threshold of 0 is close only to an end that is exactly 0.
        (0, (0.0, 1.0), (-0.1, 1.0)),
        (0, (-1e-9, 1.0), None),
    ],
)
def test_range_rule(make_single_level_table, fixed_range, threshold, completed, expected):
    fixed_range(*completed)
    table = make_single_level_table([("A", "c", 0.5)], ["AIR"])
    result = Vuzozodov(vuzozodov_type="adverse_impact_ratio", summary_table=table, air_threshold=threshold)
    got = _plot_singlelevel(vuzozodov=result, column="AIR").layout.yaxis.range
    if expected is None:
        assert got is None
    else:
        assert got == pytest.approx(expected, rel=1e-12)


def test_range_rule_with_the_real_figure_completion(make_single_level_table):
    """Bars well under the threshold: plotly's own range ends just past the line."""
    table = make_single_level_table([("A", "c", 0.3), ("B", "c", 0.4)], ["AIR"])
    for threshold, widened in [(0.8, True), (0.35, False)]:
        result = Vuzozodov(vuzozodov_type="adverse_impact_ratio", summary_table=table, air_threshold=threshold)
        figure = _plot_singlelevel(vuzozodov=result, column="AIR")
        unwidened = go.Figure(figure)
        unwidened.update_yaxes(range=None)
        low, high = unwidened.full_figure_for_development(warn=False).layout.yaxis.range
        if widened:
            assert math.isclose(threshold, high, rel_tol=0.03)
            assert figure.layout.yaxis.range == pytest.approx((low, high + 0.1 * (high - low)))
        else:
            assert figure.layout.yaxis.range is None


@pytest.mark.parametrize(
    "name, label",
    [
        ("Asian/PI", "Asian/PI"),
        ("Multi-Race", "Multi-<br>Race"),
        ("Pacific Islander", "Pacific<br>Islander"),
        ("Intersectionality", "Intersectionality"),
        ("Black Female", "Black<br>Female"),
    ],
)
def test_group_names_wrap_at_eight_characters(make_single_level_table, name, label):
    table = make_single_level_table([(name, "c", 0.5)], ["AIR"])
    result = Vuzozodov(vuzozodov_type="adverse_impact_ratio", summary_table=table)
    (trace,) = _plot_singlelevel(vuzozodov=result, column="AIR").data
    assert levels(trace) == [["c"], [label]]
    assert trace.name == name


def test_failures(air_result, quantile_result):
    with pytest.raises(KeyError) as error:
        _plot_singlelevel(vuzozodov=quantile_result, column="AIR")
    assert error.value.args == ("adverse_impact_ratio_by_quantile",)
    with pytest.raises(KeyError, match="Odds Ratio"):
        _plot_singlelevel(vuzozodov=air_result, column="Odds Ratio")
    with pytest.raises(ValueError):
        _plot_singlelevel(vuzozodov=air_result.summary_table, column="AIR")
    text_column = Vuzozodov(
        vuzozodov_type="adverse_impact_ratio",
        summary_table=pd.DataFrame(
            {"Group Category": ["c"], "AIR": ["high"]}, index=pd.Index(["A"], name="Group")
        ),
    )
    with pytest.raises(TypeError):
        _plot_singlelevel(vuzozodov=text_column, column="AIR")


def test_record_is_left_unchanged(air_result, fixed_range):
    fixed_range(0.0, 1.0)
    before = air_result.summary_table.copy()
    _plot_singlelevel(vuzozodov=air_result, column="AIR")
    pd.testing.assert_frame_equal(air_result.summary_table, before)
