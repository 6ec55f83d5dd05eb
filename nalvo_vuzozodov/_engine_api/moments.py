"""Weighted moments of an outcome per membership column, in one pass over the rows: the
means and spreads of the standardized mean differences, and the moments of the stacked
regression."""
from typing import Optional, Tuple

import numpy as np
import pandas as pd

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.columns import engine_array, series_list


def group_moments(
    columns,
    outcome: pd.Series,
    weight: Optional[pd.Series] = None,
    subtract: Optional[pd.Series] = None,
    extras: Tuple[pd.Series, ...] = (),
    overall: bool = False,
) -> Tuple[pd.DataFrame, Optional[pd.Series]]:
    """One pass over the rows (``columns``: a frame, or a list of Series of one length,
    as for ``group_tally``). With p = membership * weight and y = outcome (or
    outcome - subtract, formed inside the pass), per membership column:

    - ``count``: rows where p is present
    - ``total``: sum of p (NaN when no row is present)
    - ``mean``: sum of p * y over total (NaN for a total of 0, or an infinite one)
    - ``m2``: sum of p * (y - mean) ** 2, computed stably (exactly 0 for a constant y)
    - ``extra_0``, ``extra_1``, ...: sum of p * x for each extra column x (NaN when no
      term is present)

    The rows are the columns, in order, labelled as they are. With ``overall``, also the
    same moments of y over every row with membership 1 (the weights alone), as a Series
    with ``count``, ``total``, ``mean`` and ``m2``. Series arguments are taken by
    position: callers have checked their index.
    """
    series = series_list(columns)
    result = _engine.group_moments(
        [engine_array(column) for column in series],
        len(outcome),
        engine_array(outcome),
        None if weight is None else engine_array(weight),
        None if subtract is None else engine_array(subtract),
        [engine_array(extra) for extra in extras],
        overall,
    )
    count = result["count"]
    data = {
        "count": count.astype(np.int64),
        "total": np.where(count > 0, result["total"], np.nan),
        "mean": result["mean"],
        "m2": result["m2"],
    }
    for e in range(len(extras)):
        data[f"extra_{e}"] = np.where(result["extra_count"][e] > 0, result["extra_sum"][e], np.nan)
    index = columns.columns if isinstance(columns, pd.DataFrame) else pd.Index([c.name for c in series])
    table = pd.DataFrame(data, index=index)
    whole = None
    if overall:
        moments = result["overall"]
        whole_count = moments["count"][0]
        whole = pd.Series(
            {
                "count": whole_count,
                "total": moments["total"][0] if whole_count > 0 else np.nan,
                "mean": moments["mean"][0],
                "m2": moments["m2"][0],
            }
        )
    return table, whole


def stacked_moments(columns, outcome: pd.Series, weight: Optional[pd.Series] = None) -> pd.DataFrame:
    """One pass over the rows (``columns``: a frame, or a list of Series of one length).
    With p = membership * weight and y = outcome, per membership column:

    - ``count``: rows where p is present; ``total``: their sum of p (NaN when none)
    - ``stacked_count``, ``stacked_total``: the number and the sum of p of the rows
      where p > 0
    - ``mean``: sum of p * y over ``stacked_total``, and ``m2``: sum of p * (y - mean) ** 2,
      both over the rows where p > 0 (NaN when there is none, or when one of them is
      counted in the next two columns)
    - ``infinite_weight``: rows where p is infinite; ``unusable_outcome``: rows where
      p > 0 and y is missing or infinite

    The rows are the columns, in order, labelled as they are (repeats kept). Series
    arguments are taken by position: callers have checked their index.
    """
    series = series_list(columns)
    result = _engine.stacked_moments(
        [engine_array(column) for column in series],
        len(outcome),
        engine_array(outcome),
        None if weight is None else engine_array(weight),
    )
    count = result["count"]
    data = {
        "count": count.astype(np.int64),
        "total": np.where(count > 0, result["total"], np.nan),
        "stacked_count": result["stacked_count"].astype(np.int64),
    }
    for name in ("stacked_total", "mean", "m2"):
        data[name] = result[name]
    for name in ("infinite_weight", "unusable_outcome"):
        data[name] = result[name].astype(np.int64)
    index = columns.columns if isinstance(columns, pd.DataFrame) else pd.Index([c.name for c in series])
    return pd.DataFrame(data, index=index)
