from collections import Counter
from typing import Any, List, Literal, Optional, Tuple

import pandas as pd

from nalvo_vuzozodov._engine_api.columns import (
    column_positions,
    index_is_unique,
    indexes_equal,
    scan_groups,
    scan_values,
)

from nalvo_vuzozodov.utils import pgrg_ordered


def validate_group_arguments(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
) -> None:
    selection, categories = select_group_columns(
        group_data, protected_groups, reference_groups, group_categories
    )
    # One pass over the selected columns answers both value rules; they are raised in
    # their places by check_selected_groups.
    partly_missing, any_negative = scan_groups(
        [column for _, column in selection], categories
    )
    check_selected_groups(selection, partly_missing, any_negative, protected_groups)


def select_group_columns(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
) -> Tuple[List[Tuple[Any, pd.Series]], List[str]]:
    """The group checks that need no pass over the values, then the group columns:
    (label, column view) pairs in `pgrg_ordered` order, and the category of each."""
    check_not_empty(group_data)
    check_unique_index(group_data)
    check_protected_given(protected_groups)
    check_list_lengths(protected_groups, reference_groups, group_categories)
    rg_cat_counts = Counter(rg for rg, _ in set(zip(reference_groups, group_categories)))
    if max(rg_cat_counts.values()) > 1:
        rgs_multiple_categories = [rg for rg, count in rg_cat_counts.items() if count > 1]
        raise ValueError(
            f"Reference groups specified more than once: {rgs_multiple_categories}."
            "If this is intentional, create a duplicate column with a different name for any "
            "reused reference group."
        )
    group_category_tuples = pgrg_ordered(
        protected_groups=protected_groups,
        reference_groups=reference_groups,
        group_categories=group_categories,
    )
    groups = [group for group, _ in group_category_tuples]
    # The selection is kept as column views: selecting with pandas would copy every group
    # column of a table that may hold tens of millions of rows. Each selected column
    # carries the category of the pair that selected it.
    column_positions(group_data, groups)  # every group must name a column
    selection, categories = [], []
    for group, category in group_category_tuples:
        for j in column_positions(group_data, [group]):
            selection.append((group_data.columns[j], group_data.iloc[:, j]))
            categories.append(category)
    return selection, categories


def check_selected_groups(
    selection: List[Tuple[Any, pd.Series]],
    partly_missing: List[bool],
    any_negative: Optional[bool],
    protected_groups: List[str],
) -> None:
    """The remaining group checks, in their order, given the scan of the selected columns."""
    check_partly_missing(partly_missing)

    pg_counts = Counter(protected_groups)
    if max(pg_counts.values()) > 1:
        non_unique_protected = [group for group, count in pg_counts.items() if count > 1]
        raise ValueError(f"Protected groups specified more than once: {non_unique_protected}")

    check_numeric_groups(selection)
    check_no_negative_groups(any_negative)

    column_counts = Counter(label for label, _ in selection)
    if max(column_counts.values()) > 1:
        duplicated_columns = [column for column, count in column_counts.items() if count > 1]
        raise ValueError(
            f"Duplicated demographic columns found in `group_data` argument: {duplicated_columns}"
        )


def validate_column_arguments(
    group_data: pd.DataFrame,
    column: pd.Series,
    column_name: Literal["outcome", "label", "prediction", "segment"],
    column_type: Literal["boolean", "categorical", "continuous"],
    category_order: Optional[List[Any]] = None,
) -> None:
    check_column_values(group_data, column, column_name, column_type, category_order)


def check_column_values(
    group_data: pd.DataFrame,
    column: pd.Series,
    column_name: str,
    column_type: str,
    category_order: Optional[List[Any]] = None,
    scan: Optional[dict] = None,
) -> None:
    """The column checks, in their order; ``scan`` is the column's ``scan_values`` when a
    pass over the rows has already made it."""
    # One pass answers the missing-value rule and the boolean value rule.
    if scan is None:
        scan = scan_values(column)
    check_no_missing(scan["any_missing"], column_name)
    check_same_length(group_data, column, column_name)
    check_same_index(group_data, column, column_name)
    if column_type == "boolean":
        check_binary(scan["any_not_binary"], column_name)
    elif column_type == "categorical":
        check_in_categories(column.unique(), category_order, column_name)


def validate_sample_weight_arguments(
    group_data: pd.DataFrame, sample_weight: Optional[pd.Series]
) -> None:
    """Validate sample weight arguments."""
    check_sample_weight_values(group_data, sample_weight)


def check_sample_weight_values(
    group_data: pd.DataFrame, sample_weight: Optional[pd.Series], scan: Optional[dict] = None
) -> None:
    """The weight checks, in their order; ``scan`` as for ``check_column_values``."""
    if sample_weight is None:
        return None
    check_numeric_weights(sample_weight)
    negative = (scan if scan is not None else scan_values(sample_weight))["any_negative"]
    if negative is None:
        negative = bool(sample_weight.lt(0.0).any())
    if negative:
        raise ValueError("sample_weight contains negative values.")
    check_same_length(group_data, sample_weight, "sample_weight")
    check_same_index(group_data, sample_weight, "sample_weight", end=".")


# The single checks, shared by the validators above and the group tests, each with its
# one message.


def check_not_empty(group_data: pd.DataFrame) -> None:
    if group_data.empty:
        raise ValueError(f"group_data is empty with shape {group_data.shape}.")


def check_unique_index(group_data: pd.DataFrame) -> None:
    if not index_is_unique(group_data.index):
        raise ValueError("group_data.index has non-unique values.")


def check_protected_given(protected_groups: List[str]) -> None:
    if len(protected_groups) == 0:
        raise ValueError("protected_groups is empty.")


def check_list_lengths(
    protected_groups: List[str], reference_groups: List[str], group_categories: List[str]
) -> None:
    if not (len(protected_groups) == len(reference_groups) == len(group_categories)):
        raise ValueError(
            "Mismatching lengths:\n"
            f"\tprotected_groups: {len(protected_groups)}\n"
            f"\treference_groups: {len(reference_groups)}\n"
            f"\tgroup_categories: {len(group_categories)}"
        )


def check_partly_missing(partly_missing: List[bool]) -> None:
    if any(partly_missing):
        raise ValueError(
            "Every value in row belonging to the same group category must be all missing "
            "or all non-missing."
        )


def real_numeric(dtype) -> bool:
    """A numeric type whose values are real numbers. Complex types count as numeric to
    pandas, but no computation here can use them (their imaginary parts would be
    dropped): they get the non-numeric messages."""
    return pd.api.types.is_numeric_dtype(dtype) and not pd.api.types.is_complex_dtype(dtype)


def check_numeric_groups(selection: List[Tuple[Any, pd.Series]]) -> None:
    for label, column in selection:
        if not real_numeric(column.dtype):
            raise ValueError(
                f'Column "{label}" of group_data has a non-numeric data type {column.dtype.name}.'
            )


def check_numeric_weights(sample_weight: pd.Series) -> None:
    if not real_numeric(sample_weight.dtype):
        raise ValueError(
            f"sample_weight has a non-numeric data type {sample_weight.dtype.name}."
        )


def check_no_negative_groups(any_negative: Optional[bool]) -> None:
    if any_negative:
        raise ValueError("group_data contains negative values.")


def check_no_missing(any_missing: bool, column_name: str) -> None:
    if any_missing:
        raise ValueError(f"{column_name} contains missing values.")


def check_binary(any_not_binary: bool, column_name: str) -> None:
    if any_not_binary:
        raise ValueError(f"{column_name} contains non-boolean values.")


def check_in_categories(values, category_order: List[Any], column_name: str) -> None:
    """``values``: the distinct values of the column."""
    if not set(values).issubset(set(category_order)):
        raise ValueError(f"All values in category_order must be present in {column_name}.")


def check_same_length(group_data: pd.DataFrame, column: pd.Series, column_name: str) -> None:
    if group_data.shape[0] != column.shape[0]:
        raise ValueError(
            f"group_data length {group_data.shape[0]} does not match {column_name} "
            f"length {column.shape[0]}."
        )


def check_same_index(
    group_data: pd.DataFrame, column: pd.Series, column_name: str, end: str = ""
) -> None:
    if not indexes_equal(column.index, group_data.index):
        raise ValueError(f"{column_name}.index does not match group_data.index{end}")
