"""Python side of the native engine: turns pandas columns into float64 arrays for the
kernels (views, never copies, when a column already holds float64) and their results
back into small pandas objects."""
from typing import List, Optional, Tuple

import numpy as np
import pandas as pd
from pandas.api.types import is_complex_dtype, is_numeric_dtype

from nalvo_vuzozodov import _engine


def engine_ready(dtype) -> bool:
    """Whether a column of this dtype can cross to the engine as float64 values."""
    return is_numeric_dtype(dtype) and not is_complex_dtype(dtype)


def float_column(values) -> np.ndarray:
    """A float64 array of a Series (or array): a view when it already holds float64,
    else a converted copy in which pandas' missing values become NaN."""
    if isinstance(values, (pd.Series, pd.Index)):
        if values.dtype == np.float64:
            return values.to_numpy(copy=False)
        return values.to_numpy(dtype=np.float64, na_value=np.nan)
    array = np.asarray(values)
    if array.dtype == np.float64:
        return array
    return array.astype(np.float64)


def frame_columns(frame: pd.DataFrame) -> List[np.ndarray]:
    """The columns of a frame, by position, as float64 arrays (views where possible)."""
    return [float_column(frame.iloc[:, j]) for j in range(frame.shape[1])]


def group_tally(
    columns,
    weight: Optional[pd.Series] = None,
    outcome: Optional[pd.Series] = None,
    label: Optional[pd.Series] = None,
) -> pd.DataFrame:
    """One pass per membership column (``columns``: a frame, or a list of Series of one
    length). With p = membership * weight:

    - ``count``: rows where p is present
    - ``total``: sum of p (NaN when no row is present)
    - ``favorable``: sum of p * outcome (NaN when no term is present)
    - ``label``: sum of p * label (NaN when no term is present)

    The rows are the columns, in order, labelled as they are (repeats kept).
    Series arguments are taken by position: callers have checked their index.
    """
    series = _series_list(columns)
    rows = columns.shape[0] if isinstance(columns, pd.DataFrame) else (len(series[0]) if series else 0)
    result = _engine.group_tally(
        [float_column(column) for column in series],
        rows,
        None if weight is None else float_column(weight),
        None if outcome is None else float_column(outcome),
        None if label is None else float_column(label),
    )
    index = columns.columns if isinstance(columns, pd.DataFrame) else pd.Index([c.name for c in series])
    return pd.DataFrame(
        {
            "count": result["count"].astype(np.int64),
            "total": np.where(result["count"] > 0, result["total"], np.nan),
            "favorable": np.where(result["favorable_count"] > 0, result["favorable"], np.nan),
            "label": np.where(result["label_count"] > 0, result["label"], np.nan),
        },
        index=index,
    )


def column_positions(frame: pd.DataFrame, labels) -> List[int]:
    """Positions of the columns that selecting ``labels`` from the frame gives, in order:
    a label listed twice gives its column twice, a label the frame holds twice gives all
    of its columns. Nothing is copied. An unknown label raises KeyError."""
    columns = frame.columns
    missing = [label for label in labels if label not in columns]
    if missing:
        raise KeyError(f"{missing} not in index")
    positions = []
    for label in labels:
        location = columns.get_loc(label)
        if isinstance(location, (int, np.integer)):
            positions.append(int(location))
        elif isinstance(location, slice):
            positions.extend(range(len(columns))[location])
        else:
            positions.extend(np.flatnonzero(location).tolist())
    return positions


def select_columns(frame: pd.DataFrame, labels) -> List[pd.Series]:
    """The columns named by ``labels`` as Series views (see ``column_positions``)."""
    return [frame.iloc[:, j] for j in column_positions(frame, labels)]


def _series_list(columns) -> List[pd.Series]:
    if isinstance(columns, pd.DataFrame):
        return [columns.iloc[:, j] for j in range(columns.shape[1])]
    return list(columns)


def any_row_partly_missing(columns) -> bool:
    """Whether some row is missing in some but not all of the columns (a frame or a
    list of Series of one length)."""
    columns = _series_list(columns)
    if not columns:
        return False
    if all(engine_ready(column.dtype) for column in columns):
        arrays = [float_column(column) for column in columns]
        return bool(_engine.any_row_partly_missing(arrays, len(columns[0])))
    missing = pd.concat([column.isna().reset_index(drop=True) for column in columns], axis=1)
    return bool((missing.all(axis=1) != missing.any(axis=1)).any())


def any_negative(columns) -> bool:
    """Whether some value of the columns (a frame or a list of Series) is below 0.0;
    missing values are not."""
    columns = _series_list(columns)
    if not columns:
        return False
    if all(engine_ready(column.dtype) for column in columns):
        arrays = [float_column(column) for column in columns]
        return bool(_engine.any_negative(arrays, len(columns[0])))
    return any(bool(column.lt(0.0).any()) for column in columns)


def any_missing(column: pd.Series) -> bool:
    if engine_ready(column.dtype):
        return bool(_engine.any_missing(float_column(column)))
    return bool(column.isna().any())


def any_not_binary(column: pd.Series) -> bool:
    """Whether some value is neither 0 nor 1 (True and False count as 1 and 0)."""
    if engine_ready(column.dtype):
        return bool(_engine.any_not_binary(float_column(column)))
    return not bool(column.isin([0, 1, 0.0, 1.0, True, False]).all())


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
    series = _series_list(columns)
    result = _engine.group_moments(
        [float_column(column) for column in series],
        len(outcome),
        float_column(outcome),
        None if weight is None else float_column(weight),
        None if subtract is None else float_column(subtract),
        [float_column(extra) for extra in extras],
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


def any_missing_difference(outcome: pd.Series, subtract: pd.Series) -> bool:
    """Whether some outcome - subtract is missing (inf - inf, for instance), by position."""
    return bool(_engine.any_missing_difference(float_column(outcome), float_column(subtract)))
