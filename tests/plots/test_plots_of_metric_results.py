"""Real results of the metrics draw their default figure, in a notebook and as JSON."""
import json

import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest

import nalvo_vuzozodov
import nalvo_vuzozodov.types._vuzozodov as vuzozodov_module
from nalvo_vuzozodov import vuzozodov as metrics
from nalvo_vuzozodov.types import VuzozodovResponse

N = 40
GROUPS = dict(
    protected_groups=["Black", "Female"],
    reference_groups=["White", "Male"],
    group_categories=["Race/Ethnicity", "Gender"],
)


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(3)
    black = rng.integers(0, 2, N)
    female = rng.integers(0, 2, N)
    group_data = pd.DataFrame(
        {"Black": black, "White": 1 - black, "Female": female, "Male": 1 - female}
    ).astype(float)
    outcome = pd.Series((rng.random(N) < 0.4 + 0.3 * (1 - black)).astype(int))
    score = pd.Series(rng.normal(size=N) + 0.5 * (1 - black))
    label = pd.Series(rng.normal(size=N))
    return group_data, outcome, score, label


RUNS = {
    "adverse_impact_ratio": (
        lambda g, o, s, l: metrics.adverse_impact_ratio(
            group_data=g, outcome=o, air_threshold=0.8, percent_difference_threshold=0.1, **GROUPS
        ),
        "AIR",
        0.8,
    ),
    "odds_ratio": (
        lambda g, o, s, l: metrics.odds_ratio(
            group_data=g, outcome=o, odds_ratio_threshold=0.9, percent_difference_threshold=0.1,
            **GROUPS,
        ),
        "Odds Ratio",
        0.9,
    ),
    "relative_rate": (
        lambda g, o, s, l: metrics.relative_rate(
            group_data=g, outcome=o, ratio_threshold=1.25, percent_difference_threshold=0.1,
            **GROUPS,
        ),
        "Relative Rate",
        1.25,
    ),
    "standardized_mean_difference": (
        lambda g, o, s, l: metrics.standardized_mean_difference(
            group_data=g, outcome=s, smd_threshold=0.3, **GROUPS
        ),
        "SMD",
        0.3,
    ),
    "residual_standardized_mean_difference": (
        lambda g, o, s, l: metrics.residual_standardized_mean_difference(
            group_data=g, prediction=s, label=l, residual_smd_threshold=0.3, **GROUPS
        ),
        "Residual SMD",
        0.3,
    ),
}


@pytest.mark.parametrize("kind", list(RUNS))
def test_metric_result_draws_shows_and_serialises_its_figure(data, monkeypatch, kind):
    run, column, threshold = RUNS[kind]
    result = run(*data)
    assert result.vuzozodov_type == kind

    table = result.summary_table
    finite = table[np.isfinite(table[column])]
    figure = result.plot()
    bars = [trace for trace in figure.data if trace.type == "bar"]
    assert [trace.name for trace in bars] == list(finite.index)
    assert [trace.y[0] for trace in bars] == pytest.approx(list(finite[column]))
    assert figure.layout.title.text == column
    assert figure.layout.shapes[0].y0 == threshold
    hatched = [trace.name for trace in bars if trace.marker.pattern.shape == "/"]
    assert hatched == list(finite.index[finite["Practically Significant"] == "Yes"])

    shown = []
    monkeypatch.setattr(nalvo_vuzozodov.ui, "is_in_ipynb", True)
    monkeypatch.setattr(vuzozodov_module, "display", shown.append)
    result.show()
    assert isinstance(shown[-1], go.Figure)
    assert shown[-1].to_plotly_json() == figure.to_plotly_json()

    response = VuzozodovResponse.from_vuzozodov(result)
    assert response.vuzozodov_type == kind
    assert json.loads(response.plot_json) == json.loads(figure.to_json())
    flat = json.loads(response.summary_table_json_flat)
    assert [row["Group"] for row in flat] == list(table.index)
    assert list(flat[0])[1:] == list(table.columns)
