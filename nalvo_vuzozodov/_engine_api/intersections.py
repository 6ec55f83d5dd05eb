"""Python side of the engine's intersection columns and category row sums."""
from typing import List, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.columns import engine_array, engine_ready, engine_series


def intersect(
    columns: List[pd.Series],
    products: Sequence[Sequence[int]],
    weight: Optional[pd.Series] = None,
) -> Tuple[List[np.ndarray], List[np.ndarray]]:
    """In one pass over the membership columns (Series of one length, taken by position):
    for each product (positions in ``columns``) the row-wise product of those columns,
    times the weight when given; with weights, each column times the weight too. A
    missing factor or weight makes the value missing. Returns (weighted columns, or []
    without weights; products), as float64 arrays."""
    rows = len(columns[0]) if columns else 0
    weighted, made = _engine.intersect(
        [engine_array(column) for column in columns],
        [list(product) for product in products],
        rows,
        None if weight is None else engine_array(weight),
    )
    return list(weighted), list(made)


def any_row_sum_above(columns: List[pd.Series], limit: float) -> Optional[bool]:
    """Whether some row's sum of the present values of ``columns`` exceeds ``limit``
    (rows whose values are all missing have no sum). None when a column holds something
    other than numbers: there is no sum to compare."""
    columns = [engine_series(column) for column in columns]
    if not all(engine_ready(column.dtype) for column in columns):
        return None
    rows = len(columns[0]) if columns else 0
    return bool(
        _engine.any_row_sum_above([engine_array(column) for column in columns], rows, float(limit))
    )
