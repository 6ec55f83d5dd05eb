"""The per-group table layout: rows in `pgrg_ordered` order, the pair look-ups, and the
one-step index of the many-slice tables."""
import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov.utils._group_table import GroupLayout, multi_index


def test_layout_rows_pairs_and_frame():
    layout = GroupLayout(["Black", "Female", "Asian"], ["White", "Male", "White"], ["R", "G", "R"])
    assert layout.groups == ["Black", "Asian", "White", "Female", "Male"]
    values = np.array([1.0, 2.0, 3.0, 4.0, 5.0])
    protected, reference = layout.pair(values)
    assert protected.tolist() == [1.0, 4.0, 2.0] and reference.tolist() == [3.0, 5.0, 3.0]
    assert np.isnan(layout.on_protected([7.0, 8.0, 9.0])).tolist() == [False, False, True, False, True]
    text = layout.practically_significant(np.array([True, False, True]), np.array([1, 2, np.nan, 4, np.nan]))
    assert text.tolist() == ["Yes", "Yes", "", "No", ""]
    table = layout.frame({"Value": values}, ["Reference Group", "Group Category", "Value"])
    expected = pd.DataFrame(
        {
            "Reference Group": ["White", "White", "", "Male", ""],
            "Group Category": ["R", "R", "R", "G", "G"],
            "Value": values,
        },
        index=pd.Index(layout.groups, name="Group"),
    )
    pd.testing.assert_frame_equal(table, expected)


@pytest.mark.parametrize(
    "keys",
    [
        ["south", "north", "east"],  # sortable: the level is sorted
        ["é", "e", "Z", "a", "ä", "", "CMH", "cmh"] + [f"s{k}" for k in range(300, 100, -7)],
        [30, 10, 20],  # numbers beside the text of the test rows: not sortable, kept in order
        [2.5, -1.0],
        [pd.Timestamp("2024-05-01"), pd.Timestamp("2023-01-01")],
        [True, "x"],
        ["b", "b"],  # a label repeated in the list
    ],
)
def test_multi_index_is_the_index_of_the_full_arrays(keys):
    groups = ["P", "Q", "R"]
    labels = list(keys) + ["CMH Test", "Breslow-Day Test"]
    # Group-major rows of every key, then two test rows for "P" and "Q".
    group_rows = np.concatenate([np.repeat(np.arange(3), len(keys)), [0, 0, 1, 1]])
    label_rows = np.concatenate([np.tile(np.arange(len(keys)), 3), [len(keys), len(keys) + 1] * 2])
    got = multi_index([groups, labels], [group_rows, label_rows], ["Group", "Segment"])
    want = pd.MultiIndex.from_arrays(
        [[groups[r] for r in group_rows], [labels[r] for r in label_rows]], names=["Group", "Segment"]
    )
    assert got.equals(want) and got.names == want.names
    for got_level, want_level in zip(got.levels, want.levels):
        pd.testing.assert_index_equal(got_level, want_level, exact=True)
    for got_codes, want_codes in zip(got.codes, want.codes):
        np.testing.assert_array_equal(got_codes, want_codes)
