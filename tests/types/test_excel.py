import numpy as np
import openpyxl
import pandas as pd
import pytest

from nalvo_vuzozodov.types import Vuzozodov, VuzozodovCalculation as K


def air_table():
    return pd.DataFrame(
        {
            "Reference Group": ["White", ""],
            "Group Category": ["Race", "Race"],
            "Observations": [110, 240],
            "AIR": [0.5, np.nan],
        },
        index=pd.Index(["Black", "White"], name="Group"),
    )


def read(path):
    book = openpyxl.load_workbook(path)
    assert len(book.sheetnames) == 1
    sheet = book[book.sheetnames[0]]
    return book.sheetnames[0], sheet


def test_workbook_has_group_column_header_table_and_widths(tmp_path):
    path = tmp_path / "a" / "b" / "air.xlsx"
    Vuzozodov(K.ADVERSE_IMPACT_RATIO, summary_table=air_table()).to_excel(path)
    name, sheet = read(path)
    assert name == "adverse_impact_ratio Summary"
    rows = [[cell.value for cell in row] for row in sheet.iter_rows()]
    assert rows[0] == ["Group", "Reference Group", "Group Category", "Observations", "AIR"]
    assert rows[1] == ["Black", "White", "Race", 110, 0.5]
    assert rows[2] == ["White", None, "Race", 240, None]
    assert list(sheet.tables) and sheet.tables[list(sheet.tables)[0]].ref == "A1:E3"
    assert all(sheet.column_dimensions[c].width == pytest.approx(12, abs=1) for c in "ABCDE")


def test_multilevel_index_becomes_two_columns(tmp_path):
    index = pd.MultiIndex.from_tuples([("B", 1), ("W", 1)], names=["Group", "Quantile"])
    record = Vuzozodov(
        K.ADVERSE_IMPACT_RATIO_BY_QUANTILE, summary_table=pd.DataFrame({"AIR": [0.5, 1.0]}, index=index)
    )
    record.to_excel(tmp_path / "q.xlsx")
    name, sheet = read(tmp_path / "q.xlsx")
    assert name == "adverse_impact_ratio_by_quantile"[:31]
    assert [c.value for c in next(sheet.iter_rows())] == ["Group", "Quantile", "AIR"]


@pytest.mark.parametrize("kind", [k for k in K])
def test_every_kind_exports_with_a_valid_sheet_name(tmp_path, kind):
    Vuzozodov(kind, summary_table=air_table()).to_excel(tmp_path / "x.xlsx")
    name, _ = read(tmp_path / "x.xlsx")
    assert name == (kind.value + " Summary")[:31]


def test_relative_path_replace_and_record_unchanged(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    table = air_table()
    record = Vuzozodov(K.ODDS_RATIO, summary_table=table)
    (tmp_path / "r.xlsx").write_text("old")
    record.to_excel("r.xlsx")
    record.to_excel("r.xlsx")
    assert read(tmp_path / "r.xlsx")[0] == "odds_ratio Summary"
    assert record.summary_table.equals(air_table()) and record.summary_table.index.name == "Group"


def test_empty_table_exports(tmp_path):
    with pytest.warns(UserWarning):
        Vuzozodov(K.ODDS_RATIO).to_excel(tmp_path / "e.xlsx")
    name, sheet = read(tmp_path / "e.xlsx")
    assert name == "odds_ratio Summary" and not sheet.tables
