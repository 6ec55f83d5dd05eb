"""The rate metrics check their arguments in the pass that also tallies the groups when
the outcome, label and weights are plain arrays, and in separate passes otherwise (for
example with a nullable outcome). Both must report the same first problem."""
import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import adverse_impact_ratio


def arguments():
    frame = pd.DataFrame(
        {
            "B": [1.0, 0.0, 1.0, 0.0, 1.0, 0.0],
            "W": [0.0, 1.0, 0.0, 1.0, 0.0, 1.0],
            "F": [1.0, 1.0, 0.0, 0.0, 1.0, 0.0],
            "M": [0.0, 0.0, 1.0, 1.0, 0.0, 1.0],
        }
    )
    return dict(
        group_data=frame,
        protected_groups=["B", "F"],
        reference_groups=["W", "M"],
        group_categories=["R", "G"],
        outcome=pd.Series([1, 0, 1, 1, 0, 1]),
        air_threshold=0.8,
        percent_difference_threshold=0.1,
    )


def bad(change):
    args = arguments()
    change(args)
    return args


CASES = [
    bad(lambda a: a["group_data"].loc.__setitem__((2, "B"), np.nan)),
    bad(lambda a: a["group_data"].loc.__setitem__((2, "W"), -1.0)),
    bad(lambda a: a.__setitem__("outcome", pd.Series([1, 0, 2, 1, 0, 1]))),
    bad(lambda a: a.__setitem__("outcome", pd.Series([1, 0, 1, 1, 0]))),
    bad(lambda a: a.__setitem__("outcome", pd.Series([1, 0, 1, 1, 0, 1], index=range(1, 7)))),
    bad(lambda a: a.__setitem__("sample_weight", pd.Series([1.0, -1.0, 1.0, 1.0, 1.0, 1.0]))),
    bad(lambda a: a.__setitem__("sample_weight", pd.Series([1.0] * 5))),
    bad(lambda a: a.__setitem__("label", pd.Series([1.0, np.nan, 1.0, 1.0, 0.0, 1.0]))),
    bad(lambda a: a.__setitem__("label", pd.Series([1.0, 0.5, 1.0, 1.0, 0.0, 1.0]))),
    bad(lambda a: (a["group_data"].loc.__setitem__((2, "B"), np.nan), a.__setitem__("outcome", pd.Series([1, 0, 2, 1, 0, 1])))),
]


def error_of(args):
    with pytest.raises(ValueError) as error:
        adverse_impact_ratio(**args)
    return str(error.value)


@pytest.mark.parametrize("args", CASES)
def test_same_first_error_on_both_paths(args):
    in_one_pass = error_of(args)
    separate = dict(args, outcome=args["outcome"].astype("Int64"))
    if "sample_weight" in args:
        separate["sample_weight"] = args["sample_weight"].astype("Float64")
    assert error_of(separate) == in_one_pass


def test_same_result_on_both_paths():
    args = arguments()
    args["sample_weight"] = pd.Series([1.0, 2.0, 0.5, 1.0, 3.0, 1.0])
    args["label"] = pd.Series([1, 1, 0, 1, 0, 1])
    plain = adverse_impact_ratio(**args)
    nullable = adverse_impact_ratio(**dict(args, outcome=args["outcome"].astype("Int64"), label=args["label"].astype("boolean")))
    assert plain == nullable
