"""Python side of the confusion kernels: the weighted confusion cells of a 0/1
prediction against a 0/1 label for every membership column in one pass (in parts of rows
on the shared threads for a large table, see ``parts``), and the value flags the custom
metric's checks need."""
from typing import List, NamedTuple, Optional, Sequence

import numpy as np
import pandas as pd

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.columns import (
    category_codes,
    engine_array,
    engine_ready,
    engine_series,
    is_stored,
)
from nalvo_vuzozodov._engine_api.parts import add_parts, any_parts, run_parts
from nalvo_vuzozodov._engine_api.tally import group_tally


CELLS = ("tn", "fp", "fn", "tp")


class ConfusionTally(NamedTuple):
    # Per membership column: count, total and label (as the group tally gives them, NaN
    # where no term is present) and the cells tn, fp, fn, tp.
    table: pd.DataFrame
    # Per membership column: some present row holds a prediction (label) other than 0 or 1.
    bad_prediction: List[bool]
    bad_label: List[bool]
    # The scans of the checks (see checked_group_tally).
    partly_missing: List[bool]
    any_negative: bool
    weight: Optional[dict]
    prediction: dict
    label: dict
    weight_infinite: bool
    member_infinite: bool


def binary_values(column):
    """A prediction or label column as the confusion kernel reads it: as it is stored
    when the engine can read it, else (a nullable column, or one of numbers held as
    objects) as float64; any other column (text, dates) becomes 1.0 where a value equals
    1, 0.0 where it equals 0 and 2.0 (neither) elsewhere."""
    column = engine_series(column)
    values = column.to_numpy(copy=False) if isinstance(column, pd.Series) else np.asarray(column)
    if is_stored(values):
        return values
    if engine_ready(values.dtype):
        return engine_array(values)
    values = pd.Series(values, copy=False)
    ones, zeros = values.eq(1).to_numpy(dtype=bool), values.eq(0).to_numpy(dtype=bool)
    return np.where(ones, 1.0, np.where(zeros, 0.0, 2.0))


def confusion_tally(
    columns: Sequence[pd.Series],
    categories: Sequence,
    prediction,
    label,
    weight: Optional[pd.Series] = None,
) -> ConfusionTally:
    """One pass over the rows of the membership ``columns`` (Series of one length, taken
    by position: callers have checked their index), each with its category for the group
    scan. With p = membership * weight, over the rows where p is present, per column:
    ``count``, the cells ``tn``, ``fp``, ``fn``, ``tp`` (the sums of p over the rows whose
    (label, prediction) is (0, 0), (0, 1), (1, 0), (1, 1)), and, as the group tally gives
    them, ``total`` (sum of p) and ``label`` (sum of p * label); these two hold as long as
    no present row has a prediction or label other than 0 or 1 (see ``bad_prediction``
    and ``bad_label``)."""
    category_ids, distinct = category_codes(categories)
    label = binary_values(label)
    prediction = binary_values(prediction)
    rows = len(columns[0])
    arrays = [engine_array(column) for column in columns]
    weights = None if weight is None else engine_array(weight)
    results = run_parts(
        lambda start, stop: _engine.confusion_tally(
            arrays, category_ids, distinct, rows, start, stop, weights, prediction, label
        ),
        rows,
    )
    sums = add_parts(results, ("count",) + CELLS)

    def scan(name: str):
        return any_parts([part[name] for part in results])

    count = sums["count"]
    present = count > 0
    tn, fp, fn, tp = (sums[cell] for cell in CELLS)
    table = pd.DataFrame(
        {
            "count": count.astype(np.int64),
            # Every present row is in one cell.
            "total": np.where(present, (tn + fp) + (fn + tp), np.nan),
            "label": np.where(present, fn + tp, np.nan),
            "tn": tn,
            "fp": fp,
            "fn": fn,
            "tp": tp,
        },
        index=pd.Index([column.name for column in columns]),
    )
    weight_infinite, member_infinite = scan("weight_infinite"), scan("member_infinite")
    if weight_infinite or member_infinite:
        # An infinite weight times a label of 0 is no term of the label sum; should a
        # column have no other term, its label sum is missing, not 0.
        table["label"] = group_tally(columns, weight=weight, label=label)["label"]
    return ConfusionTally(
        table=table,
        bad_prediction=scan("bad_prediction"),
        bad_label=scan("bad_label"),
        partly_missing=scan("partly_missing"),
        any_negative=scan("any_negative"),
        weight=None if weight is None else scan("weight_scan"),
        prediction=scan("prediction_scan"),
        label=scan("label_scan"),
        weight_infinite=weight_infinite,
        member_infinite=member_infinite,
    )


def member_flags(columns: Sequence[pd.Series], weight: Optional[pd.Series] = None) -> dict:
    """One pass over membership columns of one length: ``not_binary`` (some present value
    is neither 0 nor 1), ``member_infinite`` (some value is infinite) and
    ``weight_infinite`` (some weight is infinite)."""
    return dict(
        _engine.member_flags(
            [engine_array(column) for column in columns],
            len(columns[0]),
            None if weight is None else engine_array(weight),
        )
    )
