import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov.vuzozodov._vuzozodov_validations import (
    validate_column_arguments,
    validate_group_arguments,
    validate_sample_weight_arguments,
)


def groups(**columns):
    base = {"B": [1.0, 0.0, 1.0], "H": [0.0, 1.0, 0.0], "W": [0.0, 0.0, 0.0], "F": [1.0, 0.0, 0.0], "M": [0.0, 1.0, 1.0]}
    base.update(columns)
    return pd.DataFrame(base)


GOOD = (["B", "H", "F"], ["W", "W", "M"], ["R", "R", "G"])


def group_error(frame, protected=GOOD[0], reference=GOOD[1], categories=GOOD[2]):
    with pytest.raises(ValueError) as error:
        validate_group_arguments(frame, protected, reference, categories)
    return str(error.value)


def test_valid_groups_pass():
    assert validate_group_arguments(groups(), *GOOD) is None
    # A text or negative column that no group names is never examined.
    assert validate_group_arguments(groups(X=["a", "b", "c"], Y=[-1, -2, -3]), *GOOD) is None
    # A row missing in every column of one category passes.
    assert validate_group_arguments(groups(F=[np.nan, 0, 0], M=[np.nan, 1, 1]), *GOOD) is None
    assert validate_group_arguments(groups(B=[0, 1, 2], H=pd.array([1, 0, None], dtype="Int64"),
                                           W=[True, False, False]).assign(H=[1, 0, 0]), *GOOD) is None


@pytest.mark.parametrize(
    "frame, lists, message",
    [
        (pd.DataFrame(index=range(5)), GOOD, "group_data is empty with shape (5, 0)."),
        (pd.DataFrame(index=[0, 0], columns=[]), ([], [], []), "group_data is empty with shape (2, 0)."),
        (groups().set_axis([0, 0, 1]), GOOD, "group_data.index has non-unique values."),
        (groups(), ([], [], []), "protected_groups is empty."),
        (groups(), (["B", "H"], ["W", "W"], ["R"]),
         "Mismatching lengths:\n\tprotected_groups: 2\n\treference_groups: 2\n\tgroup_categories: 1"),
        (groups(), (["B", "F"], ["W", "W"], ["R", "G"]),
         "Reference groups specified more than once: ['W'].If this is intentional, create a duplicate "
         "column with a different name for any reused reference group."),
        (groups(B=[1, np.nan, 1]), GOOD,
         "Every value in row belonging to the same group category must be all missing or all non-missing."),
        (groups(B=[1, np.nan, 1]), (["B", "B"], ["W", "W"], ["R", "R"]),
         "Every value in row belonging to the same group category must be all missing or all non-missing."),
        (groups(), (["B", "B"], ["W", "W"], ["R", "R"]), "Protected groups specified more than once: ['B']"),
        (groups(B=["a", "b", "c"]), GOOD, 'Column "B" of group_data has a non-numeric data type object.'),
        (groups(B=pd.Categorical([1, 0, 1])), GOOD,
         'Column "B" of group_data has a non-numeric data type category.'),
        (groups(H=[0, -0.5, 0]), GOOD, "group_data contains negative values."),
        (groups(), (["B", "H"], ["H", "W"], ["R", "R"]),
         "Duplicated demographic columns found in `group_data` argument: ['H']"),
        (pd.concat([groups(), groups()[["B"]]], axis=1), GOOD,
         "Duplicated demographic columns found in `group_data` argument: ['B']"),
    ],
)
def test_group_rules(frame, lists, message):
    assert group_error(frame, *lists) == message


def test_missing_group_column_is_a_key_error():
    with pytest.raises(KeyError):
        validate_group_arguments(groups(), ["Z"], ["W"], ["R"])


def column_error(column, column_type="boolean", category_order=None, frame=None):
    with pytest.raises(ValueError) as error:
        validate_column_arguments(groups() if frame is None else frame, column, "outcome", column_type, category_order)
    return str(error.value)


@pytest.mark.parametrize(
    "column, column_type, order",
    [
        (pd.Series([0.0, 1.0, 1.0]), "boolean", None),
        (pd.Series([True, False, True]), "boolean", None),
        (pd.Series([1, 0, 1], dtype=object), "boolean", None),
        (pd.Series([1, 0, 1], dtype="Int64"), "boolean", None),
        (pd.Series([3.5, -2, 1e9]), "continuous", None),
        (pd.Series(["a", "b", "a"]), "categorical", ["a", "b", "c"]),
        (pd.Series([1, 2, 1]), "categorical", [1.0, 2.0]),
        (pd.Series([7, 8, 9]), "other", None),
    ],
)
def test_valid_columns_pass(column, column_type, order):
    assert validate_column_arguments(groups(), column, "label", column_type, order) is None


@pytest.mark.parametrize(
    "column, column_type, order, message",
    [
        (pd.Series([1.0, np.nan]), "continuous", None, "outcome contains missing values."),
        (pd.Series([1, None, 0], dtype="Int64"), "boolean", None, "outcome contains missing values."),
        (pd.Series(["a", None, "b"]), "categorical", ["a"], "outcome contains missing values."),
        (pd.Series([1.0, 0.0]), "boolean", None, "group_data length 3 does not match outcome length 2."),
        (pd.Series([1.0, 0.0, 1.0], index=[2, 1, 0]), "boolean", None, "outcome.index does not match group_data.index"),
        (pd.Series([1.0, 2.0, 0.0]), "boolean", None, "outcome contains non-boolean values."),
        (pd.Series([1.0, 0.5, 0.0]), "boolean", None, "outcome contains non-boolean values."),
        (pd.Series(["1", "0", "1"]), "boolean", None, "outcome contains non-boolean values."),
        (pd.Series(["1", "0", "1"]), "categorical", [1, 0], "All values in category_order must be present in outcome."),
    ],
)
def test_column_rules(column, column_type, order, message):
    assert column_error(column, column_type, order) == message


def test_categorical_without_order_is_a_type_error():
    with pytest.raises(TypeError):
        validate_column_arguments(groups(), pd.Series([1, 2, 3]), "segment", "categorical")


@pytest.mark.parametrize(
    "weight, message",
    [
        (None, None),
        (pd.Series([0.0, np.nan, np.inf]), None),
        (pd.Series([True, False, True]), None),
        (pd.Series(["1", "2", "3"]), "sample_weight has a non-numeric data type object."),
        (pd.Series([1.0, -0.5, 1.0]), "sample_weight contains negative values."),
        (pd.Series([1.0, 1.0]), "group_data length 3 does not match sample_weight length 2."),
        (pd.Series([1.0, 1.0, 1.0], index=[1, 2, 3]), "sample_weight.index does not match group_data.index."),
    ],
)
def test_sample_weight_rules(weight, message):
    if message is None:
        assert validate_sample_weight_arguments(groups(), weight) is None
    else:
        with pytest.raises(ValueError) as error:
            validate_sample_weight_arguments(groups(), weight)
        assert str(error.value) == message
