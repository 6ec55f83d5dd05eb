"""Faults an analyst's data brings, one at a time: each takes a call's keyword arguments,
breaks one of them, and returns the message the library documents for it. A fault
that does not fit the arguments (a one-row outcome cannot be reordered) returns None and
changes nothing."""
from typing import Callable, Dict, Optional

import numpy as np
import pandas as pd

from inputs import as_float

Fault = Callable[[dict, dict], Optional[str]]


def _rows(kwargs) -> int:
    return kwargs["group_data"].shape[0]


def _groups(kwargs):
    return list(dict.fromkeys(kwargs["reference_groups"] + kwargs["protected_groups"]))


def empty_frame(kwargs, roles) -> Optional[str]:
    frame = kwargs["group_data"].iloc[:0]
    kwargs["group_data"] = frame
    for name in roles["series"]:
        if kwargs.get(name) is not None:
            kwargs[name] = kwargs[name].iloc[:0]
    return f"group_data is empty with shape {frame.shape}."


def repeated_index(kwargs, roles) -> Optional[str]:
    if _rows(kwargs) < 2:
        return None
    index = list(kwargs["group_data"].index)
    index[-1] = index[0]
    for name in ["group_data"] + roles["series"]:
        if kwargs.get(name) is not None:
            kwargs[name] = kwargs[name].copy()
            kwargs[name].index = pd.Index(index)
    return "group_data.index has non-unique values."


def _change_group(kwargs, group, position: str, value: float) -> bool:
    """Sets the first or last present cell of a group column (made float64) to ``value``."""
    frame = kwargs["group_data"]
    present = np.flatnonzero(frame[group].notna().to_numpy())
    if len(present) == 0:
        return False
    values = as_float(frame[group]).to_numpy().copy()
    values[present[0] if position == "first" else present[-1]] = value
    frame = frame.copy()
    frame[group] = values
    kwargs["group_data"] = frame
    return True


def negative_membership(kwargs, roles) -> Optional[str]:
    if not _change_group(kwargs, kwargs["protected_groups"][0], "first", -0.5):
        return None
    return "group_data contains negative values."


def partly_missing(kwargs, roles) -> Optional[str]:
    if not _change_group(kwargs, kwargs["protected_groups"][0], "last", np.nan):
        return None
    return (
        "Every value in row belonging to the same group category must be all missing or all "
        "non-missing."
    )


def text_membership(kwargs, roles) -> Optional[str]:
    group = kwargs["reference_groups"][0]
    frame = kwargs["group_data"].copy()
    frame[group] = [None if pd.isna(v) else f"{v}" for v in frame[group]]
    kwargs["group_data"] = frame
    return f'Column "{group}" of group_data has a non-numeric data type object.'


def complex_membership(kwargs, roles) -> Optional[str]:
    group = kwargs["reference_groups"][0]
    frame = kwargs["group_data"].copy()
    frame[group] = as_float(frame[group]).to_numpy() + 0.5j
    kwargs["group_data"] = frame
    return f'Column "{group}" of group_data has a non-numeric data type complex128.'


def _outcome_fault(change: Callable[[pd.Series], Optional[pd.Series]], message: str) -> Fault:
    """A fault of the first outcome-like argument of the call (its role "outcome")."""

    def fault(kwargs, roles) -> Optional[str]:
        name, shown = roles["outcome"]
        changed = change(kwargs[name])
        if changed is None:
            return None
        kwargs[name] = changed
        return roles["messages"].get(message, message).format(
            name=shown, rows=_rows(kwargs), length=len(changed)
        )

    return fault


def _with_missing(column):
    values = as_float(column)
    values.iloc[-1] = np.nan
    return values


def _with_two(column):
    values = as_float(column)
    values.iloc[0] = 2.0
    return values


def _other_index(column):
    changed = column.copy()
    changed.index = pd.Index([f"other{i}" for i in range(len(column))])
    return changed


outcome_missing = _outcome_fault(_with_missing, "{name} contains missing values.")
outcome_not_binary = _outcome_fault(_with_two, "{name} contains non-boolean values.")
outcome_short = _outcome_fault(
    lambda column: column.iloc[:-1],
    "group_data length {rows} does not match {name} length {length}.",
)
outcome_index = _outcome_fault(_other_index, "{name}.index does not match group_data.index")


def _label_fault(change: Callable[[pd.Series], pd.Series], message: str) -> Fault:
    """A fault of the label, when the call has one."""

    def fault(kwargs, roles) -> Optional[str]:
        if kwargs.get("label") is None:
            return None
        kwargs["label"] = change(kwargs["label"])
        return message

    return fault


label_missing = _label_fault(_with_missing, "label contains missing values.")
label_not_binary = _label_fault(_with_two, "label contains non-boolean values.")
label_index = _label_fault(_other_index, "label.index does not match group_data.index")


def _weight_fault(change: Callable[[pd.Series], pd.Series], message: str) -> Fault:
    def fault(kwargs, roles) -> Optional[str]:
        weight = kwargs.get("sample_weight")
        if weight is None:
            weight = pd.Series(1.0, index=kwargs["group_data"].index)
        kwargs["sample_weight"] = change(weight)
        return message.format(rows=_rows(kwargs), length=len(kwargs["sample_weight"]))

    return fault


def _negative(weight):
    values = as_float(weight)
    values.iloc[0] = -1.0
    return values


weight_negative = _weight_fault(_negative, "sample_weight contains negative values.")
weight_text = _weight_fault(
    lambda w: w.astype(str).astype(object), "sample_weight has a non-numeric data type object."
)
weight_complex = _weight_fault(
    lambda w: as_float(w) + 0j, "sample_weight has a non-numeric data type complex128."
)
weight_index = _weight_fault(_other_index, "sample_weight.index does not match group_data.index.")
weight_short = _weight_fault(
    lambda w: w.iloc[:-1], "group_data length {rows} does not match sample_weight length {length}."
)

# Faults every validated function documents, by name.
COMMON: Dict[str, Fault] = {
    "empty frame": empty_frame,
    "repeated index": repeated_index,
    "negative membership": negative_membership,
    "partly missing category": partly_missing,
    "text membership": text_membership,
    "complex membership": complex_membership,
    "missing outcome": outcome_missing,
    "short outcome": outcome_short,
    "outcome on another index": outcome_index,
    "missing label": label_missing,
    "label on another index": label_index,
    "negative weight": weight_negative,
    "text weights": weight_text,
    "complex weights": weight_complex,
    "weights on another index": weight_index,
    "short weights": weight_short,
}
BOOLEAN_OUTCOME: Dict[str, Fault] = dict(
    COMMON, **{"outcome of 2": outcome_not_binary, "label of 2": label_not_binary}
)
