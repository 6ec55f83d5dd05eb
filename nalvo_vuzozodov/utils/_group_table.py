"""The per-group summary table that every metric fills: its group rows, the
"Observations" / "Percent Missing" / "Total" block, pair look-ups and the
"Practically Significant" column.

A metric computes its columns as arrays over the groups of a `GroupLayout` and builds
each table once from them (`GroupLayout.frame`); `group_rows` and `add_counts` fill a
frame column by column, for the tests that still lay out their tables that way."""
from typing import Any, List, Mapping, Sequence, Tuple

import numpy as np
import pandas as pd

from nalvo_vuzozodov import const

from ._utils import pgrg_ordered


# The first columns of every per-group summary table.
LEADING_COLUMNS = (
    const.REFERENCE_GROUP,
    const.GROUP_CATEGORY,
    const.OBSERVATIONS,
    const.PERCENT_MISSING,
    const.TOTAL,
)


class GroupLayout:
    """The rows of a per-group table: the groups in `pgrg_ordered` order (each reference
    group after its protected groups), their "Group Category" and "Reference Group" (""
    on the reference rows), and for each pair the positions of its protected and its
    reference group among the rows."""

    def __init__(
        self,
        protected_groups: List[str],
        reference_groups: List[str],
        group_categories: List[str],
    ):
        ordered = pgrg_ordered(protected_groups, reference_groups, group_categories)
        self.groups = [group for group, _ in ordered]
        position = {group: j for j, group in enumerate(self.groups)}
        self.protected = np.array([position[group] for group in protected_groups], dtype=np.intp)
        self.reference = np.array([position[group] for group in reference_groups], dtype=np.intp)
        categories = np.empty(len(ordered), dtype=object)
        categories[:] = [category for _, category in ordered]
        references = np.full(len(ordered), "", dtype=object)
        references[self.protected] = reference_groups
        self._own = {const.REFERENCE_GROUP: references, const.GROUP_CATEGORY: categories}

    def __len__(self) -> int:
        return len(self.groups)

    @property
    def categories(self) -> np.ndarray:
        """"Group Category" of every row."""
        return self._own[const.GROUP_CATEGORY]

    @property
    def references(self) -> np.ndarray:
        """"Reference Group" of every row ("" on the reference rows)."""
        return self._own[const.REFERENCE_GROUP]

    def pair(self, values: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
        """A per-group column (last axis) read for each pair: the protected groups' values
        and their reference groups' values."""
        values = np.asarray(values)
        return values[..., self.protected], values[..., self.reference]

    def on_protected(self, values) -> np.ndarray:
        """A column holding ``values`` (one per pair) on the protected rows and NaN on
        every other row."""
        column = np.full(len(self.groups), np.nan)
        column[self.protected] = values
        return column

    def aligned(self, values: pd.Series):
        """A Series labelled by groups (all of them, or the protected ones) as a column
        over the rows, as pandas aligns it: NaN on the rows it has no label for."""
        if values.dtype == np.float64:
            labels = list(values.index)
            if labels == self.groups:
                return values.to_numpy()
            if labels == [self.groups[j] for j in self.protected]:
                return self.on_protected(values.to_numpy())
        return values.reindex(self.index()).array

    def practically_significant(self, flags: np.ndarray, value: np.ndarray) -> np.ndarray:
        """The "Practically Significant" column: the pairs' flags as "Yes" or "No" on the
        protected rows, and "" on every row whose metric value is missing (every
        reference row). The groups are on the last axis of ``flags`` (pairs) and
        ``value`` (groups); leading axes (slices of the rows) are kept."""
        text = np.full(np.shape(value), "", dtype=object)
        text[..., self.protected] = np.where(flags, "Yes", "No")
        text[np.isnan(value)] = ""
        return text

    def index(self) -> pd.Index:
        return pd.Index(self.groups, dtype=object, name=const.GROUP_NAMES)

    def frame(self, columns: Mapping[str, np.ndarray], names: Sequence[str]) -> pd.DataFrame:
        """The table of the columns ``names``, in that order, on the "Group" index, built
        at once: each is taken from ``columns``, or, for "Reference Group" and "Group
        Category", from the layout."""
        data = {name: columns[name] if name in columns else self._own[name] for name in names}
        return pd.DataFrame(data, index=self.index())

    def block_frame(
        self,
        columns: Mapping[str, Any],
        names: Sequence[str],
        level: str,
        labels: np.ndarray,
    ) -> pd.DataFrame:
        """The table of one block of the group rows per slice of the rows (categories,
        cut-offs), block after block, on the index "Group" and ``level`` (the slice's
        label from ``labels``), built at once. Each column of ``names`` comes from
        ``columns``: an array of slices by groups, an array of one value per slice, or
        one value for every row; "Reference Group" and "Group Category" come from the
        layout."""
        blocks, size = len(labels), len(self.groups)

        def column(name: str) -> np.ndarray:
            if name not in columns:
                return np.tile(self._own[name], blocks)
            values = columns[name]
            if np.ndim(values) == 0:
                return np.full(blocks * size, values)
            values = np.asarray(values)
            return np.repeat(values, size) if values.ndim == 1 else values.reshape(-1)

        index = multi_index(
            [np.array(self.groups, dtype=object), labels],
            [np.tile(np.arange(size), blocks), np.repeat(np.arange(blocks), size)],
            [const.GROUP_NAMES, level],
        )
        return pd.DataFrame({name: column(name) for name in names}, index=index)


def multi_index(
    distinct: Sequence[Sequence], positions: Sequence[np.ndarray], names: Sequence[str]
) -> pd.MultiIndex:
    """The index that `pd.MultiIndex.from_arrays` makes of the arrays whose row r holds
    ``distinct[i][positions[i][r]]``. Each level's values are listed in the order of
    their first appearance in the rows, so that only they are hashed and sorted, not
    every row's."""
    levels, codes = [], []
    for values, rows in zip(distinct, positions):
        level, code = _level(values)
        levels.append(level)
        codes.append(code[rows])
    return pd.MultiIndex(levels=levels, codes=codes, names=list(names), verify_integrity=False)


def _level(values: Sequence) -> Tuple[pd.Index, np.ndarray]:
    """The sorted level of distinct values and the code of each, as ``pd.Categorical``
    makes them. Distinct texts, the usual labels, are sorted directly: a categorical
    costs more than the sort."""
    texts = np.array(values, dtype=object)
    if texts.ndim == 1 and all(type(value) is str for value in texts):
        order = np.argsort(texts, kind="stable")
        ordered = texts[order]
        if (ordered[1:] != ordered[:-1]).all():
            code = np.empty(len(order), dtype=np.intp)
            code[order] = np.arange(len(order))
            return pd.Index(ordered, dtype=object), code
    categorical = pd.Categorical(values, ordered=False)
    return categorical.categories, categorical.codes


def count_columns(count: np.ndarray, total: np.ndarray, rows) -> dict:
    """"Observations", "Percent Missing" and "Total" from the per-group (last axis)
    ``count`` and ``total`` of an engine result (NaN where no value is present) over
    ``rows`` rows (a number, or one per leading index)."""
    return {
        const.OBSERVATIONS: count,
        const.PERCENT_MISSING: 1.0 - count / rows,
        const.TOTAL: total,
    }


def group_rows(
    protected_groups: List[str], reference_groups: List[str], group_categories: List[str]
) -> pd.DataFrame:
    """One row per group in `pgrg_ordered` order, index "Group", with "Group Category"
    and "Reference Group" ("" on the reference rows)."""
    layout = GroupLayout(protected_groups, reference_groups, group_categories)
    return layout.frame({}, [const.GROUP_CATEGORY, const.REFERENCE_GROUP])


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
