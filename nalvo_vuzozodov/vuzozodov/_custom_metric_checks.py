"""The checks of a custom metric call, in their fixed order, all before the metric is
called for any group. Their value rules need one pass over the group columns; when the
outcome, label and weights can be read as they are stored, that pass also makes the
numbers the table needs (the group tally, or for a confusion rate its cells)."""
import warnings
from inspect import signature
from typing import Callable, List, Optional, Tuple, Union

import attr
import pandas as pd

from nalvo_vuzozodov._engine_api.columns import engine_series, scan_groups
from nalvo_vuzozodov._engine_api.confusion import ConfusionTally, confusion_tally
from nalvo_vuzozodov._engine_api.confusion import member_flags as scan_member_flags
from nalvo_vuzozodov._engine_api.tally import checked_group_tally, CheckedTally

from nalvo_vuzozodov.types import DifferenceCalculation, RatioCalculation
from nalvo_vuzozodov.utils._checks import reject_protected_reference_overlap
from nalvo_vuzozodov.vuzozodov._prologue import GroupColumns, _tally_in_check_pass, narrow
from nalvo_vuzozodov.vuzozodov._vuzozodov_validations import (
    check_column_values,
    check_sample_weight_values,
    check_selected_groups,
    select_group_columns,
)

# The name a custom metric's messages give for the public function.
PUBLIC_NAME = "custom_vuzozodov_metric"


@attr.define(frozen=True)
class Checked:
    """What the checks hand on: the group columns in `pgrg_ordered` order with their
    categories, the metric's parameter names, and the pass that the checks made, when it
    already holds the numbers (a `CheckedTally` or a `ConfusionTally`)."""

    groups: GroupColumns
    categories: List[str]
    keys: Tuple[str, ...]
    one_pass: Optional[Union[CheckedTally, ConfusionTally]]


def check_custom_metric(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    metric: Callable,
    label: Optional[pd.Series],
    sample_weight: Optional[pd.Series],
    difference_calculation: Optional[DifferenceCalculation],
    difference_threshold: Optional[Callable],
    ratio_calculation: Optional[RatioCalculation],
    ratio_threshold: Optional[Callable],
    confusion: bool,
    stacklevel: int,
) -> Checked:
    """Runs every check; ``confusion`` makes the pass a confusion tally of the outcome
    against the label. The two warnings point ``stacklevel`` frames up from here."""
    # The group arguments.
    selection, categories = select_group_columns(
        group_data, protected_groups, reference_groups, group_categories
    )
    columns = [column for _, column in selection]
    rows = group_data.shape[0]
    engine_outcome = engine_series(outcome)
    engine_label = None if label is None else engine_series(label)
    one_pass = None
    if _tally_in_check_pass(columns, rows, engine_outcome, engine_label, sample_weight) and (
        not confusion or engine_label is not None
    ):
        if confusion:
            one_pass = confusion_tally(
                columns, categories, engine_outcome, engine_label, weight=sample_weight
            )
        else:
            one_pass = checked_group_tally(
                columns,
                categories,
                weight=sample_weight,
                outcome=engine_outcome,
                label=engine_label,
            )
        partly_missing, any_negative = one_pass.partly_missing, one_pass.any_negative
    else:
        partly_missing, any_negative = scan_groups(columns, categories)
    check_selected_groups(selection, partly_missing, any_negative, protected_groups)
    # A group compared with itself would fill two rows of one label.
    reject_protected_reference_overlap(protected_groups, reference_groups)
    groups = narrow(group_data, protected_groups, reference_groups)

    keys = tuple(signature(metric).parameters)
    weighted = "sample_weight" in keys
    flags = {}

    def member_flags() -> dict:
        if not flags:
            if isinstance(one_pass, ConfusionTally):
                flags["member_infinite"] = one_pass.member_infinite
                flags["weight_infinite"] = one_pass.weight_infinite
            else:
                flags.update(scan_member_flags(groups.columns, sample_weight))
        return flags

    if not weighted and member_flags()["not_binary"]:
        raise ValueError(
            "group_data must be boolean if sample_weight is not a parameter exposed by metric."
        )

    outcome_scan, label_scan, weight_scan = _scans(one_pass)
    check_column_values(group_data, outcome, "outcome", "continuous", scan=outcome_scan)
    if label is not None:
        check_column_values(group_data, label, "label", "continuous", scan=label_scan)

    if sample_weight is not None:
        check_sample_weight_values(group_data, sample_weight, scan=weight_scan)
        if not weighted:
            raise ValueError(
                f"sample_weight was provided to {PUBLIC_NAME} but sample_weight is not an "
                f"argument of {metric.__name__}."
            )
        if member_flags()["weight_infinite"]:
            warnings.warn(
                "sample_weight contains infinite values. This will cause scikit-learn 1.8.0 "
                "and greater to raise an exception",
                stacklevel=stacklevel,
            )
        if member_flags()["member_infinite"]:
            warnings.warn(
                "group_data contains infinite values. This will cause scikit-learn 1.8.0 "
                "and greater to raise an exception",
                stacklevel=stacklevel,
            )

    if difference_calculation is None and difference_threshold is not None:
        raise ValueError("difference_calculation is None but difference_threshold is not None.")
    if ratio_calculation is None and ratio_threshold is not None:
        raise ValueError("ratio_calculation is None but ratio_threshold is not None.")
    if difference_calculation is None and ratio_calculation is None:
        raise ValueError("Both difference_calculation and ratio_calculation are None.")
    return Checked(groups=groups, categories=categories, keys=keys, one_pass=one_pass)


def _scans(one_pass) -> Tuple[Optional[dict], Optional[dict], Optional[dict]]:
    """The outcome, label and weight scans that the pass made, if it made them."""
    if isinstance(one_pass, ConfusionTally):
        return one_pass.prediction, one_pass.label, one_pass.weight
    if isinstance(one_pass, CheckedTally):
        return one_pass.outcome, one_pass.label, one_pass.weight
    return None, None, None
