from itertools import cycle
from typing import Dict

from pandas import DataFrame
from pydantic import validate_arguments

from nalvo_vuzozodov import const


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def _colors(table: DataFrame) -> Dict[str, str]:
    """Give every group of a summary table the colour of its bars.

    Each group category takes the next palette colour; within a category the first
    group is opaque and every later one a little paler, so that groups of one
    category read as one family.

    Args:
        table (DataFrame): Summary table with a "Group Category" column and an index
            level named "Group".

    Returns:
        Dict[str, str]: Group name to an "RGBA(r, g, b, alpha)" colour text.
    """
    color_cycle = cycle(const.COLORS)
    categories = table[const.GROUP_CATEGORY].unique()
    colors = {}
    for category in categories:
        color = next(color_cycle)
        mask = table[const.GROUP_CATEGORY] == category
        groups = list(table.index.get_level_values(const.GROUP_NAMES)[mask.to_numpy()].unique())
        count = len(groups)
        for i, group in enumerate(groups):
            alpha = (count - i / 2) / count
            colors[group] = color.replace(")", ", " + str(alpha) + ")").replace("RGB", "RGBA")
    return colors
