"""The group layout and the grid of small charts of the three AIR variants."""
import numpy as np
import pytest

import nalvo_vuzozodov.plots as plots
from nalvo_vuzozodov.types import Vuzozodov

DOTTED = {"color": "Black", "width": 1.25, "dash": "dot"}


def variant(make_multilevel_table, groups, level_values=(0.25, 0.5), kind="adverse_impact_ratio_by_quantile",
            level_name="Quantile", categories=None):
    categories = categories or {group: "Race/Ethnicity" for group in groups}
    table = make_multilevel_table(level_name, list(level_values), groups, categories)
    return Vuzozodov(
        vuzozodov_type=kind,
        summary_table=table,
        air_threshold=0.8,
        percent_difference_threshold=-0.1,
    )


def test_group_layout(make_multilevel_table):
    result = variant(
        make_multilevel_table,
        {
            "Black": [(0.7, -0.2, "Yes"), (0.9, -0.05, "No"), (0.75, -0.15, "")],
            "Asian": [(0.8, 0.0, "No")] * 3,
        },
        level_values=(0.25, 0.5, 0.75),
    )
    figure = plots.plot_adverse_impact_ratio_by_quantile(result, group="Black")
    bar, legend = figure.data
    assert bar.type == "bar"
    assert (list(bar.x), list(bar.y)) == (["0.25", "0.5", "0.75"], [0.7, 0.9, 0.75])
    assert list(bar.text) == ["0.700", "0.900", "0.750"]
    assert list(bar.marker.pattern.shape) == ["/", "", ""]
    assert bar.marker.color == "RGBA(78, 121, 167, 1.0)"
    assert bar.marker.line.color == "rgb(8,48,107)"
    assert (bar.name, bar.legendgroup, bar.legendgrouptitle.text) == (
        "Black",
        "Race/Ethnicity",
        "Race/Ethnicity",
    )
    assert (bar.hovertemplate, bar.hoverlabel.font.color, bar.textfont.color) == (
        "%{x}, %{y}",
        "Black",
        "Black",
    )

    layout = figure.layout
    assert (layout.title.text, layout.width, layout.height, layout.showlegend) == ("AIR", 900, 563, True)
    assert (layout.legend.itemclick, layout.legend.itemdoubleclick) == (False, False)
    assert (layout.yaxis.title.text, layout.yaxis.tickformat, layout.yaxis.ticksuffix) == (
        "AIR",
        "0,.3f",
        "  ",
    )
    assert layout.yaxis.fixedrange is True
    assert (layout.xaxis.title.text, layout.xaxis.fixedrange) == ("Quantile", True)
    assert layout.scene.yaxis.exponentformat == "none"
    (shape,) = layout.shapes
    assert (shape.xref, shape.yref, shape.x0, shape.x1, shape.y0, shape.y1) == ("paper", "y", 0, 1, 0.8, 0.8)
    assert shape.line.to_plotly_json() == DOTTED
    assert (legend.type, legend.name, legend.legendgrouptitle.text, legend.showlegend) == (
        "scatter",
        "AIR Threshold",
        "Threshold",
        True,
    )
    # The range is left to plotly.
    assert layout.yaxis.range is None


def test_group_layout_of_the_percent_difference_column(make_multilevel_table):
    result = variant(make_multilevel_table, {"Black": [(0.7, 0.05, "Yes"), (0.9, -0.15, "No")]})
    figure = plots.plot_adverse_impact_ratio_by_quantile(
        result, column="Percent Difference Favorable", group="Black"
    )
    assert list(figure.data[0].text) == ["5.00%", "-15.00%"]
    assert figure.layout.yaxis.tickformat == "0,.2%"
    assert figure.data[1].name == "Percent Difference<br>Favorable Threshold"
    assert figure.layout.shapes[0].y0 == -0.1


def test_group_layout_of_a_column_without_threshold(make_multilevel_table):
    result = variant(make_multilevel_table, {"Black": [(0.7, 0.05, "Yes"), (0.9, -0.15, "No")]})
    figure = plots.plot_adverse_impact_ratio_by_quantile(result, column="Percent Favorable", group="Black")
    assert [t.type for t in figure.data] == ["bar"]
    assert figure.data[0].marker.pattern.shape == ""
    assert figure.layout.shapes == ()


def test_group_layout_skips_non_finite_values_and_keeps_the_shade(make_multilevel_table):
    result = variant(
        make_multilevel_table,
        {"A": [(0.5, 0, "No"), (0.6, 0, "No")], "B": [(np.nan, 0, ""), (np.inf, 0, "")],
         "C": [(0.9, 0, "No"), (np.nan, 0, "")]},
    )
    figure = plots.plot_adverse_impact_ratio_by_quantile(result, group="C")
    assert list(figure.data[0].x) == ["0.25"]
    assert figure.data[0].marker.color == "RGBA(78, 121, 167, 0.6666666666666666)"
    for group in ("B", "Z", ""):
        with pytest.raises(KeyError):
            plots.plot_adverse_impact_ratio_by_quantile(result, group=group)


@pytest.mark.parametrize(
    "n, cols, rows, horizontal, vertical",
    [(1, 1, 1, 0.4, 0.4), (2, 2, 1, 0.2, 0.4), (3, 2, 2, 0.2, 0.2), (4, 2, 2, 0.2, 0.2),
     (5, 2, 3, 0.2, 0.4 / 3)],
)
def test_grid_shape(make_multilevel_table, n, cols, rows, horizontal, vertical):
    groups = {f"G{i}": [(0.5 + i / 10, 0.0, "No"), (0.6, 0.0, "Yes")] for i in range(n)}
    figure = plots.plot_adverse_impact_ratio_by_quantile(variant(make_multilevel_table, groups))
    layout = figure.layout
    assert (layout.title.text, layout.width, layout.height) == ("AIR", 800, 250 * rows)
    assert (layout.margin.l, layout.margin.b) == (100, 100)
    assert layout.font.color == "Black"
    titles = [a.text for a in layout.annotations]
    assert titles == [f"G{i}" for i in range(n)] + ["Quantile", "AIR"]
    shared = {a.text: a for a in layout.annotations}
    assert shared["AIR"].x == -0.05 and shared["Quantile"].y == -0.05

    # Cells fill row by row; the i-th group sits in the i-th cell.
    cells = [(r, c) for r in range(1, rows + 1) for c in range(1, cols + 1)]
    for i, trace in enumerate(figure.data):
        assert trace.name == f"G{i}"
        assert trace.legendgroup is None
        assert trace.xaxis == ("x" if i == 0 else f"x{i + 1}")
        assert list(trace.x) == ["0.25", "0.5"]
        # "No", "Yes" per group: hatching follows the practical significance of each row.
        assert list(trace.marker.pattern.shape) == ["", "/"]
    assert len(figure.data) == n and len(cells) >= n
    # Spacing between columns and rows, as the domains show.
    if cols == 2:
        assert layout.xaxis2.domain[0] - layout.xaxis.domain[1] == pytest.approx(horizontal)
    if rows >= 2:
        assert layout.yaxis.domain[0] - layout[f"yaxis{cols + 1}"].domain[1] == pytest.approx(vertical)
    for i in range(n):
        suffix = "" if i == 0 else str(i + 1)
        y = layout["yaxis" + suffix]
        assert (y.tickformat, y.fixedrange, y.ticksuffix, y.title.text) == ("0,.3f", True, "  ", None)
        assert layout["xaxis" + suffix].fixedrange is True
    assert layout.shapes == ()


def test_grid_leaves_out_a_group_without_finite_values(make_multilevel_table):
    groups = {
        "A": [(0.5, 0, "No"), (0.6, 0, "No")],
        "B": [(np.nan, 0, ""), (np.nan, 0, "")],
        "C": [(0.9, 0, "No"), (np.nan, 0, "")],
    }
    figure = plots.plot_adverse_impact_ratio_by_quantile(variant(make_multilevel_table, groups))
    assert [t.name for t in figure.data] == ["A", "C"]
    assert [list(t.x) for t in figure.data] == [["0.25", "0.5"], ["0.25"]]
    assert [t.marker.color for t in figure.data] == [
        "RGBA(78, 121, 167, 1.0)",
        "RGBA(78, 121, 167, 0.6666666666666666)",
    ]
    assert figure.layout.height == 250


def test_grid_moves_a_subplot_title_that_reads_like_a_shared_axis_title(make_multilevel_table):
    groups = {"AIR": [(0.5, 0, "No"), (0.6, 0, "No")], "B": [(0.7, 0, "No"), (0.6, 0, "No")]}
    figure = plots.plot_adverse_impact_ratio_by_quantile(variant(make_multilevel_table, groups))
    assert [a.x for a in figure.layout.annotations if a.text == "AIR"] == [-0.05, -0.05]


def test_grid_with_no_finite_value_is_an_empty_titled_figure(make_multilevel_table):
    groups = {"A": [(np.nan, 0, ""), (np.inf, 0, "")], "B": [(np.nan, 0, ""), (np.nan, 0, "")]}
    result = variant(make_multilevel_table, groups, kind="segmented_adverse_impact_ratio",
                     level_name="Segment", level_values=("north", "south"))
    figure = plots.plot_segmented_adverse_impact_ratio(result)
    assert figure.data == ()
    assert figure.layout.title.text == "AIR"
    # The notebook display and the JSON-ready record use this default figure.
    assert result.plot().layout.title.text == "AIR"


def test_air_variant_functions_draw_the_layout_of_the_records_kind(make_multilevel_table, air_result):
    result = variant(
        make_multilevel_table, {"Black": [(0.7, 0, "Yes")]}, level_values=("a",),
        kind="categorical_adverse_impact_ratio", level_name="Category",
    )
    figure = plots.plot_segmented_adverse_impact_ratio(result, group="Black")
    assert figure.layout.xaxis.title.text == "Category"
    with pytest.raises(KeyError) as error:
        plots.plot_categorical_adverse_impact_ratio(air_result)
    assert error.value.args == ("adverse_impact_ratio",)


@pytest.mark.parametrize(
    "call, level",
    [
        (lambda r: plots.plot_categorical_adverse_impact_ratio(r, category=2), "2"),
        (lambda r: plots.plot_categorical_adverse_impact_ratio(r, category=0.5), 0.5),
        (lambda r: plots.plot_categorical_adverse_impact_ratio(r, category="x"), "x"),
        (lambda r: plots.plot_segmented_adverse_impact_ratio(r, segment=3), "3"),
        (lambda r: plots.plot_adverse_impact_ratio_by_quantile(r, quantile=np.float64(0.5)), np.float64(0.5)),
    ],
)
def test_level_arguments_reach_the_renderer_as_text_or_float(monkeypatch, quantile_result, call, level):
    seen = {}

    def renderer(**arguments):
        seen.update(arguments)
        return "figure"

    for module in ("_categorical_adverse_impact_ratio", "_segmented_adverse_impact_ratio",
                   "_adverse_impact_ratio_by_quantile"):
        monkeypatch.setattr(getattr(plots, module), "_plot_multilevel", renderer)
    assert call(quantile_result) == "figure"
    assert seen["level"] == level and type(seen["level"]) is type(level)
    assert seen["vuzozodov"] is quantile_result
    assert (seen["column"], seen["separate"], seen["group"]) == ("AIR", False, None)


def test_accessor_with_no_argument_gives_one_figure_for_every_multilevel_kind(
    quantile_result, make_impact_ratio
):
    for result in (quantile_result, make_impact_ratio("scoring_impact_ratio"), make_impact_ratio()):
        figure = result.plot()
        assert not isinstance(figure, list)
        assert figure.layout.title.text in ("AIR", "Impact Ratio")
    with pytest.raises(ValueError):
        quantile_result.plot(0.25)
