"""The checks of a custom metric call, in their fixed order, all before the metric is
called for any group. Their value rules need one pass over the group columns; when the
outcome, label and weights can be read as they are stored, that pass also makes the
numbers the table needs: the group tally of the custom metric, or the confusion cells
of a classification rate (the caller says which pass runs)."""
import warnings
from inspect import signature
from typing import Any, Callable, List, Optional, Tuple

import attr
import pandas as pd

from nalvo_vuzozodov._engine_api.columns import engine_series, scan_groups
from nalvo_vuzozodov._engine_api.confusion import member_flags as scan_member_flags
from nalvo_vuzozodov._engine_api.tally import checked_group_tally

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
class MetricCall:
    """The arguments of one custom metric call, as validated: the metric and the
    directions and threshold callables that compare each protected group with its
    reference group."""

    group_data: pd.DataFrame
    protected_groups: List[str]
    reference_groups: List[str]
    group_categories: List[str]
    outcome: pd.Series
    metric: Callable
    label: Optional[pd.Series]
    sample_weight: Optional[pd.Series]
    difference_calculation: Optional[DifferenceCalculation]
    difference_threshold: Optional[Callable]
    ratio_calculation: Optional[RatioCalculation]
    ratio_threshold: Optional[Callable]


@attr.define(frozen=True)
class RowPass:
    """What one pass over the rows tells the checks: the group scans, the value scans of
    the outcome, label and weights, the membership flags it made (``not_binary``,
    ``member_infinite``, ``weight_infinite``; the others are scanned when needed), and
    ``tally``, the numbers it made for the table."""

    tally: Any
    partly_missing: List[bool]
    any_negative: bool
    outcome: Optional[dict]
    label: Optional[dict]
    weight: Optional[dict]
    flags: dict = attr.field(factory=dict)

    @classmethod
    def of(cls, tally, outcome: Optional[dict], **flags: bool) -> "RowPass":
        """From an engine tally that holds the group scans and the label and weight
        scans under those names; ``outcome`` is its scan of the outcome."""
        return cls(
            tally, tally.partly_missing, tally.any_negative, outcome, tally.label, tally.weight,
            flags,
        )


# The pass of a check: called with the group columns, their categories, the outcome,
# the label (or None) and the weights (or None), all of one length; None when it cannot
# run on them, and then the values are checked by separate scans.
CheckPass = Callable[..., Optional[RowPass]]


def group_tally_pass(columns, categories, outcome, label, sample_weight) -> RowPass:
    """The custom metric's pass: the group tally (count, total and label sum of every
    group column) with the scans."""
    tally = checked_group_tally(
        columns, categories, weight=sample_weight, outcome=outcome, label=label
    )
    return RowPass.of(tally, tally.outcome)


@attr.define(frozen=True)
class Checked:
    """What the checks hand on: the group columns in `pgrg_ordered` order with their
    categories, the metric's parameter names, its value column's name, and the tally of
    the pass that checked the values (None when separate scans checked them)."""

    groups: GroupColumns
    categories: List[str]
    keys: Tuple[str, ...]
    name: str
    tally: Any


def value_column_name(metric: Callable) -> str:
    """The value column of a metric: its name in capitals, blanks for underscores."""
    return metric.__name__.upper().replace("_", " ")


def check_custom_metric(
    call: MetricCall, stacklevel: int, check_pass: CheckPass = group_tally_pass
) -> Checked:
    """Runs every check of ``call``, its values checked by ``check_pass`` where it can
    run. The two warnings point ``stacklevel`` frames up from here."""
    group_data, sample_weight = call.group_data, call.sample_weight
    # The group arguments.
    selection, categories = select_group_columns(
        group_data, call.protected_groups, call.reference_groups, call.group_categories
    )
    columns = [column for _, column in selection]
    rows = group_data.shape[0]
    engine_outcome = engine_series(call.outcome)
    engine_label = None if call.label is None else engine_series(call.label)
    one_pass = None
    if _tally_in_check_pass(columns, rows, engine_outcome, engine_label, sample_weight):
        one_pass = check_pass(columns, categories, engine_outcome, engine_label, sample_weight)
    if one_pass is not None:
        partly_missing, any_negative = one_pass.partly_missing, one_pass.any_negative
    else:
        partly_missing, any_negative = scan_groups(columns, categories)
    check_selected_groups(selection, partly_missing, any_negative, call.protected_groups)
    # A group compared with itself would fill two rows of one label.
    reject_protected_reference_overlap(call.protected_groups, call.reference_groups)
    groups = narrow(group_data, call.protected_groups, call.reference_groups)

    keys = tuple(signature(call.metric).parameters)
    weighted = "sample_weight" in keys
    flags = dict(one_pass.flags) if one_pass is not None else {}

    def member_flag(name: str) -> bool:
        if name not in flags:
            flags.update(scan_member_flags(groups.columns, sample_weight))
        return flags[name]

    if not weighted and member_flag("not_binary"):
        raise ValueError(
            "group_data must be boolean if sample_weight is not a parameter exposed by metric."
        )

    scans = one_pass or RowPass(None, [], False, None, None, None)
    check_column_values(group_data, call.outcome, "outcome", "continuous", scan=scans.outcome)
    if call.label is not None:
        check_column_values(group_data, call.label, "label", "continuous", scan=scans.label)

    if sample_weight is not None:
        check_sample_weight_values(group_data, sample_weight, scan=scans.weight)
        if not weighted:
            raise ValueError(
                f"sample_weight was provided to {PUBLIC_NAME} but sample_weight is not an "
                f"argument of {call.metric.__name__}."
            )
        if member_flag("weight_infinite"):
            warnings.warn(
                "sample_weight contains infinite values. This will cause scikit-learn 1.8.0 "
                "and greater to raise an exception",
                stacklevel=stacklevel,
            )
        if member_flag("member_infinite"):
            warnings.warn(
                "group_data contains infinite values. This will cause scikit-learn 1.8.0 "
                "and greater to raise an exception",
                stacklevel=stacklevel,
            )

    if call.difference_calculation is None and call.difference_threshold is not None:
        raise ValueError("difference_calculation is None but difference_threshold is not None.")
    if call.ratio_calculation is None and call.ratio_threshold is not None:
        raise ValueError("ratio_calculation is None but ratio_threshold is not None.")
    if call.difference_calculation is None and call.ratio_calculation is None:
        raise ValueError("Both difference_calculation and ratio_calculation are None.")
    return Checked(
        groups=groups,
        categories=categories,
        keys=keys,
        name=value_column_name(call.metric),
        tally=scans.tally,
    )
