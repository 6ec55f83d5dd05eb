import json

import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest
from pydantic import ValidationError

from nalvo_vuzozodov.types import (
    ShortfallMethod,
    SMDDenominator,
    Vuzozodov,
    VuzozodovCalculation,
    VuzozodovResponse,
)

SETTINGS = [
    "outcome",
    "air_threshold",
    "percent_difference_threshold",
    "label",
    "sample_weight",
    "max_for_fishers",
    "shortfall_method",
    "smd_threshold",
    "lower_score_favorable",
    "smd_denominator",
]


@pytest.fixture
def air():
    table = pd.DataFrame(
        {
            "Group Category": ["Race/Ethnicity", "Race/Ethnicity"],
            "AIR": [0.7, np.nan],
            "Percent Difference Favorable": [-np.inf, 0.0],
            "Practically Significant": ["Yes", ""],
        },
        index=pd.Index(["Black", "White"], name="Group"),
    )
    return Vuzozodov(
        vuzozodov_type=VuzozodovCalculation.ADVERSE_IMPACT_RATIO,
        summary_table=table,
        protected_groups=["Black"],
        reference_groups=["White"],
        group_categories=["Race/Ethnicity"],
        air_threshold=0.8,
        percent_difference_threshold=-0.1,
    )


@pytest.fixture
def no_completion(monkeypatch):
    """The AIR chart asks plotly for its computed range; fix it so the record is quick."""
    monkeypatch.setattr(
        go.Figure,
        "full_figure_for_development",
        lambda self, warn=True: go.Figure(layout=dict(yaxis=dict(range=[0, 1]))),
    )


def test_from_vuzozodov_carries_table_groups_and_figure(air, no_completion):
    response = VuzozodovResponse.from_vuzozodov(air)
    assert response.vuzozodov_type is VuzozodovCalculation.ADVERSE_IMPACT_RATIO
    assert (response.protected_groups, response.reference_groups, response.group_categories) == (
        ["Black"],
        ["White"],
        ["Race/Ethnicity"],
    )
    assert json.loads(response.summary_table_json) == {
        "Group": {"0": "Black", "1": "White"},
        "Group Category": {"0": "Race/Ethnicity", "1": "Race/Ethnicity"},
        "AIR": {"0": 0.7, "1": None},
        "Percent Difference Favorable": {"0": None, "1": 0.0},
        "Practically Significant": {"0": "Yes", "1": ""},
    }
    assert list(json.loads(response.summary_table_json)) == [
        "Group", "Group Category", "AIR", "Percent Difference Favorable", "Practically Significant"
    ]
    assert json.loads(response.summary_table_json_flat) == [
        {"Group": "Black", "Group Category": "Race/Ethnicity", "AIR": 0.7,
         "Percent Difference Favorable": None, "Practically Significant": "Yes"},
        {"Group": "White", "Group Category": "Race/Ethnicity", "AIR": None,
         "Percent Difference Favorable": 0.0, "Practically Significant": ""},
    ]
    # Settings are never taken from the result.
    assert [getattr(response, name) for name in SETTINGS] == [None] * 10
    figure = json.loads(response.plot_json)
    assert figure["layout"]["title"]["text"] == "AIR"
    assert [trace["name"] for trace in figure["data"]] == ["Black", "AIR Threshold"]
    assert figure["layout"]["shapes"][0]["y0"] == 0.8
    # The result keeps its group index.
    assert air.summary_table.index.name == "Group"
    assert list(air.summary_table.columns)[0] == "Group Category"


def test_settings_come_only_from_the_keywords(air, no_completion):
    response = VuzozodovResponse.from_vuzozodov(
        air, air_threshold=0.8, shortfall_method="to_reference_mean", not_a_field=1
    )
    assert response.air_threshold == 0.8
    assert response.shortfall_method is ShortfallMethod.TO_REFERENCE_MEAN
    assert [getattr(response, name) for name in SETTINGS if name not in
            ("air_threshold", "shortfall_method")] == [None] * 8
    assert not hasattr(response, "not_a_field")


def test_multilevel_table_keeps_both_index_levels_first(no_completion):
    table = pd.DataFrame(
        {"Group Category": ["Gender"] * 2, "AIR": [0.9, 0.7], "Practically Significant": ["No", "Yes"]},
        index=pd.MultiIndex.from_tuples([("Female", 0.25), ("Female", 0.5)], names=["Group", "Quantile"]),
    )
    result = Vuzozodov(
        vuzozodov_type="adverse_impact_ratio_by_quantile",
        summary_table=table,
        protected_groups=["Female"],
        reference_groups=["Male"],
        group_categories=["Gender"],
        air_threshold=0.8,
    )
    response = VuzozodovResponse.from_vuzozodov(result)
    assert list(json.loads(response.summary_table_json))[:2] == ["Group", "Quantile"]
    assert list(json.loads(response.summary_table_json_flat)[1].items())[:2] == [
        ("Group", "Female"),
        ("Quantile", 0.5),
    ]
    assert json.loads(response.plot_json)["layout"]["title"]["text"] == "AIR"


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda r: VuzozodovResponse.from_vuzozodov(r, "extra"), TypeError),
        (lambda r: VuzozodovResponse.from_vuzozodov(r, protected_groups=["x"]), TypeError),
        (lambda r: VuzozodovResponse.from_vuzozodov(r, air_threshold="high"), ValidationError),
        (lambda r: VuzozodovResponse.from_vuzozodov(r, smd_denominator="median"), ValidationError),
    ],
)
def test_bad_arguments(air, no_completion, call, error):
    with pytest.raises(error):
        call(air)


def test_result_without_group_categories_cannot_be_converted(air):
    air.group_categories = None
    with pytest.raises(ValidationError) as raised:
        VuzozodovResponse.from_vuzozodov(air)
    assert raised.value.errors()[0]["loc"] == ("group_categories",)


def test_kind_without_a_plot_fails_after_the_record_is_built(air):
    air.vuzozodov_type = VuzozodovCalculation.NOT_SET
    with pytest.raises(AttributeError):
        VuzozodovResponse.from_vuzozodov(air)


def test_record_construction():
    with pytest.raises(TypeError):
        VuzozodovResponse("adverse_impact_ratio")
    with pytest.raises(ValidationError):
        VuzozodovResponse(
            vuzozodov_type="no_such_kind",
            summary_table_json="{}",
            summary_table_json_flat="[]",
            protected_groups=[],
            reference_groups=[],
            group_categories=[],
        )
    response = VuzozodovResponse(
        vuzozodov_type="standardized_mean_difference",
        summary_table_json="{}",
        summary_table_json_flat="[]",
        protected_groups=[],
        reference_groups=[],
        group_categories=[],
        smd_denominator="population",
    )
    assert response.smd_denominator is SMDDenominator.POPULATION
    assert response.plot_json is None
    response.plot_json = 5  # assignment after construction is not validated
    assert response.plot_json == 5
