import re

import numpy as np
import pandas as pd
import pytest
from pydantic import ValidationError
from rich.console import Console
from rich.table import Table

import nalvo_shared
from nalvo_shared.types import Blob, BlobDataType, BlobResponse, PerfReport

ID = "[23456789ABCDEFGHIJKLMNPQRSTVWXYZ]{8,}"
NOTE = (
    "(Timers are available as a collection of pandas dataframes on the `timers` attribute "
    "of the `PerfReport` type.)"
)


def test_a_new_blob():
    blob, other = Blob(), Blob()
    assert re.fullmatch("b-" + ID, blob.id) and blob.id != other.id
    assert [blob.expires, blob.data, blob.content_type, blob.filename, blob.extension] == [None] * 5
    assert Blob(id="mine").id == "mine"
    assert Blob.__tablename__ == "blob"


def test_blob_accessors_hand_back_the_object_itself():
    frame = pd.DataFrame({"a": [1.0]})
    series = pd.Series([1, 2], name="s")
    assert Blob(data=frame).as_dataframe() is frame
    assert Blob(data=series).as_series() is series


@pytest.mark.parametrize(
    "data, accessor, message",
    [
        (pd.DataFrame({"a": [1]}), "as_series",
         "Blob cannot be evaluated as a Series. Blob type: <class 'pandas.core.frame.DataFrame'>"),
        (None, "as_series", "Blob cannot be evaluated as a Series. Blob type: <class 'NoneType'>"),
        (pd.Series([1]), "as_dataframe",
         "Blob cannot be evaluated as a DataFrame. Blob type: <class 'pandas.core.series.Series'>"),
        ([1, 2], "as_dataframe",
         "Blob cannot be evaluated as a DataFrame. Blob type: <class 'list'>"),
    ],
)
def test_blob_accessors_refuse_other_objects(data, accessor, message):
    blob = Blob(data=data)
    with pytest.raises(ValueError) as refused:
        getattr(blob, accessor)()
    assert str(refused.value) == message
    assert blob.data is data


def test_blob_data_types():
    assert [(m.name, m.value) for m in BlobDataType] == [
        ("ANY", "any"), ("DATAFRAME", "dataframe"), ("SERIES", "series"),
    ]
    assert BlobDataType.DATAFRAME == "dataframe"
    assert BlobDataType("series") is BlobDataType.SERIES
    with pytest.raises(ValueError):
        BlobDataType("table")


def test_blob_response():
    response = BlobResponse(id="b-ABCDEFGH")
    assert list(response.dict()) == [
        "id", "expires", "content_type", "filename", "extension", "uri", "rows", "cols",
        "column_names",
    ]
    assert list(response.dict().values())[1:] == [None] * 8
    full = BlobResponse(id="b-ABCDEFGH", rows="3", cols=2, column_names=["a", "b"])
    assert (full.rows, full.column_names) == (3, ["a", "b"])
    for fields in ({}, {"id": "b-ABCDEFGH", "rows": "many"}):
        with pytest.raises(ValidationError):
            BlobResponse(**fields)


def test_a_blob_is_a_row_of_the_schemas_blob_table(store):
    frame = pd.DataFrame({"score": [0.25, np.nan], "group": ["a", None]}, index=[7, 7])
    blob = Blob(data=frame, content_type="application/x-parquet", filename="scores",
                extension="parquet")
    session = store.session
    session.add(blob)
    session.commit()
    loaded = store.new_session().get(Blob, blob.id)
    pd.testing.assert_frame_equal(loaded.as_dataframe(), frame)
    row = store.sql_to_df("SELECT * FROM blob").iloc[0]
    assert row[["id", "content_type", "filename", "extension"]].tolist() == [
        blob.id, "application/x-parquet", "scores", "parquet"]
    assert row[["__user__", "__node__", "__version__", "uri", "rows", "cols",
                "column_names"]].isna().all()


def test_a_stored_blobs_table_can_be_replaced(store):
    session = store.session
    blob = Blob(data=pd.DataFrame({"a": [1, 2]}))
    session.add(blob)
    session.commit()
    newer = pd.DataFrame({"a": [3, 4, 5]})
    blob.data = newer
    session.commit()
    pd.testing.assert_frame_equal(store.new_session().get(Blob, blob.id).data, newer)


def printed(report, width=100):
    console = Console(record=True, width=width)
    nalvo_shared.ui.console, saved = console, nalvo_shared.ui.console
    try:
        assert report.show() is None
    finally:
        nalvo_shared.ui.console = saved
    return console


def test_a_default_report_holds_the_note_alone():
    report, other = PerfReport(), PerfReport()
    assert re.fullmatch(ID, report.id) and report.id != other.id
    assert (report.name, report.description, report.body, report.timers,
            report.timers_json) == ("Performance Report", None, None, None, None)
    text = printed(report, width=200).export_text()
    lines = [line.strip("│ ") for line in text.strip().split("\n")]
    assert lines[0].strip("╭─╮ ") == "Performance Report"
    assert [line for line in lines[1:-1] if line] == [NOTE]


def test_report_panel_order_and_tables(monkeypatch):
    fast = pd.DataFrame({"step": ["load", "fit"], "seconds": [0.5, 1.25]}, index=[10, 10])
    empty = pd.DataFrame(columns=["step", "seconds"])
    report = PerfReport(name="Timings", description="Nightly run", body="**Fit** took longest",
                        timers={"fast": fast, "empty": empty})
    report.timers["not a table"] = [1, 2]  # changed after construction: left out
    tables = []
    original = nalvo_shared.ui.df_to_table

    def spy(df, rich_table, show_index=True, index_name=None):
        tables.append((df, rich_table, show_index))
        return original(df, rich_table=rich_table, show_index=show_index, index_name=index_name)

    monkeypatch.setattr(nalvo_shared.ui, "df_to_table", spy)
    text = printed(report, width=120).export_text()
    assert [(df is frame, show_index) for (df, _, show_index), frame in
            zip(tables, (fast, empty))] == [(True, False), (True, False)]
    assert [table.title for _, table, _ in tables] == ["fast", "empty"]
    assert all(isinstance(table, Table) and table.expand for _, table, _ in tables)
    assert [list(column.cells) for column in tables[0][1].columns] == [
        ["load", "fit"], ["0.5", "1.25"]]
    assert [column.header for column in tables[1][1].columns] == ["step", "seconds"]
    assert tables[1][1].row_count == 0
    order = [text.index(part) for part in
             ("Timings", "Nightly run", "Fit took longest", "fast", "load", "empty", NOTE)]
    assert order == sorted(order)
    assert "10" not in text and "not a table" not in text and "**" not in text


@pytest.mark.parametrize("field", ["description", "body"])
def test_empty_description_or_body_is_left_out(field):
    with_empty = printed(PerfReport(**{field: ""})).export_text()
    assert with_empty == printed(PerfReport()).export_text()


def test_report_display_hook_prints_the_panel(capsys, notebook):
    PerfReport(description="in a cell")._ipython_display_()
    out = capsys.readouterr().out
    assert "Performance Report" in out and "in a cell" in out and notebook == []


def test_report_refuses_timers_that_are_no_tables():
    for timers in ([1], {"a": [1, 2]}):
        with pytest.raises(ValidationError):
            PerfReport(timers=timers)
