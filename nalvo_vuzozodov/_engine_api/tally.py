"""The group tallies: per membership column, in one pass over the rows, the count and
weighted totals of the members, their favourable outcomes and labels, and (checked) the
scans of the group, weight, outcome and label columns on the way. A large table is
tallied in parts of rows on the shared threads (see ``parts``)."""
from typing import List, NamedTuple, Optional, Sequence

import numpy as np
import pandas as pd

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.columns import category_codes, engine_array, series_list
from nalvo_vuzozodov._engine_api.parts import add_parts, any_parts, run_parts

# The sums of a tally, added over the parts.
TALLY_SUMS = ("count", "total", "favorable", "favorable_count", "label", "label_count")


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
    arrays = [engine_array(column) for column in series]
    extra = [None if s is None else engine_array(s) for s in (weight, outcome, label)]
    results = run_parts(
        lambda start, stop: _engine.group_tally(arrays, rows, start, stop, *extra), rows
    )
    index = columns.columns if isinstance(columns, pd.DataFrame) else pd.Index([c.name for c in series])
    return tally_table(add_parts(results, TALLY_SUMS), index)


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
    rows = len(columns[0])
    arrays = [engine_array(column) for column in columns]
    extra = [None if s is None else engine_array(s) for s in (weight, outcome, label)]
    results = run_parts(
        lambda start, stop: _engine.checked_group_tally(
            arrays, category_ids, distinct, rows, start, stop, *extra
        ),
        rows,
    )

    def scan(name: str) -> dict:
        return any_parts([result[name] for result in results])

    return CheckedTally(
        table=tally_table(add_parts(results, TALLY_SUMS), pd.Index([c.name for c in columns])),
        partly_missing=scan("partly_missing"),
        any_negative=scan("any_negative"),
        weight=None if weight is None else scan("weight_scan"),
        outcome=None if outcome is None else scan("outcome_scan"),
        label=None if label is None else scan("label_scan"),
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
