from typing import List

import pandas as pd

from nalvo_vuzozodov import const

from ._utils import pgrg_ordered


def group_rows(
    protected_groups: List[str], reference_groups: List[str], group_categories: List[str]
) -> pd.DataFrame:
    """One row per group in `pgrg_ordered` order, index "Group", with "Group Category"
    and "Reference Group" ("" on the reference rows)."""
    table = pd.DataFrame(
        pgrg_ordered(protected_groups, reference_groups, group_categories),
        columns=[const.GROUP_NAMES, const.GROUP_CATEGORY],
    ).set_index(const.GROUP_NAMES)
    table.loc[protected_groups, const.REFERENCE_GROUP] = reference_groups
    table.loc[reference_groups, const.REFERENCE_GROUP] = ""
    return table
