"""The example notebook, executed by a real Jupyter kernel running this interpreter: every
result cell shows the summary table (an audit report: its five tables) as HTML with the
library's table class and the plotly figure, and no cell fails."""
import json
import sys
from pathlib import Path

import nbformat
import pytest
from nbclient import NotebookClient

NOTEBOOK = Path(__file__).resolve().parents[2] / "examples" / "metrics_tour.ipynb"
PLOTLY = "application/vnd.plotly.v1+json"


@pytest.fixture(scope="module")
def executed(tmp_path_factory):
    # A kernel description of its own: the kernel is this interpreter (the test
    # environment's), whatever other kernels the machine has.
    home = tmp_path_factory.mktemp("jupyter")
    kernel = home / "kernels" / "nalvo-test"
    kernel.mkdir(parents=True)
    (kernel / "kernel.json").write_text(json.dumps({
        "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
        "display_name": "nalvo test", "language": "python",
    }))
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("JUPYTER_PATH", str(home))
        patch.setenv("JUPYTER_DATA_DIR", str(home))
        notebook = nbformat.read(NOTEBOOK, as_version=4)
        NotebookClient(notebook, kernel_name="nalvo-test", timeout=300,
                       resources={"metadata": {"path": str(home)}}).execute()
    return notebook


def result_cells(notebook):
    return {c.metadata["result_kind"]: c for c in notebook.cells if "result_kind" in c.metadata}


def test_no_cell_fails(executed):
    for cell in executed.cells:
        if cell.cell_type == "code":
            assert [o for o in cell.outputs if o.output_type == "error"] == []


# One entry per result kind the notebook shows.
KINDS = [
    "adverse_impact_ratio",
    "odds_ratio",
    "relative_rate",
    "standardized_mean_difference",
    "residual_standardized_mean_difference",
    "custom_vuzozodov_metric",
    "false_discovery_rate",
    "false_negative_rate",
    "false_positive_rate",
    "true_positive_rate",
    "true_negative_rate",
    "precision",
    "segmented_adverse_impact_ratio",
    "categorical_adverse_impact_ratio",
    "adverse_impact_ratio_by_quantile",
]
# The audit reports: one table per kind of category under its heading, one figure.
IMPACT_RATIOS = ["scoring_impact_ratio", "selection_impact_ratio"]
REPORT_HEADINGS = [
    "## Gender Categories",
    "## Race/Ethnicity Categories",
    "## Intersectional Categories",
    "## Small Groups (< 2% of the Population)",
    "## Categories with unknown values",
]


def test_every_kind_has_a_cell(executed):
    assert sorted(result_cells(executed)) == sorted(KINDS + IMPACT_RATIOS)


def tables_and_figures(outputs):
    html = [o.data["text/html"] for o in outputs if "text/html" in o.get("data", {})]
    tables = [h for h in html if "<table" in h and "vuzozodov-table" in h]
    figures = [o.data[PLOTLY] for o in outputs if PLOTLY in o.get("data", {})]
    assert len(figures) == 1
    assert figures[0]["data"] and figures[0]["data"][0]["type"] == "bar"
    return tables


@pytest.mark.parametrize("kind", KINDS)
def test_result_shows_its_table_and_figure(executed, kind):
    outputs = result_cells(executed)[kind].outputs
    assert len(tables_and_figures(outputs)) == 1
    title = " ".join(word.capitalize() for word in kind.split("_"))
    assert any(title + " Summary Table" in o.data.get("text/markdown", "") for o in outputs
               if "data" in o)


@pytest.mark.parametrize("kind", IMPACT_RATIOS)
def test_report_shows_its_five_tables_and_figure(executed, kind):
    outputs = result_cells(executed)[kind].outputs
    assert len(tables_and_figures(outputs)) == len(REPORT_HEADINGS)
    headings = [o.data["text/markdown"] for o in outputs if "text/markdown" in o.get("data", {})]
    assert headings[1:] == REPORT_HEADINGS
