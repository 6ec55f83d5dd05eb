import copy

import numpy as np
import pandas as pd
import pytest

import nalvo_vuzozodov.plots as plots
from nalvo_vuzozodov.plots._plot_multilevel import _plot_multilevel
from nalvo_vuzozodov.types import Vuzozodov

LEVEL_AND_SEPARATE = (
    "The level and separate arguments cannot both be utilized. Choose only one argument to specify."
)
GROUP_AND_SEPARATE = (
    "The group and separate arguments cannot both be utilized. Choose only one argument to specify."
)
LEVEL_AND_GROUP = (
    "The level and group arguments cannot both be specified. Choose only one argument to specify."
)


@pytest.fixture(autouse=True)
def completed_range(fixed_range):
    fixed_range(0.0, 1.0)


def names(figure):
    return [trace.name for trace in figure.data]


# ------------------------------------------------------------------------- entry checks


@pytest.mark.parametrize(
    "arguments, message",
    [
        (dict(level=0.25, separate=True, group="Black"), LEVEL_AND_SEPARATE),
        (dict(level=0.0, separate=True), LEVEL_AND_SEPARATE),
        (dict(level="", separate=True), LEVEL_AND_SEPARATE),
        (dict(group="Black", separate=True), GROUP_AND_SEPARATE),
        (dict(level=0.25, group="Black"), LEVEL_AND_GROUP),
    ],
)
def test_conflicting_arguments(quantile_result, arguments, message):
    with pytest.raises(ValueError) as error:
        _plot_multilevel(vuzozodov=quantile_result, column="AIR", **arguments)
    assert str(error.value) == message


def test_single_level_kind_fails_on_the_kind_before_the_argument_checks(air_result):
    with pytest.raises(KeyError) as error:
        _plot_multilevel(vuzozodov=air_result, column="AIR", level="x", separate=True)
    assert error.value.args == ("adverse_impact_ratio",)


# --------------------------------------------------------------- level and separate figures


def test_quantile_level_figure(quantile_result):
    figure = plots.plot_adverse_impact_ratio_by_quantile(quantile_result, quantile=0.25)
    assert figure.layout.title.text == "AIR - 0.25 Categories"
    assert names(figure)[:2] == ["Black", "Female"]
    assert [t.y for t in figure.data[:2]] == [(0.7,), (0.85,)]
    assert [t.marker.pattern.shape for t in figure.data[:2]] == ["/", ""]
    assert figure.layout.shapes[0].y0 == 0.8
    assert (figure.layout.width, figure.layout.height) == (900, 563)


@pytest.mark.parametrize(
    "call",
    [
        lambda r: plots.plot_adverse_impact_ratio_by_quantile(r, quantile="0.25"),
        lambda r: _plot_multilevel(vuzozodov=r, column="AIR", level="0.25"),
        lambda r: _plot_multilevel(vuzozodov=r, column="AIR", level=0.75),
    ],
)
def test_level_not_in_the_index_fails(quantile_result, call):
    with pytest.raises(KeyError):
        call(quantile_result)


def test_percent_difference_slice_is_hatched_without_a_line(quantile_result):
    figure = plots.plot_adverse_impact_ratio_by_quantile(
        quantile_result, column="Percent Difference Favorable", quantile=0.25
    )
    assert [t.marker.pattern.shape for t in figure.data] == ["/", ""]
    assert figure.layout.shapes == ()


def test_numeric_categories_are_drawn_separately_but_not_by_a_whole_number_level(
    make_multilevel_table,
):
    table = make_multilevel_table(
        "Category", [1, 2], {"Black": [(0.7, -0.1, "Yes"), (0.9, 0.0, "No")]},
        {"Black": "Race/Ethnicity"},
    )
    result = Vuzozodov(vuzozodov_type="categorical_adverse_impact_ratio", summary_table=table)
    with pytest.raises(KeyError):
        plots.plot_categorical_adverse_impact_ratio(result, category=2)
    figures = plots.plot_categorical_adverse_impact_ratio(result, separate=True)
    assert [f.layout.title.text for f in figures] == ["AIR - Category 1", "AIR - Category 2"]
    assert [f.data[0].y for f in figures] == [(0.7,), (0.9,)]


def test_segmented_separate_figures_include_the_test_rows(make_multilevel_table):
    table = make_multilevel_table(
        "Segment",
        ["north", "south", "CMH Test", "Breslow-Day Test"],
        {"Black": [(0.7, -0.1, "Yes"), (0.9, 0.0, "No"), (np.nan, np.nan, ""), (np.nan, np.nan, "")]},
        {"Black": "Race/Ethnicity"},
    )
    result = Vuzozodov(vuzozodov_type="segmented_adverse_impact_ratio", summary_table=table)
    figures = plots.plot_segmented_adverse_impact_ratio(result, separate=True)
    # The index lists its values sorted.
    assert [f.layout.title.text for f in figures] == [
        "AIR - Segment Breslow-Day Test",
        "AIR - Segment CMH Test",
        "AIR - Segment north",
        "AIR - Segment south",
    ]
    assert [len(f.data) for f in figures] == [0, 0, 1, 1]


def test_separate_skips_index_values_no_row_carries(quantile_result):
    table = quantile_result.summary_table
    quantile_result.summary_table = table[table.index.get_level_values("Quantile") == 0.5]
    figures = plots.plot_adverse_impact_ratio_by_quantile(quantile_result, separate=True)
    assert [f.layout.title.text for f in figures] == ["AIR - Quantile 0.5"]


@pytest.mark.parametrize(
    "category, size",
    [("Intersectional", (1000, 600)), ("Gender", (900, 563)), ("Race/Ethnicity", (900, 563))],
)
def test_impact_ratio_level_figure(make_impact_ratio, category, size):
    result = make_impact_ratio()
    figure = plots.plot_selection_impact_ratio(result, group_category=category)
    assert figure.layout.title.text == "Impact Ratio - " + category + " Categories"
    assert (figure.layout.width, figure.layout.height) == size
    expected = list(result.summary_table.index[result.summary_table["Group Category"] == category])
    assert names(figure)[:-1] == expected
    assert figure.layout.shapes[0].y0 == 0.8


def test_air_variant_with_an_intersectional_level_keeps_its_size(make_multilevel_table):
    table = make_multilevel_table(
        "Segment", ["Intersectional"], {"Black": [(0.7, -0.1, "Yes")]}, {"Black": "Race/Ethnicity"}
    )
    result = Vuzozodov(vuzozodov_type="segmented_adverse_impact_ratio", summary_table=table)
    figure = plots.plot_segmented_adverse_impact_ratio(result, segment="Intersectional")
    assert (figure.layout.width, figure.layout.height) == (900, 563)


def test_impact_ratio_separate_figures(make_impact_ratio):
    result = make_impact_ratio("scoring_impact_ratio")
    figures = plots.plot_scoring_impact_ratio(result, separate=True)
    assert [f.layout.title.text for f in figures] == [
        "Impact Ratio - Category Gender",
        "Impact Ratio - Category Race/Ethnicity",
        "Impact Ratio - Category Intersectional",
    ]
    assert [names(f)[:-1] for f in figures] == [
        ["Female", "Male"],
        ["Black", "Hispanic", "White"],
        ["Black-Female", "White-Male"],
    ]
    assert [(f.layout.width, f.layout.height) for f in figures] == [(900, 563)] * 3


# ---------------------------------------------------------------------- impact-ratio grid


def test_impact_ratio_grid(make_impact_ratio):
    result = make_impact_ratio()
    grid = plots.plot_selection_impact_ratio(result)
    layout = grid.layout
    assert (layout.title.text, layout.width, layout.height) == ("Impact Ratio", 1150, 800)
    assert [a.text for a in layout.annotations] == [
        "Gender Categories",
        "Race/Ethnicity Categories",
        "Intersectional Categories",
    ]
    # Cells: Gender (x, y), Race/Ethnicity (x2, y2, y shared), Intersectional across (x3, y3).
    assert layout.xaxis.domain[0] == 0 and layout.xaxis2.domain[1] == 1
    assert tuple(layout.xaxis3.domain) == (0.0, 1.0)
    assert layout.yaxis2.matches == "y"

    bars = [t for t in grid.data if t.type == "bar"]
    assert [(t.name, list(t.x), t.xaxis, t.yaxis) for t in bars] == [
        ("Female", ["Female"], "x", "y"),
        ("Male", ["Male"], "x", "y"),
        ("Black", ["Black"], "x2", "y2"),
        ("Hispanic", ["Hispanic"], "x2", "y2"),
        ("White", ["White"], "x2", "y2"),
        ("Black-Female", ["Black-<br>Female"], "x3", "y3"),
        ("White-Male", ["White-<br>Male"], "x3", "y3"),
    ]
    assert [t.marker.pattern.shape for t in bars] == ["/", "", "", "/", "", "/", ""]
    assert [t.legendgroup for t in bars] == ["Gender"] * 2 + ["Race/Ethnicity"] * 3 + [
        "Intersectional"
    ] * 2
    # One threshold legend entry, in the Intersectional cell.
    scatters = [t for t in grid.data if t.type == "scatter"]
    assert [(t.name, t.xaxis) for t in scatters] == [("Impact Ratio Threshold", "x3")]
    # Each cell's axes carry the single-level settings.
    for axis in ("xaxis", "xaxis2", "xaxis3"):
        assert (layout[axis].title.text, layout[axis].fixedrange) == ("Group", True)
    for axis in ("yaxis", "yaxis2", "yaxis3"):
        assert layout[axis].tickformat == "0,.3f"
        assert layout[axis].ticksuffix == "  "
    # The threshold line runs from -0.75 to the number of bars of each cell.
    assert [(s.xref, s.yref, s.x0, s.x1, s.y0) for s in layout.shapes] == [
        ("x", "y", -0.75, 2, 0.8),
        ("x2", "y2", -0.75, 3, 0.8),
        ("x3", "y3", -0.75, 2, 0.8),
    ]


def test_impact_ratio_grid_ignores_the_column_in_its_title(make_impact_ratio):
    grid = plots.plot_selection_impact_ratio(make_impact_ratio(), column="Selection Rate")
    assert (grid.layout.title.text, grid.layout.width, grid.layout.height) == (
        "Impact Ratio",
        1150,
        800,
    )
    assert grid.layout.shapes == ()
    assert [t.type for t in grid.data] == ["bar"] * 7


def test_impact_ratio_group_argument_is_ignored_by_the_renderer(make_impact_ratio):
    result = make_impact_ratio()
    prepared = copy.deepcopy(result)
    prepared.summary_table["Category"] = prepared.summary_table["Group Category"]
    prepared.summary_table = prepared.summary_table.set_index("Category", append=True)
    grid = _plot_multilevel(vuzozodov=prepared, column="Impact Ratio", group="Female")
    assert grid.layout.title.text == "Impact Ratio"
    with pytest.raises(ValueError):
        plots.plot_selection_impact_ratio(result, group="Female")


@pytest.mark.parametrize(
    "categories, drawn, legend_axis",
    [
        (("Gender", "Race/Ethnicity"), ["x", "x2"], "x2"),
        (("Race/Ethnicity", "Intersectional"), ["x2", "x3"], "x3"),
        (("Gender",), ["x"], "x"),
    ],
)
def test_category_without_rows_is_left_out(make_impact_ratio, categories, drawn, legend_axis):
    """Small groups are dropped by default, which can empty a whole category."""
    result = make_impact_ratio(categories=categories)
    grid = plots.plot_selection_impact_ratio(result)
    bars = [t for t in grid.data if t.type == "bar"]
    assert sorted({t.xaxis for t in bars}) == drawn
    assert [t.xaxis for t in grid.data if t.type == "scatter"] == [legend_axis]
    assert [s.xref for s in grid.layout.shapes] == drawn

    figures = plots.plot_selection_impact_ratio(result, separate=True)
    assert [f.layout.title.text for f in figures] == [
        "Impact Ratio - Category " + c
        for c in ("Gender", "Race/Ethnicity", "Intersectional")
        if c in categories
    ]
    # Asking for the missing category itself is still an error.
    missing = next(c for c in ("Gender", "Race/Ethnicity", "Intersectional") if c not in categories)
    with pytest.raises(KeyError):
        plots.plot_selection_impact_ratio(result, group_category=missing)


@pytest.mark.parametrize(
    "arguments",
    [dict(), dict(group_category="Gender"), dict(separate=True),
     dict(group_category="Gender", separate=True)],
)
def test_impact_ratio_plots_leave_the_callers_table_alone(make_impact_ratio, arguments):
    result = make_impact_ratio()
    before = result.summary_table.copy()
    try:
        plots.plot_scoring_impact_ratio(result, **arguments)
    except ValueError as error:
        assert str(error) == LEVEL_AND_SEPARATE
    pd.testing.assert_frame_equal(result.summary_table, before)
    assert "Category" not in result.summary_table.columns


def test_impact_ratio_existing_category_column_is_overwritten_on_the_copy(make_impact_ratio):
    result = make_impact_ratio()
    result.summary_table["Category"] = "other"
    figure = plots.plot_selection_impact_ratio(result, group_category="Gender")
    assert names(figure)[:-1] == ["Female", "Male"]
    assert (result.summary_table["Category"] == "other").all()


def test_impact_ratio_without_group_category_column(make_impact_ratio):
    result = Vuzozodov(vuzozodov_type="selection_impact_ratio")
    with pytest.raises(KeyError, match="Group Category"):
        plots.plot_selection_impact_ratio(result)
