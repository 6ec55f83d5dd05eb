import sys

import IPython
import IPython.display
import numpy as np
import pandas as pd
import pytest
from rich.table import Table

import nalvo_shared
from nalvo_shared import Config, Ui


@pytest.fixture
def shown(monkeypatch):
    """What IPython.display.display receives, in order."""
    received = []
    monkeypatch.setattr(IPython.display, "display", lambda *objs, **kw: received.extend(objs))
    return received


@pytest.fixture
def notebook_ui(monkeypatch, shown):
    ui = Ui()
    monkeypatch.setattr(ui, "is_in_ipynb", True)
    return ui


class FakeShell:
    def __init__(self, config):
        self.config = config


@pytest.mark.parametrize(
    "shell, expected",
    [
        (None, False),  # plain interpreter: no shell at all
        (FakeShell({"TerminalInteractiveShell": {}}), False),  # terminal IPython
        (FakeShell({"IPKernelApp": {"connection_file": "kernel.json"}}), True),  # notebook kernel
    ],
    ids=["plain", "terminal", "kernel"],
)
def test_notebook_detection(monkeypatch, shell, expected):
    monkeypatch.setattr(IPython, "get_ipython", lambda: shell)
    assert Ui._is_in_ipynb() is expected
    ui = Ui()
    assert ui.is_in_ipynb is expected
    # decided once, at construction
    monkeypatch.setattr(IPython, "get_ipython", lambda: FakeShell({"IPKernelApp": {}}))
    assert ui.is_in_ipynb is expected


def test_notebook_detection_lets_other_errors_through(monkeypatch):
    def broken():
        raise RuntimeError("shell is broken")

    monkeypatch.setattr(IPython, "get_ipython", broken)
    with pytest.raises(RuntimeError, match="shell is broken"):
        Ui()


def test_plain_interpreter_is_not_a_notebook():
    assert Ui().is_in_ipynb is False


def gated_calls(ui):
    return [ui.print("plain text"), ui.print_debug("debug text"), ui.print_markdown("# Title")]


def test_console_output_setting_gates_the_three_prints(monkeypatch, capsys):
    ui = Ui()
    monkeypatch.setattr(nalvo_shared.CONFIG, "SHOW_CONSOLE_OUTPUT", False)
    assert gated_calls(ui) == [None, None, None]
    assert capsys.readouterr().out == ""

    # the live setting is read at every print
    monkeypatch.setattr(nalvo_shared.CONFIG, "SHOW_CONSOLE_OUTPUT", True)
    assert gated_calls(ui) == [None, None, None]
    out = capsys.readouterr().out
    assert "plain text" in out and "debug text" in out and "Title" in out and "#" not in out

    # so is a replaced settings object
    monkeypatch.setattr(nalvo_shared, "CONFIG", Config(SHOW_CONSOLE_OUTPUT=False))
    gated_calls(ui)
    assert capsys.readouterr().out == ""


def test_show_table_and_console_are_not_gated(monkeypatch, capsys):
    monkeypatch.setattr(nalvo_shared.CONFIG, "SHOW_CONSOLE_OUTPUT", False)
    ui = Ui()
    ui.show("shown anyway")
    ui.console.print("printed anyway")
    table = ui.df_to_table(df=pd.DataFrame({"a": [1]}), rich_table=Table())
    out = capsys.readouterr().out
    assert "shown anyway" in out and "printed anyway" in out
    assert table.row_count == 1


def test_print_debug_prints_what_print_prints(capsys):
    ui = Ui()
    for text in ["some [bold]text[/bold]", pd.DataFrame({"x": [1, 2]})]:
        ui.print(text)
        printed = capsys.readouterr().out
        ui.print_debug(text)
        assert capsys.readouterr().out == printed


@pytest.mark.parametrize(
    "raw, clean",
    [
        ("  a\n\nb  ", "a b"),
        ("one   two\n", "one two"),
        ("a\tb", "a\tb"),
        ("a\r\nb", "a\r b"),
        ("\n\n\n", ""),
        ("\tleading", "leading"),
        ("", ""),
    ],
)
def test_clean_string(raw, clean):
    assert Ui().clean_string(raw) == clean


class WithShow:
    def __init__(self):
        self.calls = 0

    def show(self):
        self.calls += 1
        return "ignored"


class FrameWithShow(pd.DataFrame):
    calls = 0

    def show(self):
        FrameWithShow.calls += 1


class StringShow:
    show = "not callable"

    def __rich__(self):
        return "StringShow via console"


class FalsyShow:
    show = None

    def __str__(self):
        return "FalsyShow via console"


def test_show_uses_the_objects_own_show(notebook_ui, shown, capsys):
    obj = WithShow()
    assert notebook_ui.show(obj) is None
    assert obj.calls == 1
    FrameWithShow.calls = 0
    notebook_ui.show(FrameWithShow({"a": [1]}))
    assert FrameWithShow.calls == 1
    assert shown == [] and capsys.readouterr().out == ""


@pytest.mark.parametrize("obj, text", [(StringShow(), "StringShow via console"),
                                       (FalsyShow(), "FalsyShow via console"),
                                       (None, "None")])
def test_show_falls_through_to_the_console(notebook_ui, shown, capsys, obj, text):
    notebook_ui.show(obj)
    assert shown == []
    assert capsys.readouterr().out.strip() == text


def test_show_frame_in_a_notebook_is_the_default_html(notebook_ui, shown):
    frame = pd.DataFrame({"AIR": [0.123456]}, index=pd.Index(["a"], name="Group"))
    notebook_ui.show(frame)
    assert len(shown) == 1 and isinstance(shown[0], IPython.display.HTML)
    assert shown[0].data == frame.to_html()
    assert "0.123456" in shown[0].data and "<th>a</th>" in shown[0].data


def test_show_frame_outside_a_notebook_prints_it(shown, capsys):
    Ui().show(pd.DataFrame({"AIR": [0.123456]}, index=["row-a"]))
    out = capsys.readouterr().out
    assert shown == []
    assert "row-a" in out and "0.123456" in out


def table_text(table):
    columns = [column.header for column in table.columns]
    cells = [list(column.cells) for column in table.columns]
    return columns, [list(row) for row in zip(*cells)]


@pytest.mark.parametrize(
    "kwargs, columns, rows",
    [
        ({}, ["", "x", "y"], [["0", "1", "a"], ["1", "2", "b"]]),
        ({"index_name": "Pos"}, ["Pos", "x", "y"], [["0", "1", "a"], ["1", "2", "b"]]),
        ({"show_index": False, "index_name": "Pos"}, ["x", "y"], [["1", "a"], ["2", "b"]]),
    ],
    ids=["default", "index-name", "no-index"],
)
def test_df_to_table(kwargs, columns, rows):
    frame = pd.DataFrame({"x": [1, 2], "y": ["a", "b"]}, index=["p", "q"])
    table = Table()
    assert Ui().df_to_table(df=frame, rich_table=table, **kwargs) is table
    assert table_text(table) == (columns, rows)


def test_df_to_table_values_pass_through_one_array():
    frame = pd.DataFrame({"n": [3, 4], "f": [0.5, np.nan]})
    assert table_text(Ui().df_to_table(df=frame, rich_table=Table())) == (
        ["", "n", "f"],
        [["0", "3.0", "0.5"], ["1", "4.0", "nan"]],
    )


def test_df_to_table_without_rows_adds_headers_after_existing_columns():
    table = Table("already there")
    Ui().df_to_table(df=pd.DataFrame(columns=["a", "b"]), rich_table=table)
    assert table_text(table) == (["already there", "", "a", "b"], [])


def test_init_notebook_outside_a_notebook_reads_nothing(monkeypatch, shown):
    import nalvo_shared._ui._ui as ui_module

    def no_read(*args):
        raise AssertionError("the style sheet must not be read")

    monkeypatch.setattr(ui_module, "files", no_read)
    assert Ui().init_notebook() is None
    assert shown == []


def test_init_notebook_in_a_notebook_injects_the_style_sheet(notebook_ui, shown):
    from importlib_resources import files

    css = files(nalvo_shared.resources).joinpath("ipynb.css").read_text()
    notebook_ui.init_notebook()
    assert len(shown) == 1 and isinstance(shown[0], IPython.display.HTML)
    assert shown[0].data == "<style>" + css + "</style>"
    assert ".vuzozodov-table" in css


def test_suppress_stdout_restores_the_stream_even_on_error(capsys):
    before = sys.stdout
    with pytest.raises(KeyError):
        with Ui.suppress_stdout() as bound:
            assert bound is None
            print("hidden")
            raise KeyError("boom")
    assert sys.stdout is before
    print("visible")
    assert capsys.readouterr().out == "visible\n"


def test_suppress_stdout_nests_and_silences_the_console(capsys):
    ui = Ui()
    before = sys.stdout
    with ui.suppress_stdout():
        inner_before = sys.stdout
        with Ui.suppress_stdout():
            ui.console.print("hidden inner")
        assert sys.stdout is inner_before
        print("hidden outer")
    assert sys.stdout is before
    assert capsys.readouterr().out == ""


def test_suppress_stdout_leaves_stderr_alone(capsys):
    with Ui.suppress_stdout():
        print("to stderr", file=sys.stderr)
    assert capsys.readouterr().err == "to stderr\n"


def test_shared_ui_has_the_logo_assets():
    from nalvo_shared._ui._html import Html
    from nalvo_shared._ui._ipython import IPython as IPythonAsset
    from nalvo_shared._ui._logo import Logo

    first, second = Ui(), Ui()
    assert isinstance(first.html, Html) and isinstance(first.ipython, IPythonAsset)
    assert isinstance(first.logo, Logo) and first.logo is not second.logo
    assert first.logo.HTML is second.logo.HTML
    assert Ui.NA_REP == ""
