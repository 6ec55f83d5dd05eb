"""Python side of the native engine: turns pandas columns into float64 arrays for the
kernels (views, never copies, when a column already holds float64) and their results
back into small pandas objects."""
from typing import List, Optional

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
