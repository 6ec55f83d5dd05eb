"""Examples the property tests of the custom metric and of the segmented adverse impact
ratio found, kept as plain cases."""
import warnings

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import custom_vuzozodov_metric, segmented_adverse_impact_ratio

GROUPS = pd.DataFrame({"Female": [1.0, 0, 0.5, 1], "Male": [0.0, 1, 0.5, 0]})
PAIRS = (["Female"], ["Male"], ["Gender"])


def weighted_mean(outcome, sample_weight):
    outcome = np.asarray(outcome, dtype=np.float64)
    weight = pd.Series(sample_weight).to_numpy(dtype=np.float64, na_value=np.nan)
    return np.nansum(outcome * weight) / np.nansum(weight)


def share_of_ones(outcome):
    return float(np.mean(np.asarray(outcome, dtype=np.float64) == 1))


def test_columns_of_the_other_byte_order_reach_the_metric_in_native_order():
    # pandas cannot cut a big-endian column by a mask: the metric gets the same values.
    groups = pd.DataFrame({"Female": [1.0, 0, 0, 1], "Male": [0.0, 1, 1, 0]})
    outcome = pd.Series([1.0, 0, 1, 1])
    native = custom_vuzozodov_metric(groups, *PAIRS, outcome, share_of_ones).summary_table
    swapped = custom_vuzozodov_metric(
        groups.astype(">f8"), *PAIRS, outcome.astype(">f8"), share_of_ones
    ).summary_table
    pd.testing.assert_frame_equal(swapped, native)
    assert list(native["SHARE OF ONES"]) == [1.0, 0.5]


def _column(values, dtype):
    if dtype == "Sparse":
        return pd.Series(pd.arrays.SparseArray(np.asarray(values, dtype=np.float64)))
    if dtype in ("Float64", "double[pyarrow]"):
        return pd.Series(pd.array(list(values), dtype=dtype))
    return pd.Series(np.asarray(values).astype(dtype))


# Pairs of membership and weight types that pandas cannot multiply with each other.
@pytest.mark.parametrize("membership, weight", [
    ("double[pyarrow]", "Sparse"), ("double[pyarrow]", ">f8"), ("double[pyarrow]", "float16"),
    ("float16", "double[pyarrow]"), ("Float64", "Sparse"), ("Float64", "double[pyarrow]"),
])
def test_memberships_and_weights_of_any_two_types_are_multiplied(membership, weight):
    groups = pd.DataFrame({g: _column(GROUPS[g], membership) for g in GROUPS})
    weights = _column([2.0, 1.0, 4.0, 0.0], weight)
    outcome = pd.Series([3.0, 1.0, 5.0, 7.0])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        table = custom_vuzozodov_metric(groups, *PAIRS, outcome, weighted_mean, sample_weight=weights).summary_table
    # Female: weights 2, 0, 2, 0 -> (6 + 10) / 4; Male: 0, 1, 2, 0 -> (1 + 10) / 3.
    np.testing.assert_allclose(table["WEIGHTED MEAN"], [4.0, 11 / 3], rtol=1e-12)
    np.testing.assert_allclose(table["Total"], [4.0, 3.0])


def test_stratified_tests_on_infinite_totals_meeting_zero_cells_do_not_warn():
    # The protected group's favourable total is infinite and its reference group has no
    # unfavourable row: the stratified table's products meet infinity times 0.
    groups = pd.DataFrame({"Black": [1.0, 0, 1, 0], "White": [0.0, 1, 0, 1]})
    weights = pd.Series([np.inf, 1.0, 1.0, 2.0])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        table = segmented_adverse_impact_ratio(
            groups, ["Black"], ["White"], ["Race"], pd.Series([1, 1, 1, 1]), 0.8, 0.1, 0.05,
            sample_weight=weights, segment=pd.Series(["a", "a", "b", "b"]), shift_zeros=False,
        ).summary_table
    assert table.loc[("Black", "a"), "Total"] == np.inf
    assert np.isnan(table.loc[("Black", "CMH Test"), "P-Values"])
