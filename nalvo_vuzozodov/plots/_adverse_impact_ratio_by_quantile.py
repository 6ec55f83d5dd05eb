from typing import List, Optional, Union

from plotly.graph_objects import Figure
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov.types import Vuzozodov
from nalvo_vuzozodov.plots._plot_multilevel import _plot_multilevel


@validate_arguments(config=dict(arbitrary_types_allowed=True, smart_union=True))
def plot_adverse_impact_ratio_by_quantile(
    vuzozodov: Vuzozodov,
    column: str = const.AIR_VALUES,
    quantile: Optional[Union[str, float]] = None,
    separate: bool = False,
    group: Optional[str] = None,
) -> Union[Figure, List[Figure]]:
    """Generate a plot for an AIR by quantile result object.

    Args:
        vuzozodov (Vuzozodov): Vuzozodov result.

        column (str, optional): Column to plot. Defaults to const.AIR_VALUES.

        quantile (Optional[Union[str, float]], optional): One quantile of the summary table's
            "Quantile" index level; only its rows are drawn, as one chart. If None, every
            quantile is drawn. Defaults to None.

        separate (bool, optional): If True, return one figure per quantile. Defaults
            to False.

        group (Optional[str], optional): One group, whose bars are drawn across the
            quantiles. If None, every group is drawn in a grid of small charts. Defaults
            to None.

    Returns:
        Union[Figure, List[Figure]]: An interactive plotly figure, or a list of
        interactive plotly figures when `separate` is True.
    """
    return _plot_multilevel(
        vuzozodov=vuzozodov, column=column, level=quantile, separate=separate, group=group
    )
