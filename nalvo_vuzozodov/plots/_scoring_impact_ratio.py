from typing import List, Optional, Union

from plotly.graph_objects import Figure
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov.types import Vuzozodov
from nalvo_vuzozodov.plots._plot_multilevel import _plot_impact_ratio


@validate_arguments(config=dict(arbitrary_types_allowed=True, smart_union=True))
def plot_scoring_impact_ratio(
    vuzozodov: Vuzozodov,
    column: str = const.IMPACT_RATIO,
    group_category: Optional[Union[str, float]] = None,
    separate: bool = False,
) -> Union[Figure, List[Figure]]:
    """Generate a plot for a scoring impact ratio result object.

    Args:
        vuzozodov (Vuzozodov): Vuzozodov result.

        column (str, optional): Column to plot. Defaults to const.IMPACT_RATIO.

        group_category (Optional[Union[str, float]], optional): One group category,
            "Race/Ethnicity", "Gender" or "Intersectional"; only its rows are drawn, as
            one chart. If None, all three are drawn. Defaults to None.

        separate (bool, optional): If True, return one figure per group category, in
            the order Gender, Race/Ethnicity, Intersectional. Defaults to False.

    Returns:
        Union[Figure, List[Figure]]: An interactive plotly figure, or a list of
        interactive plotly figures when `separate` is True.
    """
    return _plot_impact_ratio(
        vuzozodov=vuzozodov, column=column, group_category=group_category, separate=separate
    )
