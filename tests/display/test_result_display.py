import IPython.display
import numpy as np
import pandas as pd
import pytest
import rich
from IPython.display import HTML, Markdown
from rich.console import Console
from rich.table import Table

import nalvo_vuzozodov
from nalvo_vuzozodov.types import Vuzozodov
from nalvo_vuzozodov.types import VuzozodovCalculation as Kind

FIGURE = object()  # stands in for the chart

SINGLE_LEVEL_KINDS = [
    (Kind.ADVERSE_IMPACT_RATIO, "Adverse Impact Ratio"),
    (Kind.ODDS_RATIO, "Odds Ratio"),
    (Kind.RELATIVE_RATE, "Relative Rate"),
    (Kind.STANDARDIZED_MEAN_DIFFERENCE, "Standardized Mean Difference"),
    (Kind.RESIDUAL_STANDARDIZED_MEAN_DIFFERENCE, "Residual Standardized Mean Difference"),
    (Kind.CUSTOM_VUZOZODOV_METRIC, "Custom Vuzozodov Metric"),
    (Kind.FALSE_POSITIVE_RATE, "False Positive Rate"),
]
MULTI_LEVEL_KINDS = [
    (Kind.ADVERSE_IMPACT_RATIO_BY_QUANTILE, "Adverse Impact Ratio By Quantile"),
    (Kind.CATEGORICAL_ADVERSE_IMPACT_RATIO, "Categorical Adverse Impact Ratio"),
    (Kind.SEGMENTED_ADVERSE_IMPACT_RATIO, "Segmented Adverse Impact Ratio"),
]
IMPACT_RATIO_KINDS = [
    (Kind.SCORING_IMPACT_RATIO, "Scoring Impact Ratio"),
    (Kind.SELECTION_IMPACT_RATIO, "Selection Impact Ratio"),
]
PERCENT_LINE = "\\* Percent Missing: Gender: 0.00%, Race/Ethnicity: 12.50%"


def tables_of(record):
    return [
        record.summary_table.copy(deep=True),
        record.small_group_table.copy(deep=True),
        record.unknown_table.copy(deep=True),
    ]


def assert_unchanged(record, before):
    for table, kept in zip(
        [record.summary_table, record.small_group_table, record.unknown_table], before
    ):
        pd.testing.assert_frame_equal(table, kept)


def settings_rows(table):
    assert isinstance(table, Table)
    return [tuple(row) for row in zip(*(column.cells for column in table.columns))]


def with_figure(record):
    record.plot = lambda: FIGURE
    return record


# ----------------------------------------------------------------------------- notebook


@pytest.mark.parametrize("kind, title", SINGLE_LEVEL_KINDS)
def test_single_level_result_in_a_notebook(notebook, build, kind, title):
    record = with_figure(build.single_level_record(kind))
    before = tables_of(record)
    assert record.show() is None

    assert [type(item) for item in notebook] == [Markdown, Table, Markdown, Markdown, HTML, object]
    heading, settings, summary_heading, percent_line, html, figure = notebook
    assert heading.data == "## Vuzozodov Calculation: " + title
    assert settings_rows(settings) == record._detail_rows()
    assert summary_heading.data == "## " + title + " Summary Table"
    assert percent_line.data == PERCENT_LINE
    assert figure is FIGURE

    attrs, headers, rows = build.parse_table(html.data)
    assert attrs["id"] == "disp-output" and "vuzozodov-table" in attrs["class"].split()
    expected_columns = ["Group"] + [
        c for c in record.summary_table.columns if c not in ("Percent Missing", "Observations")
    ]
    assert headers == expected_columns
    assert [row[0] for row in rows] == ["Black", "White", "Female", "Male"]
    assert rows[1][headers.index("Reference Group")] == ""
    assert_unchanged(record, before)


def test_adverse_impact_ratio_numbers_in_a_notebook(notebook, build):
    record = with_figure(build.single_level_record(Kind.ADVERSE_IMPACT_RATIO))
    record.show()
    _, headers, rows = build.parse_table(notebook[4].data)
    assert headers == ["Group", "Group Category", "Reference Group", "Total", "Favorable",
                       "Percent Favorable", "Percent Difference Favorable", "AIR", "P-Values",
                       "Practically Significant", "Shortfall"]
    assert rows == [
        ["Black", "Race/Ethnicity", "White", "70.0", "35.0", "50.00%", "25.00%", "0.667",
         "0.001", "Yes", "17.5"],
        ["White", "Race/Ethnicity", "", "80.0", "60.0", "75.00%", "", "", "", "", ""],
        ["Female", "Gender", "Male", "100.0", "40.0", "40.00%", "10.00%", "0.800", "0.200",
         "No", "10.0"],
        ["Male", "Gender", "", "100.0", "50.0", "50.00%", "", "", "", "", ""],
    ]


@pytest.mark.parametrize("kind, title", MULTI_LEVEL_KINDS)
def test_multi_level_result_in_a_notebook(notebook, build, kind, title):
    record = with_figure(build.multi_level_record(kind))
    before = tables_of(record)
    record.show()
    assert [type(item) for item in notebook] == [Markdown, Table, Markdown, HTML, object]
    assert notebook[0].data == "## Vuzozodov Calculation: " + title
    assert notebook[2].data == "## " + title + " Summary Table"
    _, headers, rows = build.parse_table(notebook[3].data)
    level = record.summary_table.index.names[1]
    assert headers[:2] == ["Group", level]
    assert "Percent Missing" in headers and "Observations" in headers
    assert len(rows) == 4
    assert notebook[4] is FIGURE
    assert_unchanged(record, before)


@pytest.mark.parametrize("kind, title", IMPACT_RATIO_KINDS)
def test_impact_ratio_result_in_a_notebook(notebook, build, kind, title):
    record = with_figure(build.impact_ratio_record(kind))
    before = tables_of(record)
    record.show()
    assert [type(item) for item in notebook] == (
        [Markdown, Table] + [Markdown, HTML] * 5 + [object]
    )
    assert notebook[0].data == "## Vuzozodov Calculation: " + title
    assert [item.data for item in notebook[2:12:2]] == [
        "## Gender Categories",
        "## Race/Ethnicity Categories",
        "## Intersectional Categories",
        "## Small Groups (< 2% of the Population)",
        "## Categories with unknown values",
    ]
    tables = [build.parse_table(item.data) for item in notebook[3:12:2]]
    assert [[row[0] for row in rows] for _, _, rows in tables] == [
        ["Female", "Male"],
        ["Black", "White"],
        ["Black Female", "White Male"],
        ["Other"],
        ["Gender"],
    ]
    _, headers, rows = tables[0]
    assert headers[0] == "Group" and headers[1] == "Number of Applicants"
    assert rows[0][1] == "1,000"
    assert notebook[-1] is FIGURE
    assert_unchanged(record, before)


def test_display_hook_runs_show(notebook, build):
    record = with_figure(build.single_level_record(Kind.ADVERSE_IMPACT_RATIO))
    record._ipython_display_()
    hooked = list(notebook)
    notebook.clear()
    record.show()
    assert [type(item) for item in hooked] == [type(item) for item in notebook]
    def content(item):
        return settings_rows(item) if isinstance(item, Table) else getattr(item, "data", item)

    assert [content(item) for item in hooked] == [content(item) for item in notebook]


def test_real_chart_is_displayed_last(notebook, build):
    import plotly.graph_objects as go

    record = build.single_level_record(Kind.ADVERSE_IMPACT_RATIO)
    record.show()
    assert isinstance(notebook[-1], go.Figure)


def test_summary_without_observations_column_displays(notebook, build):
    record = with_figure(build.single_level_record(Kind.ADVERSE_IMPACT_RATIO))
    record.summary_table = record.summary_table.drop(columns=["Observations"])
    record.show()
    _, headers, _ = build.parse_table(notebook[4].data)
    assert "Percent Missing" not in headers and "Observations" not in headers


def test_empty_summary_shows_an_empty_percent_line(notebook):
    record = with_figure(Vuzozodov(vuzozodov_type=Kind.ADVERSE_IMPACT_RATIO))
    record.show()
    assert [type(item) for item in notebook] == [Markdown, Table, Markdown, Markdown, HTML, object]
    assert notebook[3].data == ""


def test_not_set_result_shows_its_heading_then_fails(notebook, capsys):
    record = with_figure(Vuzozodov(vuzozodov_type=Kind.NOT_SET))
    with pytest.raises(NotImplementedError) as raised:
        record.show()
    assert str(raised.value) == "not_set does not have a details table."
    assert len(notebook) == 1 and notebook[0].data == "## Vuzozodov Calculation: Not Set"


def test_chart_failure_comes_after_every_table(notebook, build):
    record = build.single_level_record(Kind.ADVERSE_IMPACT_RATIO)

    def broken():
        raise RuntimeError("no image-export engine")

    record.plot = broken
    with pytest.raises(RuntimeError, match="no image-export engine"):
        record.show()
    assert [type(item) for item in notebook] == [Markdown, Table, Markdown, Markdown, HTML]


# ------------------------------------------------------------------------------ console


def console_lines(text):
    return [line.rstrip() for line in text.splitlines()]


def position(lines, needle, start=0):
    for index in range(start, len(lines)):
        if needle in lines[index]:
            return index
    raise AssertionError(f"{needle!r} not found after line {start}:\n" + "\n".join(lines))


def expected_table_text(record):
    table = record.summary_table.drop(columns=["Percent Missing", "Observations"], errors="ignore")
    return [line.rstrip() for line in str(table).splitlines()]


def check_console(out, record, title, percent_line):
    lines = console_lines(out)
    heading = position(lines, "Vuzozodov Calculation: " + title)
    settings = position(lines, "Protected Groups", heading)
    position(lines, "Affected Categories", settings)
    summary = position(lines, title + " Summary Table", settings)
    if percent_line:
        missing = position(lines, "* Percent Missing: ", settings)
        assert settings < missing < summary
        assert lines[missing].strip() == percent_line
    else:
        assert not any("* Percent Missing" in line for line in lines)
    # The table's own text form follows the summary heading (the console may wrap its lines).
    table = "".join(expected_table_text(record)).replace(" ", "")
    body = "".join(lines[summary + 1 :]).replace(" ", "")
    assert body == table
    assert "None" not in lines


@pytest.mark.parametrize("kind, title", SINGLE_LEVEL_KINDS)
def test_single_level_result_on_a_console(build, capsys, kind, title):
    record = with_figure(build.single_level_record(kind))
    before = tables_of(record)
    assert record.show() is None
    check_console(
        capsys.readouterr().out,
        record,
        title,
        "* Percent Missing: Gender: 0.00%, Race/Ethnicity: 12.50%",
    )
    assert_unchanged(record, before)


@pytest.mark.parametrize("kind, title", MULTI_LEVEL_KINDS)
def test_multi_level_result_on_a_console(build, capsys, kind, title):
    record = with_figure(build.multi_level_record(kind))
    record.show()
    out = capsys.readouterr().out
    check_console(out, record, title, None)
    assert "Observations" not in out and "Percent Missing" not in out


@pytest.mark.parametrize("kind, title", IMPACT_RATIO_KINDS)
def test_impact_ratio_result_on_a_console(build, capsys, kind, title):
    record = with_figure(build.impact_ratio_record(kind))
    record.show()
    out = capsys.readouterr().out
    check_console(out, record, title, "* Percent Missing: Gender: 0.00%, "
                  "Intersectional: 0.00%, Race/Ethnicity: 2.00%")
    assert "Categories with unknown values" not in out


def test_console_shows_no_figure(build, capsys, monkeypatch):
    record = build.single_level_record(Kind.ADVERSE_IMPACT_RATIO)

    def no_chart():
        raise AssertionError("the console shows no figure")

    record.plot = no_chart
    shown = []
    monkeypatch.setattr(IPython.display, "display", lambda *objs, **kw: shown.extend(objs))
    record.show()
    assert shown == []
    assert "Adverse Impact Ratio Summary Table" in capsys.readouterr().out


@pytest.mark.parametrize("printer", ["rich.print", "Console.print"])
def test_rich_prints_the_console_rendering_once_and_nothing_else(build, capsys, printer):
    record = build.single_level_record(Kind.ADVERSE_IMPACT_RATIO)
    record.show()
    shown = capsys.readouterr().out
    if printer == "rich.print":
        rich.print(record)
    else:
        Console().print(record)
    printed = capsys.readouterr().out
    assert printed == shown
    assert printed.count("Vuzozodov Calculation: Adverse Impact Ratio") == 1
    assert "None" not in console_lines(printed)


def test_not_set_result_prints_its_heading_then_fails(capsys):
    with pytest.raises(NotImplementedError) as raised:
        Vuzozodov(vuzozodov_type=Kind.NOT_SET).show()
    assert str(raised.value) == "not_set does not have a details table."
    lines = [line for line in console_lines(capsys.readouterr().out) if line.strip()]
    assert [line.strip() for line in lines] == ["Vuzozodov Calculation: Not Set"]


def test_console_failure_keeps_what_was_printed(build, capsys):
    record = build.single_level_record(Kind.ADVERSE_IMPACT_RATIO)
    record.summary_table = record.summary_table.drop(columns=["Group Category"])
    with pytest.raises(KeyError):
        record.show()
    out = capsys.readouterr().out
    assert "Vuzozodov Calculation: Adverse Impact Ratio" in out and "Protected Groups" in out
    assert "Summary Table" not in out


def test_str_is_the_settings_table_only(build):
    record = build.single_level_record(Kind.ADVERSE_IMPACT_RATIO)
    text = str(record)
    assert "Protected Groups" in text and "Black, Female" in text
    assert "Summary Table" not in text and "Vuzozodov Calculation" not in text


def test_percent_missing_line_ignores_missing_values(build):
    record = build.single_level_record(Kind.ADVERSE_IMPACT_RATIO)
    record.summary_table.loc["White", "Percent Missing"] = np.nan
    assert record._percent_missing_string() == PERCENT_LINE
