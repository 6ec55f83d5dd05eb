import math

import IPython.display
import numpy as np
import pandas as pd
import pytest

import nalvo_vuzozodov
from nalvo_shared import Ui as SharedUi
from nalvo_vuzozodov._ui import Ui

# Column label -> number format, as the display is to write each result column.
EXPECTED_FORMATS = {
    "AIR": "0,.3f",
    "Relative Rate": "0,.3f",
    "SMD": "0,.3f",
    "P-Values": "0,.3f",
    "Average Label": "0,.3f",
    "BH Critical Value": "0,.3f",
    "Quantile Cutoff": "0,.3f",
    "Average Outcome": "0,.3f",
    "Difference in Average Outcome": "0,.3f",
    "TNR": "0,.3f",
    "TPR": "0,.3f",
    "PRECISION SCORE": "0,.3f",
    "FPR": "0,.3f",
    "FNR": "0,.3f",
    "FDR": "0,.3f",
    "Difference": "0,.3f",
    "Ratio": "0,.3f",
    "Scoring Rate": "0,.3f",
    "Selection Rate": "0,.3f",
    "Scoring Rate Difference": "0,.3f",
    "Selection Rate Difference": "0,.3f",
    "Impact Ratio": "0,.3f",
    "Odds": "0,.3f",
    "Odds Ratio": "0,.3f",
    "Average Prediction": "0,.3f",
    "Average Residual": "0,.3f",
    "Difference in Average Residual": "0,.3f",
    "Std. Dev. of Residuals": "0,.3f",
    "Residual SMD": "0,.3f",
    "Std. Dev. of Outcomes": "0,.2f",
    "Chi-Squared": "0,.2f",
    "T-Statistics": "0,.2f",
    "Coefficients": "0,.2f",
    "Averages": "0,.2f",
    "Standard Errors": "0,.2f",
    "Total": "0,.1f",
    "Favorable": "0,.1f",
    "Unfavorable": "0,.1f",
    "Total Label": "0,.1f",
    "Shortfall": "0,.1f",
    "Degrees of Freedom": "0,.0f",
    "Number of Applicants": "0,.0f",
    "Number with Score Above Median": "0,.0f",
    "Number Selected": "0,.0f",
    "Observations": ",.0f",
    "Percent Favorable": "0,.2%",
    "Percent Unfavorable": "0,.2%",
    "Percent Missing": "0,.2%",
    "Percent Difference Favorable": "0,.2%",
    "Percent Difference Unfavorable": "0,.2%",
    "Quantile": "0,.1%",
}


def test_autoformatter_covers_the_result_columns():
    formatters = Ui().autoformatter()
    assert list(formatters) == list(EXPECTED_FORMATS)
    assert len(formatters) == 51
    assert len(Ui.AUTO_FORMATTERS) == 51
    probes = [1234567.891, -0.0456, 0.5, 2.5, 0]
    for label, number_format in EXPECTED_FORMATS.items():
        for probe in probes:
            assert formatters[label](probe) == format(probe, number_format), label
    for label in ["Percent Label Unfavorable", "Label Unfavorable", "Label Odds", "Z-Score",
                  "Standard Deviation", "Practically Significant", "Group", "Category"]:
        assert label not in formatters


@pytest.mark.parametrize(
    "label, value, text",
    [
        ("AIR", 1234.5678, "1,234.568"),
        ("AIR", 0.8, "0.800"),
        ("Percent Favorable", 0.1234, "12.34%"),
        ("Percent Favorable", 12.5, "1,250.00%"),
        ("Quantile", 0.5, "50.0%"),
        ("Total", 12345.678, "12,345.7"),
        ("Degrees of Freedom", 1234.5, "1,234"),
        ("Degrees of Freedom", 2.5, "2"),
        ("Observations", -0.05, "-0"),
        ("AIR", True, "1.000"),
        ("AIR", math.nan, "nan"),
        ("Percent Missing", math.nan, "nan%"),
        ("AIR", math.inf, "inf"),
        ("Chi-Squared", np.float64(3.14159), "3.14"),
    ],
)
def test_formatter_texts(label, value, text):
    assert Ui().autoformatter()[label](value) == text


def test_formatter_takes_an_optional_number_format():
    formatter = Ui().autoformatter()["AIR"]
    assert formatter(0.5, ".1%") == "50.0%"
    assert formatter(0.5) == "0.500"


@pytest.mark.parametrize("value, error", [("text", ValueError), (None, TypeError)])
def test_formatter_refuses_what_it_cannot_format(value, error):
    with pytest.raises(error):
        Ui().autoformatter()["AIR"](value)


def test_autoformatter_builds_a_new_mapping_from_the_class_table(monkeypatch):
    ui = Ui()
    assert ui.autoformatter() is not ui.autoformatter()

    class Sub(Ui):
        AUTO_FORMATTERS = {"AIR_VALUES": "0,.1f"}

    assert Sub().autoformatter()["AIR"](0.5) == "0.500"

    monkeypatch.setitem(Ui.AUTO_FORMATTERS, "Z_SCORE", "0,.1f")
    assert ui.autoformatter()["Z-Score"](1.25) == "1.2"
    monkeypatch.setitem(Ui.AUTO_FORMATTERS, "NOT_A_CONSTANT", "0,.1f")
    with pytest.raises(AttributeError):
        ui.autoformatter()


@pytest.mark.parametrize(
    "in_notebook, is_notebook, notebook",
    [
        (True, False, True),
        (False, False, False),
        (False, None, False),
        (False, True, True),
        (False, 1, 1),
    ],
)
def test_html_options(monkeypatch, in_notebook, is_notebook, notebook):
    ui = Ui()
    monkeypatch.setattr(ui, "is_in_ipynb", in_notebook)
    options = ui.df_to_html_defaults(table=None, is_notebook=is_notebook)
    formatters = options.pop("formatters")
    assert list(formatters) == list(EXPECTED_FORMATS)
    assert options == {
        "notebook": notebook,
        "border": False,
        "header": True,
        "index": False,
        "show_dimensions": False,
        "na_rep": "",
        "classes": "vuzozodov-table",
        "table_id": "disp-output",
        "sparsify": None,
    }
    assert list(ui.df_to_html_defaults(pd.DataFrame())) == [
        "notebook", "border", "formatters", "header", "index", "show_dimensions", "na_rep",
        "classes", "table_id", "sparsify",
    ]


def test_show_frame_in_a_notebook_is_one_formatted_table(notebook, build):
    frame = build.single_level_table(
        {"AIR": [0.6666667, np.nan, 1234.5678, np.nan], "Percent Favorable": [0.5, 0.75, 0.4, 0.5]}
    )
    before = frame.copy(deep=True)
    assert nalvo_vuzozodov.ui.show(frame) is None
    assert len(notebook) == 1 and isinstance(notebook[0], IPython.display.HTML)
    attrs, headers, rows = build.parse_table(notebook[0].data)
    assert attrs["id"] == "disp-output"
    assert attrs["class"].split() == ["dataframe", "vuzozodov-table"]
    assert headers == ["Group", "Group Category", "Reference Group", "Observations",
                       "Percent Missing", "Total", "AIR", "Percent Favorable"]
    assert rows == [
        ["Black", "Race/Ethnicity", "White", "70", "12.50%", "70.0", "0.667", "50.00%"],
        ["White", "Race/Ethnicity", "", "80", "0.00%", "80.0", "", "75.00%"],
        ["Female", "Gender", "Male", "100", "0.00%", "100.0", "1,234.568", "40.00%"],
        ["Male", "Gender", "", "100", "0.00%", "100.0", "", "50.00%"],
    ]
    pd.testing.assert_frame_equal(frame, before)


def test_show_two_level_frame_formats_the_quantile_level(notebook, build):
    frame = build.multi_level_record(
        nalvo_vuzozodov.types.VuzozodovCalculation.ADVERSE_IMPACT_RATIO_BY_QUANTILE
    ).summary_table
    nalvo_vuzozodov.ui.show(frame)
    _, headers, rows = build.parse_table(notebook[0].data)
    assert headers[:2] == ["Group", "Quantile"]
    assert [row[:2] for row in rows] == [
        ["Black", "50.0%"], ["Black", "100.0%"], ["White", "50.0%"], ["White", "100.0%"]
    ]


def test_show_without_auto_format_keeps_the_library_defaults(notebook, build):
    frame = build.single_level_table({"AIR": [0.6666667, np.nan, 0.8, np.nan]})
    nalvo_vuzozodov.ui.show(frame, auto_format=False)
    (html,) = notebook
    assert html.data == frame.reset_index(drop=False, inplace=False).to_html()
    _, headers, rows = build.parse_table(html.data)
    assert headers[:2] == ["", "Group"]
    assert rows[0][:2] == ["0", "Black"] and rows[0][-1] == "0.666667"


class FrameWithShow(pd.DataFrame):
    def show(self):
        raise AssertionError("a frame in a notebook is rendered as a table")


def test_frame_subclass_with_its_own_show_is_still_a_table(notebook):
    nalvo_vuzozodov.ui.show(FrameWithShow({"AIR": [0.5]}))
    assert len(notebook) == 1 and 'id="disp-output"' in notebook[0].data


def test_series_in_a_notebook_goes_to_the_shared_show(notebook, capsys):
    nalvo_vuzozodov.ui.show(pd.Series([0.123456], name="AIR"))
    assert notebook == []
    assert "0.123456" in capsys.readouterr().out


def test_everything_outside_a_notebook_goes_to_the_shared_show(monkeypatch):
    received = []
    monkeypatch.setattr(SharedUi, "show", lambda self, obj: received.append(obj))
    ui = Ui()
    assert ui.is_in_ipynb is False
    frame = pd.DataFrame({"AIR": [0.5]})
    ui.show(frame)
    ui.show("text", auto_format=False)
    assert received[0] is frame and received[1] == "text"


def test_shows_a_result_through_its_own_show(notebook, build):
    record = build.single_level_record(
        nalvo_vuzozodov.types.VuzozodovCalculation.ADVERSE_IMPACT_RATIO
    )
    calls = []
    record.show = lambda: calls.append("shown")
    nalvo_vuzozodov.ui.show(record)
    assert calls == ["shown"] and notebook == []


def test_vuzozodov_ui_is_the_shared_ui_extended():
    ui = Ui()
    assert isinstance(ui, SharedUi)
    assert Ui.__doc__ == (
        "`nalvo_shared` UI helper class extended with `nalvo-vuzozodov`-specific functionality."
    )
    assert ui.NA_REP == ""
    assert ui.is_in_ipynb is False
