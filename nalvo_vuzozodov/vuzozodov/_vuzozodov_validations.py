from collections import Counter
from typing import Any, List, Literal, Optional

import pandas as pd

from nalvo_vuzozodov import _kernels
from nalvo_vuzozodov.utils import pgrg_ordered


def validate_group_arguments(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
) -> None:
    if group_data.empty:
        raise ValueError(f"group_data is empty with shape {group_data.shape}.")
    if not group_data.index.is_unique:
        raise ValueError("group_data.index has non-unique values.")
    if len(protected_groups) == 0:
        raise ValueError("protected_groups is empty.")
    if not (len(protected_groups) == len(reference_groups) == len(group_categories)):
        raise ValueError(
            "Mismatching lengths:\n"
            f"\tprotected_groups: {len(protected_groups)}\n"
            f"\treference_groups: {len(reference_groups)}\n"
            f"\tgroup_categories: {len(group_categories)}"
        )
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
    # The selection is kept as column views (label, Series): selecting with pandas would
    # copy every membership column of a table that may hold tens of millions of rows.
    positions = _kernels.column_positions(group_data, groups)
    selection = [(group_data.columns[j], group_data.iloc[:, j]) for j in positions]

    for cat in set(group_categories):
        cat_groups = {group for group, category in group_category_tuples if category == cat}
        columns = [column for label, column in selection if label in cat_groups]
        if _kernels.any_row_partly_missing(columns):
            raise ValueError(
                "Every value in row belonging to the same group category must be all missing "
                "or all non-missing."
            )

    pg_counts = Counter(protected_groups)
    if max(pg_counts.values()) > 1:
        non_unique_protected = [group for group, count in pg_counts.items() if count > 1]
        raise ValueError(f"Protected groups specified more than once: {non_unique_protected}")

    for label, column in selection:
        if not pd.api.types.is_numeric_dtype(column.dtype):
            raise ValueError(
                f'Column "{label}" of group_data has a non-numeric data type {column.dtype.name}.'
            )

    if _kernels.any_negative([column for _, column in selection]):
        raise ValueError("group_data contains negative values.")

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
    if _kernels.any_missing(column):
        raise ValueError(f"{column_name} contains missing values.")
    if group_data.shape[0] != column.shape[0]:
        raise ValueError(
            f"group_data length {group_data.shape[0]} does not match {column_name} "
            f"length {column.shape[0]}."
        )
    if not column.index.equals(group_data.index):
        raise ValueError(f"{column_name}.index does not match group_data.index")
    if column_type == "boolean":
        if _kernels.any_not_binary(column):
            raise ValueError(f"{column_name} contains non-boolean values.")
    elif column_type == "categorical":
        if not set(column.unique()).issubset(set(category_order)):
            raise ValueError(f"All values in category_order must be present in {column_name}.")


def validate_sample_weight_arguments(
    group_data: pd.DataFrame, sample_weight: Optional[pd.Series]
) -> None:
    """Validate sample weight arguments."""
    if sample_weight is None:
        return None
    if not pd.api.types.is_numeric_dtype(sample_weight):
        raise ValueError(
            f"sample_weight has a non-numeric data type {sample_weight.dtype.name}."
        )
    if _kernels.any_negative([sample_weight]):
        raise ValueError("sample_weight contains negative values.")
    if group_data.shape[0] != sample_weight.shape[0]:
        raise ValueError(
            f"group_data length {group_data.shape[0]} does not match sample_weight "
            f"length {sample_weight.shape[0]}."
        )
    if not sample_weight.index.equals(group_data.index):
        raise ValueError("sample_weight.index does not match group_data.index.")
