import datetime as dt
import getpass
import platform
import random

import pandas as pd
import pytest
from rich.console import Console

from nalvo_shared.types import Log, LogEntry, LogLevel

START = dt.datetime(2024, 5, 1, 8, 0, 0)


def entry_at(seconds, text=None, **fields):
    entry = LogEntry(text or f"entry {seconds}", **fields)
    entry.datetime = START + dt.timedelta(seconds=seconds)
    return entry


def store_entries(store, entries):
    """Saves the entries in a shuffled order, so that reading them back in time order is
    the query's doing."""
    entries = list(entries)
    random.Random(4).shuffle(entries)
    store.session.add_all(entries[:-1])
    entries[-1].save()  # commits everything pending in the shared session
    store.session.close()  # later reads come from the database


def texts(log):
    return [entry.text for entry in log]


def test_a_new_entry():
    before = dt.datetime.now()
    entry = LogEntry("started")
    after = dt.datetime.now()
    assert before <= entry.datetime <= after and entry.datetime.tzinfo is None
    assert (entry.log_level, entry.nalvo_id, entry.for_display, entry.group, entry.mimetype) == (
        LogLevel.INFO, None, False, None, "text/markdown"
    )
    assert LogEntry.MIME_MARKDOWN == "text/markdown"
    assert LogEntry("other").id != entry.id
    positional = LogEntry("t", 40, "OWNER234", True, "grp", "text/plain")
    assert (positional.log_level, positional.nalvo_id, positional.for_display,
            positional.group, positional.mimetype) == (40, "OWNER234", True, "grp", "text/plain")
    with pytest.raises(TypeError):
        LogEntry()


def test_entry_text_and_dictionary(store):
    entry = LogEntry("disk almost full", LogLevel.ERROR)
    entry.datetime = dt.datetime(2024, 5, 1, 8, 0, 0, 250)
    assert str(entry) == "2024-05-01 08:00:00.000250 | 40 | disk almost full"
    assert entry.to_dict() == {
        "datetime": entry.datetime, "log_level": "ERROR", "text": "disk almost full",
        "nalvo_id": None, "for_display": False,
    }
    entry.save()
    store.session.close()
    loaded = LogEntry.get(entry.id)
    assert type(loaded.log_level) is int
    assert str(loaded) == "2024-05-01 08:00:00.000250 | 40 | disk almost full"
    entry.datetime = None
    assert str(entry) == "None | 40 | disk almost full"


@pytest.mark.parametrize("level", [15, None])
def test_entry_dictionary_of_no_level_fails(level):
    entry = LogEntry("odd", level)
    assert str(entry).endswith(f" | {level} | odd")
    with pytest.raises(ValueError):
        entry.to_dict()


def test_a_saved_entry_is_one_row_of_the_schemas_log_table(store):
    entry = LogEntry("stored", LogLevel.WARNING)
    entry.save()
    rows = store.sql_to_df("SELECT * FROM log")
    assert len(rows) == 1
    row = rows.iloc[0]
    assert (row["id"], row["text"], row["log_level"], row["for_display"]) == (
        entry.id, "stored", 30, 0
    )
    assert row["nalvo_id"] is None and row["group"] is None
    assert row["mimetype"] == "text/markdown"
    assert row["created"] is not None and row["updated"] is not None
    assert (row["__user__"], row["__node__"], row["__version__"]) == (
        getpass.getuser(), platform.node(), "3.7.0"
    )
    assert pd.Timestamp(row["datetime"]) == pd.Timestamp(entry.datetime)


def test_get_filters_and_orders_by_time(store):
    store_entries(store, [
        entry_at(3, "c", nalvo_id="OWNER234", for_display=True),
        entry_at(1, "a", nalvo_id="OWNER234", for_display=False),
        entry_at(2, "b", nalvo_id="OWNER234", for_display=None),
        entry_at(0, "other", nalvo_id="OTHER234", for_display=True),
        entry_at(4, "global"),
    ])
    assert texts(Log.get()) == ["other", "a", "b", "c", "global"]
    assert texts(Log.get("OWNER234")) == ["a", "b", "c"]
    assert texts(Log.get(nalvo_id="")) == texts(Log.get())
    assert texts(Log.get("OWNER234", for_display=True)) == ["c"]
    assert texts(Log.get("OWNER234", for_display=False)) == ["a"]  # a null flag is neither
    assert texts(Log.get("OWNER234", for_display="yes")) == ["a", "b", "c"]  # no filter
    assert texts(Log.get("OWNER234", 2)) == ["a", "b"]
    assert texts(Log.get(nalvo_id="NOBODY23")) == []
    assert type(Log.get()) is Log


def test_get_keeps_at_most_200_entries_by_default(store):
    store_entries(store, [entry_at(second) for second in range(250)])
    expected = [f"entry {second}" for second in range(200)]
    assert texts(Log.get()) == expected
    assert texts(Log.get(max_records=0)) == expected
    assert Log.MAX_RECORDS == 200
    assert len(Log.get(max_records=220)) == 220


def test_tail_gives_the_newest_entries_in_time_order(store):
    store_entries(store, [entry_at(second, nalvo_id=f"OWNER{second}") for second in range(10)])
    assert texts(Log.tail(5)) == [f"entry {second}" for second in range(5, 10)]
    assert texts(Log.tail()) == [f"entry {second}" for second in range(10)]
    assert texts(Log.tail(0)) == texts(Log.tail())


def test_tail_limit_by_default_is_200_newest(store):
    store_entries(store, [entry_at(second) for second in range(230)])
    assert texts(Log.tail()) == [f"entry {second}" for second in range(30, 230)]


def test_an_empty_log(store):
    for log in (Log.get(), Log.tail(), Log()):
        assert log == [] and str(log) == ""
        assert log.to_dataframe().shape == (0, 0)
    table = Log()._log_table()
    assert table.title == "Log" and table.expand is True and table.row_count == 0
    assert [column.header for column in table.columns] == ["Date", "Nalvo ID", "Level", "Entry"]


def test_log_text_names_the_level():
    entry = entry_at(0, "careful", log_level=LogLevel.WARNING)
    log = Log([entry, entry_at(1, "fine", log_level=20)])
    assert str(log) == (
        "2024-05-01 08:00:00 | WARNING | careful\n2024-05-01 08:00:01 | INFO | fine\n"
    )
    assert str(entry) == "2024-05-01 08:00:00 | 30 | careful"


def test_log_table_and_frame():
    log = Log([entry_at(0, "one", log_level=50, nalvo_id="OWNER234"), entry_at(1, "two")])
    table = log.__rich__()
    cells = [list(column.cells) for column in table.columns]
    assert cells == [
        ["2024-05-01 08:00:00", "2024-05-01 08:00:01"], ["OWNER234", ""],
        ["CRITICAL", "INFO"], ["one", "two"],
    ]
    frame = log.to_dataframe()
    expected = pd.DataFrame({
        "datetime": [START, START + dt.timedelta(seconds=1)], "log_level": ["CRITICAL", "INFO"],
        "text": ["one", "two"], "nalvo_id": ["OWNER234", None], "for_display": [False, False],
    })
    pd.testing.assert_frame_equal(frame, expected)


def test_a_log_holding_an_entry_of_no_level_does_not_render(capsys):
    log = Log([entry_at(0, "fine"), entry_at(1, "odd", log_level=15)])
    for render in (log.__str__, log._log_table, log.__rich__, log.to_dataframe, log.show):
        with pytest.raises(ValueError):
            render()
    assert capsys.readouterr().out == ""


def test_show_on_the_console(capsys):
    log = Log([entry_at(0, "console entry", nalvo_id="OWNER234")])
    assert log.show() is None
    out = capsys.readouterr().out
    for text in ("Log", "Date", "Nalvo ID", "Level", "Entry", "OWNER234", "INFO",
                 "console entry", "2024-05-01 08:00:00"):
        assert text in out, text
    log._ipython_display_()
    assert capsys.readouterr().out == out


def test_show_in_a_notebook(notebook, capsys):
    log = Log([entry_at(0, "notebook entry")])
    log.show()
    log._ipython_display_()
    assert capsys.readouterr().out == ""
    assert len(notebook) == 2
    styler = notebook[0]
    pd.testing.assert_frame_equal(styler.data, log.to_dataframe())
    assert styler.table_styles == [
        {"selector": "table", "props": [("width", "100%")]},
        {"selector": "thead", "props": [("text-align", "left")]},
    ]
    assert "notebook entry" in styler.to_html()
