"""Results of the real metric functions, shown in a faked notebook and on a console."""
import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest
from IPython.display import HTML, Markdown
from rich.table import Table

import nalvo_vuzozodov
from nalvo_vuzozodov import vuzozodov as metrics


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(11)
    n = 400
    black = (rng.random(n) < 0.4).astype(float)
    female = (rng.random(n) < 0.5).astype(float)
    groups = pd.DataFrame({"Black": black, "White": 1 - black, "Female": female, "Male": 1 - female})
    groups.loc[:19, ["Black", "White"]] = np.nan  # some race unknown: a non-zero Percent Missing
    favourable = rng.random(n) < np.where(black == 1, 0.35, 0.6)
    score = pd.Series(rng.normal(0.5, 0.2, n) - 0.1 * black)
    return {
        "groups": groups,
        "outcome": pd.Series(favourable.astype(int)),
        "score": score,
        "label": pd.Series((rng.random(n) < 0.5).astype(int)),
        "prediction": score + pd.Series(rng.normal(0, 0.05, n)),
        "segment": pd.Series(np.where(rng.random(n) < 0.5, "north", "south")),
        "category": pd.Series(rng.choice(["low", "mid", "high"], n)),
    }


def pairs(d):
    return {
        "group_data": d["groups"],
        "protected_groups": ["Black", "Female"],
        "reference_groups": ["White", "Male"],
        "group_categories": ["Race/Ethnicity", "Gender"],
    }


def mean_outcome(outcome):
    return float(outcome.mean())


CALLS = {
    "adverse_impact_ratio": lambda d: dict(
        pairs(d), outcome=d["outcome"], air_threshold=0.8, percent_difference_threshold=0.2
    ),
    "odds_ratio": lambda d: dict(
        pairs(d), outcome=d["outcome"], odds_ratio_threshold=0.8, percent_difference_threshold=0.2
    ),
    "relative_rate": lambda d: dict(
        pairs(d), outcome=d["outcome"], ratio_threshold=1.25, percent_difference_threshold=0.2
    ),
    "standardized_mean_difference": lambda d: dict(
        pairs(d), outcome=d["score"], smd_threshold=30.0
    ),
    "residual_standardized_mean_difference": lambda d: dict(
        pairs(d), prediction=d["prediction"], label=d["score"], residual_smd_threshold=30.0
    ),
    "custom_vuzozodov_metric": lambda d: dict(pairs(d), outcome=d["outcome"], metric=mean_outcome),
    **{
        name: (lambda d: dict(pairs(d), outcome=d["outcome"], label=d["label"],
                              ratio_threshold=1.25, difference_threshold=0.1))
        for name in ["false_discovery_rate", "false_negative_rate", "false_positive_rate",
                     "precision", "true_negative_rate", "true_positive_rate"]
    },
    "adverse_impact_ratio_by_quantile": lambda d: dict(
        pairs(d), outcome=d["score"], air_threshold=0.8, percent_difference_threshold=0.2,
        quantiles=[0.5, 1.0],
    ),
    "categorical_adverse_impact_ratio": lambda d: dict(
        pairs(d), outcome=d["category"], air_threshold=0.8, percent_difference_threshold=0.2,
        category_order=["low", "mid", "high"],
    ),
    "segmented_adverse_impact_ratio": lambda d: dict(
        pairs(d), outcome=d["outcome"], air_threshold=0.8, percent_difference_threshold=0.2,
        fdr_threshold=0.2, segment=d["segment"],
    ),
    "scoring_impact_ratio": lambda d: dict(
        group_data=d["groups"].fillna(0.0), race_ethnicity_groups=["White", "Black"],
        gender_groups=["Male", "Female"], outcome=d["score"], ratio_threshold=0.8,
        difference_threshold=0.2,
    ),
    "selection_impact_ratio": lambda d: dict(
        group_data=d["groups"].fillna(0.0), race_ethnicity_groups=["White", "Black"],
        gender_groups=["Male", "Female"], outcome=d["outcome"], ratio_threshold=0.8,
        difference_threshold=0.2,
    ),
}

IMPACT_RATIOS = {"scoring_impact_ratio", "selection_impact_ratio"}


def test_every_metric_has_a_case(not_built):
    assert set(CALLS) == set(metrics.__all__) | not_built


def title_of(name):
    return " ".join(word[:1].upper() + word[1:] for word in name.split("_"))


@pytest.mark.parametrize("name", list(CALLS))
def test_metric_result_in_a_notebook(notebook, data, built_metric, name):
    result = built_metric(name)(**CALLS[name](data))
    summary = result.summary_table.copy(deep=True)
    multi = isinstance(summary.index, pd.MultiIndex)
    result.show()

    if name in IMPACT_RATIOS:
        expected = [Markdown, Table] + [Markdown, HTML] * 5
    elif multi:
        expected = [Markdown, Table, Markdown, HTML]
    else:
        expected = [Markdown, Table, Markdown, Markdown, HTML]
    assert [type(item) for item in notebook[:-1]] == expected
    assert isinstance(notebook[-1], go.Figure)
    assert notebook[0].data == "## Vuzozodov Calculation: " + title_of(name)
    for item in notebook:
        if isinstance(item, HTML):
            assert 'id="disp-output"' in item.data and "vuzozodov-table" in item.data
    if name not in IMPACT_RATIOS:
        assert notebook[2].data == "## " + title_of(name) + " Summary Table"
    if expected[3] is Markdown and name not in IMPACT_RATIOS:
        assert notebook[3].data.startswith("\\* Percent Missing: Gender: 0.00%, Race/Ethnicity: ")
        assert "Percent Missing" not in notebook[4].data.split("</thead>")[0]
    pd.testing.assert_frame_equal(result.summary_table, summary)


@pytest.mark.parametrize("name", list(CALLS))
def test_metric_result_on_a_console(data, capsys, built_metric, name):
    result = built_metric(name)(**CALLS[name](data))
    summary = result.summary_table.copy(deep=True)
    result.show()
    out = capsys.readouterr().out
    heading = out.index("Vuzozodov Calculation: " + title_of(name))
    settings = out.index("Protected Groups", heading)
    summary_heading = out.index(title_of(name) + " Summary Table", settings)
    if not isinstance(summary.index, pd.MultiIndex):
        assert settings < out.index("* Percent Missing: ", settings) < summary_heading
    table = summary.drop(columns=["Percent Missing", "Observations"], errors="ignore")
    assert out[summary_heading:].split("Summary Table", 1)[1].replace(" ", "").replace(
        "\n", ""
    ) == str(table).replace(" ", "").replace("\n", "")
    pd.testing.assert_frame_equal(result.summary_table, summary)
