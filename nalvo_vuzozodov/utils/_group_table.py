"""The per-group summary table that every metric fills: its group rows, the
"Observations" / "Percent Missing" / "Total" block, pair look-ups and the
"Practically Significant" column."""
from typing import List, Tuple

import numpy as np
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


def add_counts(table: pd.DataFrame, counts: pd.DataFrame, rows: int) -> None:
    """"Observations", "Percent Missing" and "Total" from a per-group engine result
    with ``count`` and ``total`` (NaN where no value is present)."""
    table[const.OBSERVATIONS] = counts["count"]
    table[const.PERCENT_MISSING] = 1.0 - table[const.OBSERVATIONS] / rows
    table[const.TOTAL] = counts["total"]


def by_pair(
    values: pd.Series, protected_groups: List[str], reference_groups: List[str]
) -> Tuple[pd.Series, pd.Series]:
    """A per-group column read for each pair: the protected groups' values and their
    reference groups' values, both labelled by the protected group."""
    array = values.to_numpy()
    positions = values.index.get_indexer
    protected = pd.Series(array[positions(protected_groups)], index=protected_groups)
    reference = pd.Series(array[positions(reference_groups)], index=protected_groups)
    return protected, reference


def yes_no(flags: pd.Series, value: pd.Series) -> pd.Series:
    """The "Practically Significant" column: the protected rows' flags as "Yes" or
    "No", and "" on every row whose metric value is missing (every reference row)."""
    text = flags.map({True: "Yes", False: "No"}).reindex(value.index)
    text[value.isna()] = np.nan
    return text.fillna("").astype(object)
