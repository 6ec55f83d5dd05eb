"""Result records built by hand in the shapes the metrics produce, and a fixed axis range."""
import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest

from nalvo_vuzozodov.types import Vuzozodov

NAN = np.nan


def single_level_table(rows, columns):
    """rows: (group, category, values...) tuples; columns: labels of the values."""
    frame = pd.DataFrame(
        [row[1:] for row in rows],
        columns=["Group Category"] + list(columns),
        index=pd.Index([row[0] for row in rows], name="Group"),
    )
    return frame


@pytest.fixture
def air_result():
    """Adverse impact ratio result: two categories, the reference group last in each."""
    table = single_level_table(
        [
            ("Black", "Race/Ethnicity", 0.7, 0.35, -0.15, 0.01, "Yes"),
            ("Hispanic", "Race/Ethnicity", 0.9, 0.45, -0.05, 0.30, "No"),
            ("White", "Race/Ethnicity", NAN, 0.5, NAN, NAN, ""),
            ("Female", "Gender", 0.85, 0.425, -0.075, 0.02, "Yes"),
            ("Male", "Gender", NAN, 0.5, NAN, NAN, ""),
        ],
        ["AIR", "Percent Favorable", "Percent Difference Favorable", "P-Values",
         "Practically Significant"],
    )
    return Vuzozodov(
        vuzozodov_type="adverse_impact_ratio",
        summary_table=table,
        protected_groups=["Black", "Hispanic", "Female"],
        reference_groups=["White", "White", "Male"],
        group_categories=["Race/Ethnicity", "Race/Ethnicity", "Gender"],
        air_threshold=0.8,
        percent_difference_threshold=-0.1,
    )


def multilevel_table(level_name, level_values, values_by_group, categories):
    """values_by_group: group -> list of (air, percent difference, significant) per level."""
    records = []
    index = []
    for group, values in values_by_group.items():
        for level_value, (air, difference, significant) in zip(level_values, values):
            index.append((group, level_value))
            records.append((categories[group], air, 0.4, difference, significant))
    return pd.DataFrame(
        records,
        columns=["Group Category", "AIR", "Percent Favorable", "Percent Difference Favorable",
                 "Practically Significant"],
        index=pd.MultiIndex.from_tuples(index, names=["Group", level_name]),
    )


@pytest.fixture
def quantile_result():
    """AIR by quantile: three groups over the quantiles 0.25 and 0.5."""
    table = multilevel_table(
        "Quantile",
        [0.25, 0.5],
        {
            "Black": [(0.7, -0.2, "Yes"), (0.95, -0.02, "No")],
            "White": [(NAN, NAN, ""), (NAN, NAN, "")],
            "Female": [(0.85, -0.05, "No"), (np.inf, 0.1, "No")],
        },
        {"Black": "Race/Ethnicity", "White": "Race/Ethnicity", "Female": "Gender"},
    )
    return Vuzozodov(
        vuzozodov_type="adverse_impact_ratio_by_quantile",
        summary_table=table,
        protected_groups=["Black", "Female"],
        reference_groups=["White", "Male"],
        group_categories=["Race/Ethnicity", "Gender"],
        air_threshold=0.8,
        percent_difference_threshold=-0.1,
    )


def impact_ratio_table(categories=("Gender", "Race/Ethnicity", "Intersectional")):
    rows = {
        "Gender": [("Female", 0.75, "Yes"), ("Male", 1.0, "")],
        "Race/Ethnicity": [("Black", 0.9, "No"), ("Hispanic", 0.6, "Yes"), ("White", 1.0, "")],
        "Intersectional": [("Black-Female", 0.5, "Yes"), ("White-Male", 1.0, "")],
    }
    records, index = [], []
    for category in categories:
        for group, ratio, significant in rows[category]:
            index.append(group)
            records.append((category, 100, ratio * 50, ratio / 2, ratio, ratio - 1, significant))
    return pd.DataFrame(
        records,
        columns=["Group Category", "Number of Applicants", "Number Selected", "Selection Rate",
                 "Impact Ratio",
                 "Percent Difference Favorable", "Practically Significant"],
        index=pd.Index(index, name="Group"),
    )


@pytest.fixture
def make_impact_ratio():
    def make(kind="selection_impact_ratio", categories=("Gender", "Race/Ethnicity",
                                                         "Intersectional")):
        return Vuzozodov(
            vuzozodov_type=kind,
            summary_table=impact_ratio_table(categories),
            protected_groups=["Female", "Black", "Hispanic", "Black-Female"],
            reference_groups=["Male", "White", "White", "White-Male"],
            group_categories=["Gender", "Race/Ethnicity", "Race/Ethnicity", "Intersectional"],
            ratio_threshold=0.8,
            percent_difference_threshold=-0.2,
        )

    return make


@pytest.fixture
def fixed_range(monkeypatch):
    """Make figure completion report the given automatic y range instead of running the
    image-export engine; returns a setter."""
    state = {"range": [0.0, 1.0], "calls": 0}

    def completed(self, warn=True, as_dict=False):
        state["calls"] += 1
        return go.Figure(layout=dict(yaxis=dict(range=list(state["range"]))))

    monkeypatch.setattr(go.Figure, "full_figure_for_development", completed)

    def set_range(low, high):
        state["range"] = [low, high]
        return state

    return set_range


@pytest.fixture
def make_single_level_table():
    return single_level_table


@pytest.fixture
def make_multilevel_table():
    return multilevel_table
