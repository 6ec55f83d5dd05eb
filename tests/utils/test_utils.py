import pandas as pd
import pytest

from nalvo_vuzozodov import pgrg_ordered
from nalvo_vuzozodov.utils import compare_pandas_objects

RE, G = "Race/Ethnicity", "Gender"


@pytest.mark.parametrize(
    "protected, reference, categories, expected",
    [
        (
            ["Black", "Hispanic", "Female", "Asian"],
            ["White", "White", "Male", "White"],
            None,
            ["Black", "Hispanic", "Asian", "White", "Female", "Male"],
        ),
        (
            ["Black", "Hispanic", "Female", "Asian"],
            ["White", "White", "Male", "White"],
            [RE, RE, G, RE],
            [["Black", RE], ["Hispanic", RE], ["Asian", RE], ["White", RE], ["Female", G], ["Male", G]],
        ),
        (["Female", "Black"], ["Male", "White"], None, ["Female", "Male", "Black", "White"]),
        (["Black", "Female"], ["White", "White"], [RE, G], [["Black", RE], ["Female", G], ["White", RE]]),
        (["Black", "Black"], ["White", "White"], None, ["Black", "Black", "White"]),
        (["Black", "Black"], ["White", "Asian"], None, ["Black", "White", "Black", "Asian"]),
        (["A", "B"], ["B", "C"], None, ["A", "B", "B", "C"]),
        (["A"], ["B"], ["c"], [["A", "c"], ["B", "c"]]),
    ],
)
def test_pgrg_ordered_orderings(protected, reference, categories, expected):
    assert pgrg_ordered(protected, reference, categories) == expected


@pytest.mark.parametrize(
    "args, message",
    [
        ((None, ["W"]), "`protected_groups` cannot be empty."),
        (([], []), "`protected_groups` cannot be empty."),
        ((["B"], []), "`reference_groups` cannot be empty."),
        ((["B", "A"], ["W"], ["c"]), "`protected_groups` and `reference_groups` must have the same length."),
        ((["B"], ["W"], []), "`protected_groups` and `group_categories` must have the same length."),
        ((["B", "A"], ["W", "W"], ["c"]), "`protected_groups` and `group_categories` must have the same length."),
    ],
)
def test_pgrg_ordered_errors(args, message):
    with pytest.raises(ValueError) as error:
        pgrg_ordered(*args)
    assert str(error.value) == message


def test_pgrg_ordered_leaves_inputs_alone():
    protected, reference = ["B", "H"], ["W", "W"]
    pgrg_ordered(protected, reference, ["c", "c"])
    assert protected == ["B", "H"] and reference == ["W", "W"]


@pytest.mark.parametrize(
    "left, right, expected",
    [
        (pd.DataFrame(), pd.DataFrame(), True),
        (pd.DataFrame({"a": [1]}), None, False),
        (None, pd.DataFrame({"a": [1]}), False),
        (pd.DataFrame({"a": [1]}), pd.DataFrame({"a": [1.0]}), False),
        (pd.DataFrame({"a": [1.0, None]}), pd.DataFrame({"a": [1.0, None]}), True),
        (pd.Series([1]), pd.DataFrame({"a": [1]}), False),
        (1, 1.0, True),
    ],
)
def test_compare_pandas_objects(left, right, expected):
    assert compare_pandas_objects(left, right) == expected
