from typing import Optional

from plotly.graph_objects import Figure
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov.types import Vuzozodov
from nalvo_vuzozodov.plots._plot_singlelevel import _plot_singlelevel


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def plot_custom_vuzozodov_metric(vuzozodov: Vuzozodov, column: Optional[str] = None) -> Figure:
    """Generate a plot for a custom vuzozodov metric result object.

    Args:
        vuzozodov (Vuzozodov): Vuzozodov result.

        column (Optional[str], optional): Column to plot. If None,
            the function will try to plot the ratio, difference, and metric in that
            order. Defaults to None.

    Returns:
        Figure: An interactive plotly figure.
    """
    if column is None:
        if const.RATIO in vuzozodov.summary_table.columns:
            column = const.RATIO
        elif const.DIFFERENCE in vuzozodov.summary_table.columns:
            column = const.DIFFERENCE
        else:
            # The custom metric names its value column after the metric function.
            column = vuzozodov.metric.__name__.upper().replace("_", " ")
    return _plot_singlelevel(vuzozodov=vuzozodov, column=column)
