"""The opening steps every metric shares: the checks of the arguments in their fixed
order, the narrowing of the group data to the group columns, the casts of the outcome,
label and weights, and the layout of the summary table's group rows.

Nothing here copies the caller's frame: the narrowed group data is a list of column
views, and the weights are applied by the engine inside its pass over the rows.
"""
from typing import Callable, Dict, List, Literal, Optional, Sequence, Tuple, Union

import attr
import numpy as np
import pandas as pd

from nalvo_vuzozodov._engine_api.columns import (
    engine_ready,
    engine_series,
    is_stored,
    native_series,
    scan_groups,
    select_columns,
)
from nalvo_vuzozodov._engine_api.moments import CheckedMoments, group_moments
from nalvo_vuzozodov._engine_api.tally import checked_group_tally, CheckedTally, group_tally

from nalvo_vuzozodov.utils import pgrg_ordered
from nalvo_vuzozodov.utils._group_table import GroupLayout
from nalvo_vuzozodov.utils._checks import reject_protected_reference_overlap
from nalvo_vuzozodov.vuzozodov._epilogue import check_not_negative
from nalvo_vuzozodov.vuzozodov._vuzozodov_validations import (
    check_column_values,
    check_sample_weight_values,
    check_selected_groups,
    select_group_columns,
    validate_group_arguments,
)

_NULLABLE_INTEGER = (pd.Int8Dtype, pd.Int16Dtype, pd.Int32Dtype, pd.Int64Dtype)
_NULLABLE_FLOAT = (pd.Float32Dtype, pd.Float64Dtype)
_WEIGHTS_TO_FLOAT64 = (pd.Int64Dtype, pd.Float64Dtype)
_WEIGHTS_TO_FLOAT32 = (pd.BooleanDtype, pd.Int8Dtype, pd.Int16Dtype, pd.Int32Dtype, pd.Float32Dtype)

ColumnType = Literal["boolean", "continuous"]


@attr.define(frozen=True)
class GroupColumns:
    """The group data narrowed to the group columns, in `pgrg_ordered` order: views of
    the caller's columns (each a Series named by its group), and their row count."""

    columns: List[pd.Series]
    rows: int


def check_groups(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
) -> None:
    """The group checks on the frame as the caller gave it."""
    validate_group_arguments(
        group_data=group_data,
        protected_groups=protected_groups,
        reference_groups=reference_groups,
        group_categories=group_categories,
    )
    # A group compared with itself would fill two rows of one label.
    reject_protected_reference_overlap(protected_groups, reference_groups)


def narrow(
    group_data: pd.DataFrame, protected_groups: List[str], reference_groups: List[str]
) -> GroupColumns:
    groups = pgrg_ordered(protected_groups=protected_groups, reference_groups=reference_groups)
    return GroupColumns(
        columns=select_columns(group_data, groups), rows=group_data.shape[0]
    )


def numeric_column(column: pd.Series, column_name: str) -> pd.Series:
    """A continuous column as the engine reads it. One that holds something other than
    real numbers is refused where the computation would first use it."""
    if engine_ready(column.dtype):
        return column
    message = f"{column_name} has a non-numeric data type {column.dtype}."
    if pd.api.types.is_complex_dtype(column.dtype):
        raise ValueError(message)
    try:
        values = column.to_numpy(dtype=np.float64, na_value=np.nan)
    except (TypeError, ValueError):
        raise ValueError(message) from None
    return pd.Series(values, index=column.index, name=column.name)


def as_boolean(column: pd.Series) -> pd.Series:
    """A nullable boolean, integer or float column becomes plain booleans (nonzero is
    True); any other column is used as it is."""
    if isinstance(column.dtype, (pd.BooleanDtype,) + _NULLABLE_INTEGER + _NULLABLE_FLOAT):
        return column.astype(bool)
    return column


def as_continuous(column: pd.Series) -> pd.Series:
    """A nullable float column becomes 64-bit floats, a nullable boolean or integer
    column 64-bit integers; any other column is used as it is."""
    if isinstance(column.dtype, _NULLABLE_FLOAT):
        return column.astype(np.float64)
    if isinstance(column.dtype, (pd.BooleanDtype,) + _NULLABLE_INTEGER):
        return column.astype(np.int64)
    return column


def cast_weights(sample_weight: Optional[pd.Series]) -> Optional[pd.Series]:
    """Nullable 64-bit weights become 64-bit floats, the other nullable types 32-bit
    floats (missing weights become NaN); any other type is used as it is."""
    if sample_weight is None:
        return None
    if isinstance(sample_weight.dtype, _WEIGHTS_TO_FLOAT64):
        return sample_weight.astype(np.float64)
    if isinstance(sample_weight.dtype, _WEIGHTS_TO_FLOAT32):
        return sample_weight.astype(np.float32)
    return sample_weight


@attr.define(frozen=True)
class Prepared:
    """What the shared opening steps hand to a metric: the narrowed group data, the
    cast outcome, label and weights, and the layout of the summary table's rows."""

    groups: GroupColumns
    outcome: pd.Series
    label: Optional[pd.Series]
    sample_weight: Optional[pd.Series]
    layout: GroupLayout
    # The tally, when the pass that checked the group values has already made it.
    precomputed_tally: Optional[pd.DataFrame] = None
    # Likewise the moments of the outcome, with the label as their one extra column and
    # the whole outcome's moments (see checked_group_moments).
    precomputed_moments: Optional[Tuple[pd.DataFrame, pd.Series]] = None

    def tally(self) -> pd.DataFrame:
        """The one engine pass of the rate metrics: per group count, total, favourable
        sum and label sum of the weighted memberships."""
        if self.precomputed_tally is not None:
            return self.precomputed_tally
        return group_tally(
            self.groups.columns,
            weight=self.sample_weight,
            outcome=self.outcome,
            label=self.label,
        )

    def moments(
        self,
        overall: bool,
        subtract: Optional[pd.Series] = None,
        extras: Sequence[pd.Series] = (),
    ) -> Tuple[pd.DataFrame, Optional[pd.Series]]:
        """The one engine pass of the mean metrics: per group count, total, weighted mean
        of the outcome (less `subtract` when given) and the weighted sum of its squared
        deviations from that mean, with the weighted sums of `extras`; with `overall`,
        the same over every row weighted by the sample weights alone."""
        if self.precomputed_moments is not None and subtract is None:
            label_only = (self.label,) if self.label is not None else ()
            if len(extras) == len(label_only) and all(
                extra is given for extra, given in zip(extras, label_only)
            ):
                table, whole = self.precomputed_moments
                return table, whole if overall else None
        return group_moments(
            self.groups.columns,
            self.outcome,
            weight=self.sample_weight,
            subtract=subtract,
            extras=tuple(extras),
            overall=overall,
        )


def prologue(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    outcome_type: ColumnType,
    check_thresholds: Callable[[], None],
    label: Optional[pd.Series],
    sample_weight: Optional[pd.Series],
    check_pass: Optional[Callable[..., Optional[Union[CheckedTally, CheckedMoments]]]] = None,
) -> Prepared:
    """The checks and casts of a metric, in their fixed order: the groups, the outcome,
    the metric's own thresholds, the label, the weights; then the layout of the table's
    group rows.

    ``check_pass`` replaces the pass that checks the values and makes the tally (called
    as `checked_group_tally` is; its tally becomes ``precomputed_tally``); when
    it returns None, the values are checked by separate scans. For a continuous outcome
    the values are checked by separate scans unless ``check_pass`` is given: then it is
    the pass that checks them and makes the moments (as `checked_group_moments`, whose
    moments become ``precomputed_moments``)."""
    # The group checks. Their value rules need one pass over the group columns; for the
    # rate metrics that pass also makes the tally (for a metric that asks, the moments),
    # when the outcome, label and weights can be read as they are stored. Should a later
    # check fail, what it made is dropped.
    selection, categories = select_group_columns(
        group_data, protected_groups, reference_groups, group_categories
    )
    # Columns the engine cannot read as stored (the other byte order; for the outcome and
    # label also nullable and object columns of numbers) are converted once, here.
    columns = [native_series(column) for _, column in selection]
    outcome = engine_series(outcome)
    label = None if label is None else engine_series(label)
    sample_weight = native_series(sample_weight)
    checked = None
    one_pass = check_pass or (checked_group_tally if outcome_type == "boolean" else None)
    if one_pass is not None and _tally_in_check_pass(
        columns, group_data.shape[0], outcome, label, sample_weight
    ):
        checked = one_pass(columns, categories, weight=sample_weight, outcome=outcome, label=label)
    if checked is not None:
        partly_missing, any_negative = checked.partly_missing, checked.any_negative
    else:
        partly_missing, any_negative = scan_groups(columns, categories)
    check_selected_groups(selection, partly_missing, any_negative, protected_groups)
    # A group compared with itself would fill two rows of one label.
    reject_protected_reference_overlap(protected_groups, reference_groups)
    # The selected columns are the narrowed group data, in `pgrg_ordered` order.
    groups = GroupColumns(columns=columns, rows=group_data.shape[0])
    cast = as_boolean if outcome_type == "boolean" else as_continuous

    scans = checked or CheckedTally(None, [], False, None, None, None)
    check_column_values(group_data, outcome, "outcome", outcome_type, scan=scans.outcome)
    outcome = cast(outcome)
    check_thresholds()
    if label is not None:
        check_column_values(group_data, label, "label", outcome_type, scan=scans.label)
        label = cast(label)
    if sample_weight is not None:
        check_sample_weight_values(group_data, sample_weight, scan=scans.weight)
        sample_weight = cast_weights(sample_weight)
    if outcome_type == "continuous":
        # The sums of the outcome, then of the label, are the first steps to need numbers.
        outcome = numeric_column(outcome, "outcome")
        if label is not None:
            label = numeric_column(label, "label")

    return Prepared(
        groups=groups,
        outcome=outcome,
        label=label,
        sample_weight=sample_weight,
        layout=GroupLayout(protected_groups, reference_groups, group_categories),
        precomputed_tally=scans.table if outcome_type == "boolean" else None,
        precomputed_moments=scans.table if isinstance(checked, CheckedMoments) else None,
    )


def boolean_prologue(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    label: Optional[pd.Series],
    sample_weight: Optional[pd.Series],
    not_negative: Dict[str, float],
    more_checks: Callable[[], None] = lambda: None,
    check_pass: Optional[Callable[..., Optional[CheckedTally]]] = None,
) -> Prepared:
    """`prologue` of a metric of a 0/1 outcome whose own checks are thresholds that must
    not be negative (``not_negative``, by argument name, in order), then
    ``more_checks``."""

    def check_thresholds():
        for name, value in not_negative.items():
            check_not_negative(name, value)
        more_checks()

    return prologue(
        group_data,
        protected_groups,
        reference_groups,
        group_categories,
        outcome=outcome,
        outcome_type="boolean",
        check_thresholds=check_thresholds,
        label=label,
        sample_weight=sample_weight,
        check_pass=check_pass,
    )


def _tally_in_check_pass(
    columns: List[pd.Series],
    rows: int,
    outcome: pd.Series,
    label: Optional[pd.Series],
    sample_weight: Optional[pd.Series],
) -> bool:
    """Whether the group-check pass can make the tally too: every column is one the
    engine reads, and the outcome, label and weights are plain arrays of the frame's
    length (which the casts leave as they are)."""
    if not columns or not all(engine_ready(column.dtype) for column in columns):
        return False
    return all(
        series is None
        or (isinstance(series, pd.Series) and is_stored(series) and len(series) == rows)
        for series in (outcome, label, sample_weight)
    )

