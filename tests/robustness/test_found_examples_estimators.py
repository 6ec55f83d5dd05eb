"""Faults the estimator property tests found, kept as plain examples."""
import numpy as np
import pandas as pd

from nalvo_vuzozodov.demographic_estimation import minority_estimation


def test_minority_front_end_with_columns_in_the_other_byte_order(reference_cache):
    # A repeated id repeats its input row in the merge; pandas' merge cannot repeat rows of
    # a column stored in the other byte order, and the call failed with "Big-endian buffer
    # not supported on little-endian compiler".
    data = pd.DataFrame(
        {
            "id": np.array([5, 5, 2], dtype=">i8"),
            "zip9": ["35004-0001", "35004-0001", "07001-0001"],
            "balance": np.array([1.5, -2.0, 0.25], dtype=">f8"),
        },
        index=[9, 9, 4],
    )
    before = data.copy()
    output = minority_estimation(data, "id", "zip9").output
    pd.testing.assert_frame_equal(data, before)
    # Each row of id 5 meets both estimate rows of id 5. Every person sits in tract
    # 01-001-000100, where 750 of 1000 people are not non-Hispanic White.
    assert output["id"].tolist() == [5, 5, 5, 5, 2]
    assert output["balance"].tolist() == [1.5, 1.5, -2.0, -2.0, 0.25]
    np.testing.assert_allclose(output["Minority Proportion"], 0.75)
    assert output.index.equals(pd.RangeIndex(5))
