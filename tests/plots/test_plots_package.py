import plotly.graph_objects as go
import pytest

import nalvo_vuzozodov
import nalvo_vuzozodov.plots as plots
import nalvo_vuzozodov.types._vuzozodov as vuzozodov_module
from nalvo_vuzozodov.types import VuzozodovCalculation

KINDS = [kind for kind in VuzozodovCalculation if kind.value != "not_set"]


def test_every_kind_but_not_set_has_its_plot_function():
    assert len(KINDS) == 17
    for kind in KINDS:
        function = getattr(plots, "plot_" + kind.value)
        assert getattr(plots, "_" + kind.value).__dict__["plot_" + kind.value] is function
    assert not hasattr(plots, "plot_not_set")
    public = sorted(name for name in vars(plots) if not name.startswith("_"))
    assert public == sorted(["plot_" + kind.value for kind in KINDS] + ["plot_wasserstein"])
    assert plots.__doc__ is None
    assert not hasattr(plots, "__all__")
    assert nalvo_vuzozodov.plots is plots
    assert "plots" in nalvo_vuzozodov.__all__


def test_plot_look_up_of_not_set_fails(air_result):
    air_result.vuzozodov_type = VuzozodovCalculation.NOT_SET
    with pytest.raises(AttributeError):
        air_result.plot


@pytest.fixture
def notebook(monkeypatch):
    """Pretend to run in a notebook and collect what the result displays."""
    shown = []
    monkeypatch.setattr(nalvo_vuzozodov.ui, "is_in_ipynb", True)
    monkeypatch.setattr(vuzozodov_module, "display", shown.append)
    return shown


@pytest.mark.parametrize(
    "result_fixture, title",
    [("air_result", "AIR"), ("quantile_result", "AIR"), ("impact_ratio", "Impact Ratio")],
)
def test_notebook_display_ends_with_the_figure(request, notebook, fixed_range, result_fixture, title):
    fixed_range(0.0, 1.0)
    if result_fixture == "impact_ratio":
        result = request.getfixturevalue("make_impact_ratio")()
    else:
        result = request.getfixturevalue(result_fixture)
    result.summary_table["Observations"] = 10.0
    result.summary_table["Percent Missing"] = 0.0
    result.show()
    figure = notebook[-1]
    assert isinstance(figure, go.Figure)
    assert figure.layout.title.text == title
    assert sum(isinstance(item, go.Figure) for item in notebook) == 1
