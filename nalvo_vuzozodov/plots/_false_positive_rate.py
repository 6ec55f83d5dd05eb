from plotly.graph_objects import Figure
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov.types import Vuzozodov
from nalvo_vuzozodov.plots._plot_singlelevel import _plot_singlelevel


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def plot_false_positive_rate(vuzozodov: Vuzozodov, column: str = const.RATIO) -> Figure:
    """Generate a plot for an FPR result object.

    Args:
        vuzozodov (Vuzozodov): Vuzozodov result.

        column (str, optional): Column to plot. Defaults to const.RATIO.

    Returns:
        Figure: An interactive plotly figure.
    """
    return _plot_singlelevel(vuzozodov=vuzozodov, column=column)
