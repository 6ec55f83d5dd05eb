from html.parser import HTMLParser

import IPython.display
import numpy as np
import pandas as pd
import pytest

import nalvo_vuzozodov
from nalvo_vuzozodov.types import Vuzozodov
from nalvo_vuzozodov.types import VuzozodovCalculation as Kind
from nalvo_vuzozodov.types import _vuzozodov as record_module

NAN = np.nan


@pytest.fixture
def notebook(monkeypatch):
    """Pretend to run in a notebook kernel; returns what IPython's display receives, in order."""
    shown = []

    def display(*objs, **kwargs):
        shown.extend(objs)

    monkeypatch.setattr(nalvo_vuzozodov.ui, "is_in_ipynb", True)
    monkeypatch.setattr(IPython.display, "display", display)
    monkeypatch.setattr(record_module, "display", display)
    return shown


class _TableParser(HTMLParser):
    def __init__(self):
        super().__init__()
        self.attrs = {}
        self.headers = []
        self.rows = []
        self._cell = None
        self._in_head = False

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.attrs = dict(attrs)
        elif tag == "thead":
            self._in_head = True
        elif tag == "tr" and not self._in_head:
            self.rows.append([])
        elif tag in ("th", "td"):
            self._cell = ""

    def handle_endtag(self, tag):
        if tag == "thead":
            self._in_head = False
        elif tag in ("th", "td"):
            (self.headers if self._in_head else self.rows[-1]).append(self._cell)
            self._cell = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data


def parse_table(html):
    """(table attributes, header cells, body rows) of the one HTML table in ``html``."""
    parser = _TableParser()
    parser.feed(html)
    return parser.attrs, parser.headers, parser.rows


def single_level_table(columns):
    """A two-category summary table shaped like a metric's, with the metric's own columns."""
    base = pd.DataFrame(
        {
            "Group": ["Black", "White", "Female", "Male"],
            "Group Category": ["Race/Ethnicity", "Race/Ethnicity", "Gender", "Gender"],
            "Reference Group": ["White", "", "Male", ""],
            "Observations": [70, 80, 100, 100],
            "Percent Missing": [0.125, 0.0, 0.0, 0.0],
            "Total": [70.0, 80.0, 100.0, 100.0],
        }
    )
    for name, values in columns.items():
        base[name] = values
    return base.set_index("Group")


FLAGS = ["Yes", "", "No", ""]

# kind -> (the metric's own columns, extra record fields)
SINGLE_LEVEL = {
    Kind.ADVERSE_IMPACT_RATIO: (
        {
            "Favorable": [35.0, 60.0, 40.0, 50.0],
            "Percent Favorable": [0.5, 0.75, 0.4, 0.5],
            "Percent Difference Favorable": [0.25, NAN, 0.1, NAN],
            "AIR": [0.6666667, NAN, 0.8, NAN],
            "P-Values": [0.0012345, NAN, 0.2, NAN],
            "Practically Significant": FLAGS,
            "Shortfall": [17.5, NAN, 10.0, NAN],
        },
        {"air_threshold": 0.8, "percent_difference_threshold": 0.2},
    ),
    Kind.ODDS_RATIO: (
        {
            "Favorable": [35.0, 60.0, 40.0, 50.0],
            "Odds": [1.0, 3.0, 0.6666667, 1.0],
            "Odds Ratio": [0.3333333, NAN, 0.6666667, NAN],
            "P-Values": [0.0012345, NAN, 0.2, NAN],
            "Practically Significant": FLAGS,
        },
        {"odds_ratio_threshold": 0.7, "percent_difference_threshold": 0.2},
    ),
    Kind.RELATIVE_RATE: (
        {
            "Unfavorable": [35.0, 20.0, 60.0, 50.0],
            "Percent Unfavorable": [0.5, 0.25, 0.6, 0.5],
            "Relative Rate": [2.0, NAN, 1.2, NAN],
            "P-Values": [0.0012345, NAN, 0.2, NAN],
            "Practically Significant": FLAGS,
            "Shortfall": [NAN, NAN, NAN, NAN],
        },
        {"ratio_threshold": 1.25, "percent_difference_threshold": 0.2},
    ),
    Kind.STANDARDIZED_MEAN_DIFFERENCE: (
        {
            "Average Outcome": [0.41, 0.55, 0.5, 0.52],
            "Std. Dev. of Outcomes": [0.21, 0.21, 0.21, 0.21],
            "SMD": [-0.6666667, NAN, -0.0952381, NAN],
            "P-Values": [0.0012345, NAN, 0.2, NAN],
            "Practically Significant": FLAGS,
        },
        {"smd_threshold": 0.3},
    ),
    Kind.RESIDUAL_STANDARDIZED_MEAN_DIFFERENCE: (
        {
            "Average Residual": [0.1, -0.05, 0.02, 0.0],
            "Std. Dev. of Residuals": [0.3, 0.3, 0.3, 0.3],
            "Residual SMD": [0.5, NAN, 0.0666667, NAN],
            "P-Values": [0.0012345, NAN, 0.2, NAN],
            "Practically Significant": FLAGS,
        },
        {"residual_smd_threshold": 0.3},
    ),
    Kind.CUSTOM_VUZOZODOV_METRIC: (
        {
            "MY METRIC": [0.3, 0.5, 0.45, 0.5],
            "Difference": [0.2, NAN, 0.05, NAN],
            "Ratio": [0.6, NAN, 0.9, NAN],
            "Practically Significant": FLAGS,
        },
        {"metric": lambda *args: 0.0},
    ),
    Kind.FALSE_POSITIVE_RATE: (
        {
            "FPR": [0.3, 0.1, 0.15, 0.1],
            "Difference": [-0.2, NAN, -0.05, NAN],
            "Ratio": [3.0, NAN, 1.5, NAN],
            "Practically Significant": FLAGS,
        },
        {"metric": lambda *args: 0.0, "ratio_threshold": 1.25, "difference_threshold": 0.1},
    ),
}


def single_level_record(kind):
    columns, fields = SINGLE_LEVEL[kind]
    return Vuzozodov(
        vuzozodov_type=kind,
        summary_table=single_level_table(columns),
        protected_groups=["Black", "Female"],
        reference_groups=["White", "Male"],
        group_categories=["Race/Ethnicity", "Gender"],
        **fields,
    )


MULTI_LEVEL = {
    Kind.ADVERSE_IMPACT_RATIO_BY_QUANTILE: ("Quantile", [0.5, 1.0]),
    Kind.CATEGORICAL_ADVERSE_IMPACT_RATIO: ("Category", ["low", "high"]),
    Kind.SEGMENTED_ADVERSE_IMPACT_RATIO: ("Segment", ["north", "south"]),
}


def multi_level_record(kind):
    level, values = MULTI_LEVEL[kind]
    index = pd.MultiIndex.from_product([["Black", "White"], values], names=["Group", level])
    table = pd.DataFrame(
        {
            "Group Category": ["Race/Ethnicity"] * 4,
            "Reference Group": ["White", "White", "", ""],
            "Observations": [50, 50, 60, 60],
            "Percent Missing": [0.1, 0.1, 0.0, 0.0],
            "Total": [50.0, 50.0, 60.0, 60.0],
            "Favorable": [20.0, 30.0, 40.0, 45.0],
            "AIR": [0.6, 0.8, NAN, NAN],
            "Practically Significant": ["Yes", "No", "", ""],
        },
        index=index,
    )
    return Vuzozodov(
        vuzozodov_type=kind,
        summary_table=table,
        protected_groups=["Black"],
        reference_groups=["White"],
        group_categories=["Race/Ethnicity"],
        air_threshold=0.8,
        percent_difference_threshold=0.2,
        fdr_threshold=0.05,
    )


def impact_ratio_record(kind):
    favorable, rate = (
        ("Number with Score Above Median", "Scoring Rate")
        if kind == Kind.SCORING_IMPACT_RATIO
        else ("Number Selected", "Selection Rate")
    )
    table = pd.DataFrame(
        {
            "Group": ["Female", "Male", "Black", "White", "Black Female", "White Male"],
            "Group Category": ["Gender"] * 2 + ["Race/Ethnicity"] * 2 + ["Intersectional"] * 2,
            "Reference Group": ["Male", "", "White", "", "White Male", ""],
            "Observations": [1000, 1200, 400, 1500, 200, 700],
            "Percent Missing": [0.0, 0.0, 0.02, 0.0, 0.0, 0.0],
            "Number of Applicants": [1000.0, 1200.0, 400.0, 1500.0, 200.0, 700.0],
            favorable: [400.0, 600.0, 120.0, 750.0, 50.0, 360.0],
            rate: [0.4, 0.5, 0.3, 0.5, 0.25, 0.5142857],
            "Impact Ratio": [0.8, 1.0, 0.6, 1.0, 0.4861111, 1.0],
            "Practically Significant": ["No", "", "Yes", "", "Yes", ""],
        }
    ).set_index("Group")
    small = pd.DataFrame({"Group": ["Other"], "Number of Applicants": [12.0]}).set_index("Group")
    unknown = pd.DataFrame(
        {"Group Category": ["Gender"], "Number of Applicants": [30.0]}
    ).set_index("Group Category")
    return Vuzozodov(
        vuzozodov_type=kind,
        summary_table=table,
        protected_groups=["Female", "Black", "Black Female"],
        reference_groups=["Male", "White", "White Male"],
        group_categories=["Gender", "Race/Ethnicity", "Intersectional"],
        ratio_threshold=0.8,
        percent_difference_threshold=0.2,
        small_group_table=small,
        unknown_table=unknown,
    )


class _Builders:
    parse_table = staticmethod(parse_table)
    single_level_table = staticmethod(single_level_table)
    single_level_record = staticmethod(single_level_record)
    multi_level_record = staticmethod(multi_level_record)
    impact_ratio_record = staticmethod(impact_ratio_record)


@pytest.fixture
def build():
    """Record builders and the HTML table parser (test modules cannot import this file)."""
    return _Builders
