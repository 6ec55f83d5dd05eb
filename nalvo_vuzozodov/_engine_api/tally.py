"""The group tallies: per membership column, in one pass over the rows, the count and
weighted totals of the members, their favourable outcomes and labels, and (checked) the
scans of the group, weight, outcome and label columns on the way."""
from typing import List, NamedTuple, Optional, Sequence

import numpy as np
import pandas as pd

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.columns import category_codes, engine_array, series_list


def group_tally(
    columns,
    weight: Optional[pd.Series] = None,
    outcome: Optional[pd.Series] = None,
    label: Optional[pd.Series] = None,
) -> pd.DataFrame:
    """One pass over the rows of the membership columns (``columns``: a frame, or a list
    of Series of one length). With p = membership * weight:

    - ``count``: rows where p is present
    - ``total``: sum of p (NaN when no row is present)
    - ``favorable``: sum of p * outcome (NaN when no term is present)
    - ``label``: sum of p * label (NaN when no term is present)

    The rows are the columns, in order, labelled as they are (repeats kept).
    Series arguments are taken by position: callers have checked their index.
    """
    series = series_list(columns)
    rows = columns.shape[0] if isinstance(columns, pd.DataFrame) else (len(series[0]) if series else 0)
    result = _engine.group_tally(
        [engine_array(column) for column in series],
        rows,
        None if weight is None else engine_array(weight),
        None if outcome is None else engine_array(outcome),
        None if label is None else engine_array(label),
    )
    index = columns.columns if isinstance(columns, pd.DataFrame) else pd.Index([c.name for c in series])
    return tally_table(result, index)


def checked_group_tally(
    columns: List[pd.Series],
    categories: Sequence,
    weight: Optional[pd.Series] = None,
    outcome: Optional[pd.Series] = None,
    label: Optional[pd.Series] = None,
) -> "CheckedTally":
    """``group_tally``, ``scan_groups`` of the columns and ``scan_values`` of the weights,
    outcome and label, all in one pass over engine-readable columns."""
    category_ids, distinct = category_codes(categories)
    result = _engine.checked_group_tally(
        [engine_array(column) for column in columns],
        category_ids,
        distinct,
        len(columns[0]),
        None if weight is None else engine_array(weight),
        None if outcome is None else engine_array(outcome),
        None if label is None else engine_array(label),
    )
    return CheckedTally(
        table=tally_table(result, pd.Index([c.name for c in columns])),
        partly_missing=list(result["partly_missing"]),
        any_negative=bool(result["any_negative"]),
        weight=None if weight is None else dict(result["weight_scan"]),
        outcome=None if outcome is None else dict(result["outcome_scan"]),
        label=None if label is None else dict(result["label_scan"]),
    )


class CheckedTally(NamedTuple):
    table: pd.DataFrame
    partly_missing: List[bool]
    any_negative: bool
    weight: Optional[dict]
    outcome: Optional[dict]
    label: Optional[dict]


def tally_table(result, index) -> pd.DataFrame:
    return pd.DataFrame(
        {
            "count": result["count"].astype(np.int64),
            "total": np.where(result["count"] > 0, result["total"], np.nan),
            "favorable": np.where(result["favorable_count"] > 0, result["favorable"], np.nan),
            "label": np.where(result["label_count"] > 0, result["label"], np.nan),
        },
        index=index,
    )
