import datetime as dt
import sys

import attr
import pandas as pd
import pytest
from rich.console import Console

from nalvo_shared.types import LogEntry, NalvoType


@attr.s
class Record(NalvoType):
    """A persisted type of the tests whose one field takes each kind of value."""

    value = attr.ib(default=None)
    secret = attr.ib(default="hidden", metadata={NalvoType._NLV_HIDE_SUMMARY: True})
    plain = attr.ib(default="shown", metadata={NalvoType._NLV_HIDE_SUMMARY: False})


def rows(thing, include_log_summary=False):
    return [tuple(row) for row in thing.summary(include_log_summary).itertuples(index=False)]


def test_a_new_object_shows_its_id_alone():
    thing = NalvoType()
    assert rows(thing, True) == [("id", thing.id)]
    frame = thing.summary()
    assert frame.columns.tolist() == [0, 1] and frame.index.tolist() == [0]


@pytest.mark.parametrize(
    "value, text",
    [
        (0, "0"), (0.0, "0.0"), (False, "False"), (12345678901234567890, "12345678901234567890"),
        (0.1, "0.1"), (1e-20, "1e-20"),
        ("  two\nlines   with  blanks ", "two lines with blanks"),
        ("a\tb", "a\tb"),
        (dt.datetime(2024, 3, 1, 9, 30), "2024-03-01 09:30:00"),
        (dt.datetime(2024, 3, 1, 9, 30, 0, 5, tzinfo=dt.timezone.utc),
         "2024-03-01 09:30:00.000005+00:00"),
        (pd.DataFrame({"a": [1, 2, 3], "b": [4, 5, 6]}), "pandas DataFrame (2x3)"),
        (["Black", "White"], "Black, White"),
        ([1, "a"], "(not displayed)"), (("a", "b"), "(not displayed)"),
        ({"a": 1}, "(not displayed)"), (pd.Series([1]), "(not displayed)"),
    ],
)
def test_text_of_each_value_kind(value, text):
    thing = Record(value=value)
    assert rows(thing) == [("id", thing.id), ("value", text), ("plain", "shown")]


@pytest.mark.parametrize("value", [None, "", "   \n  ", []])
def test_empty_values_give_no_row(value):
    thing = Record(value=value)
    assert rows(thing) == [("id", thing.id), ("plain", "shown")]


def test_record_types_of_the_model_building_package(sibling):
    cases = [
        (sibling.Dataset(frame=None, predictions=[1]), "Empty"),
        (sibling.Dataset(frame=pd.DataFrame(), id="DS234567", framework_type="pandas"),
         "DS234567 pandas"),
        (sibling.Dataset(frame=pd.DataFrame(), predictions=pd.Series(dtype=float),
                         id="DS234567", framework_type="spark"),
         "DS234567 spark with predictions"),
        (sibling.Model(title="Credit", id="MD234567", model_type="glm"),
         "Model: Credit MD234567 (glm)"),
        (sibling.Model(title=None, id="MD234567", model_type="glm"), "Model:  MD234567 (glm)"),
        (sibling.Features(["age", "income", "zip"]), "3 - See `.features` for detail."),
        (sibling.Hyperparameters("depth=3"), "depth=3 - See `.hyperparameters` for detail."),
        (sibling.Vuzozodov(), "See `.vuzozodov` for detail."),
    ]
    for value, text in cases:
        assert rows(Record(value=value))[1] == ("value", text)


def test_a_nested_record_shows_its_own_summary_text():
    inner = NalvoType()
    assert rows(Record(value=inner))[1] == ("value", str(inner))
    assert str(inner).count("\n") == 1


def test_hidden_fields():
    thing = Record()
    assert list(thing.summary_fields()) == [
        "id", "created", "updated", "__user__", "__node__", "__version__", "value", "plain",
    ]
    assert "secret" not in dict(rows(thing))


def test_log_items_follow_the_fields(sibling):
    thing = Record(value=1)
    sibling.Log.entries[thing.id] = [
        sibling.LogItem(20, "first", "LG234567"),
        sibling.LogItem(30, "  second  ", "LG345678"),
        sibling.LogItem(20, "x" * 255, "LG456789"),
        sibling.LogItem(5, "y" * 256, "LG567892"),
    ]
    assert rows(thing, True) == [
        ("id", thing.id), ("value", "1"), ("plain", "shown"),
        ("info (1)", "first"), ("warning (2)", "  second  "), ("info (3)", "x" * 255),
        ("verbose (4)", "y" * 255 + "... [See .log(), ID: LG567892.]"),
    ]
    assert sibling.Log.calls == [{"nalvo_id": thing.id, "for_display": True}]
    rows(thing)
    assert len(sibling.Log.calls) == 1  # not asked without the log summary


def test_log_items_alone_and_key_overwrites(sibling):
    @attr.s
    class Bare(NalvoType):
        _NLV_HIDE_SUMMARY = "_bare_hide"
        id = attr.ib(default="BARE2345", metadata={"_bare_hide": True})

    bare = Bare()
    sibling.Log.entries["BARE2345"] = [sibling.LogItem(40, "broken", "LG2")]
    assert rows(bare, True) == [("error (1)", "broken")]
    nameless = NalvoType()
    nameless.id = ""
    assert rows(nameless, True) == [] and sibling.Log.calls == [
        {"nalvo_id": "BARE2345", "for_display": True}
    ]
    clash = Record(value=None)
    sibling.Log.entries[clash.id] = [sibling.LogItem(20, "logged", "LG3")]
    clash.plain = "field"
    summary = clash._append_log_items({"info (1)": "earlier", "other": "kept"})
    assert summary == {"info (1)": "logged", "other": "kept"}


@pytest.mark.parametrize("level, error", [(15, ValueError), (None, ValueError)])
def test_a_log_item_of_no_level_fails(sibling, level, error):
    thing = NalvoType()
    sibling.Log.entries[thing.id] = [sibling.LogItem(level, "text", "LG2")]
    with pytest.raises(error):
        thing.summary()


def test_without_the_model_building_package_the_summary_fails():
    thing = NalvoType()
    sys.modules["nalvo_ai.types"] = None  # as if it were not installed
    try:
        for display in (thing.summary, thing.__str__, thing.__rich__, thing.summary_styled):
            with pytest.raises(ImportError):
                display()
    finally:
        del sys.modules["nalvo_ai.types"]


def test_a_missing_record_type_of_the_model_building_package_fails(sibling, monkeypatch):
    monkeypatch.delattr(sibling, "Vuzozodov")
    with pytest.raises(ImportError):
        NalvoType().summary(include_log_summary=False)
    assert sibling.Log.calls == []


def test_plain_text_is_the_summary_table():
    thing = Record(value="v")
    assert str(thing) == str(pd.DataFrame([("id", thing.id), ("value", "v"), ("plain", "shown")]))
    lines = str(thing).split("\n")
    assert lines[0].split() == ["0", "1"] and lines[1].split() == ["0", "id", thing.id]


def test_console_table(sibling):
    thing = Record(value="v")
    sibling.Log.entries[thing.id] = [sibling.LogItem(30, "careful", "LG2")]
    table = thing.__rich__()
    assert table.title == "Record" and table.show_header is False and table.expand is True
    cells = [list(column.cells) for column in table.columns]
    assert cells == [["id", "value", "plain", "warning (1)"], [thing.id, "v", "shown", "careful"]]
    console = Console(record=True, width=100)
    console.print(thing)
    printed = console.export_text()
    assert "Record" in printed and "warning (1)" in printed and "careful" in printed


def test_styled_table_for_a_notebook():
    entry = LogEntry("made")
    styler = entry.summary_styled()
    assert styler.caption == "Log Entry"
    html = styler.to_html()
    assert "<th" not in html.split("<tbody>")[1]  # no index cells
    assert "display: none" in html and "text-align: left" in html
    assert "<caption>Log Entry</caption>" in html
    assert entry.id in html and "made" in html


def test_show_on_the_console(capsys):
    thing = Record(value="on the console")
    assert thing.show() is None
    out = capsys.readouterr().out
    assert "Record" in out and "on the console" in out and thing.id in out


def test_show_in_a_notebook_and_the_display_hook(notebook):
    thing = Record(value="in a notebook")
    assert thing.show() is None
    assert thing._ipython_display_() is None
    assert len(notebook) == 2
    for styler in notebook:
        assert styler.caption == "Record" and "in a notebook" in styler.to_html()


def test_display_hook_outside_a_notebook_displays_too(displayed):
    NalvoType()._ipython_display_()
    assert len(displayed) == 1 and displayed[0].caption == "Nalvo Type"


def test_is_string_list():
    thing = NalvoType()

    class Words(list):
        pass

    class Word(str):
        pass

    assert thing._is_string_list([]) and thing._is_string_list(Words([Word("a")]))
    assert not thing._is_string_list(("a",)) and not thing._is_string_list(["a", 1])
