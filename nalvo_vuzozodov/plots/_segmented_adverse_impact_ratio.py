from typing import List, Optional, Union

import attr
from plotly.graph_objects import Figure
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov.types import Vuzozodov
from nalvo_vuzozodov.plots._plot_multilevel import _plot_multilevel


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def plot_segmented_adverse_impact_ratio(
    vuzozodov: Vuzozodov,
    column: str = const.AIR_VALUES,
    segment: Optional[str] = None,
    separate: bool = False,
    group: Optional[str] = None,
) -> Union[Figure, List[Figure]]:
    """Generate a plot for a segmented AIR result object.

    Args:
        vuzozodov (Vuzozodov): Vuzozodov result.

        column (str, optional): Column to plot. Defaults to const.AIR_VALUES.

        segment (Optional[str], optional): One segment of the summary table's
            "Segment" index level; only its rows are drawn, as one chart. If None, every
            segment is drawn. Defaults to None.

        separate (bool, optional): If True, return one figure per segment. Defaults
            to False.

        group (Optional[str], optional): One group, whose bars are drawn across the
            segments. If None, every group is drawn in a grid of small charts. Defaults
            to None.

    Returns:
        Union[Figure, List[Figure]]: An interactive plotly figure, or a list of
        interactive plotly figures when `separate` is True.
    """
    if segment is not None and const.SEGMENT in vuzozodov.summary_table.index.names:
        # Numeric segment labels stay numbers in the table, while the argument arrives
        # as text: the chart is drawn from a copy whose segments are their texts.
        labels = vuzozodov.summary_table.index.get_level_values(const.SEGMENT)
        if segment not in set(labels) and segment in {str(label) for label in labels}:
            vuzozodov = attr.evolve(
                vuzozodov,
                summary_table=vuzozodov.summary_table.rename(index=str, level=const.SEGMENT),
            )
    return _plot_multilevel(
        vuzozodov=vuzozodov, column=column, level=segment, separate=separate, group=group
    )
