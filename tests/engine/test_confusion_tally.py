import math

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import _confusion, _kernels

CELLS = [("tn", 0, 0), ("fp", 0, 1), ("fn", 1, 0), ("tp", 1, 1)]  # (cell, label, prediction)


def pandas_cells(column, weight, prediction, label):
    """The same numbers with whole-column pandas operations."""
    p = column.astype("float64") if weight is None else column.astype("float64") * weight.astype("float64")
    present = p.notna()
    y_true = label.astype("float64")
    y_pred = prediction.astype("float64")
    out = {
        "count": int(present.sum()),
        "total": p.sum(min_count=1),
        "label": (p * y_true).sum(min_count=1),
    }
    for cell, true, pred in CELLS:
        out[cell] = p[present & (y_true == true) & (y_pred == pred)].sum()
    return out


@pytest.mark.parametrize("weighted", [False, True])
def test_cells_equal_pandas(random_groups, weighted):
    frame, weight, outcome, label = random_groups
    frame = pd.concat([frame] * 15, ignore_index=True)  # several blocks of rows
    weight, outcome, label = (pd.concat([s] * 15, ignore_index=True) for s in (weight, outcome, label))
    weight[7] = np.inf  # infinity times a membership of 0 is missing, not 0
    weight = weight if weighted else None
    columns = [frame[name] for name in frame]
    tally = _confusion.confusion_tally(columns, list("xxyyzz"), outcome, label, weight=weight)

    for name, column in zip(frame, columns):
        want = pandas_cells(column, weight, outcome, label)
        got = tally.table.loc[name]
        assert got["count"] == want["count"]
        for key in ["total", "label", "tn", "fp", "fn", "tp"]:
            if np.isnan(want[key]) or np.isinf(want[key]):
                assert got[key] == want[key] or (np.isnan(got[key]) and np.isnan(want[key]))
            else:
                assert got[key] == pytest.approx(want[key], rel=1e-12, abs=1e-12)
    # The tally's own columns agree with the group tally of the rate metrics.
    group = _kernels.group_tally(columns, weight=weight, label=label)
    pd.testing.assert_frame_equal(tally.table[["count", "total", "label"]], group[["count", "total", "label"]],
                                  rtol=1e-12)
    assert tally.bad_prediction == tally.bad_label == [False] * len(columns)


def test_scans_equal_the_separate_scans(random_groups):
    frame, weight, outcome, label = random_groups
    columns = [frame[name] for name in ["A", "B", "C"]]
    columns[2] = columns[2].copy()
    columns[2][3] = np.inf
    weight = weight.copy()
    weight[5] = -1.0
    weight[6] = np.inf
    tally = _confusion.confusion_tally(columns, ["r", "r", "g"], outcome, label, weight=weight)
    partly, negative = _kernels.scan_groups(columns, ["r", "r", "g"])
    assert (tally.partly_missing, tally.any_negative) == (partly, negative)
    assert tally.weight == _kernels.scan_values(weight)
    assert tally.prediction == _kernels.scan_values(outcome)
    assert tally.label == _kernels.scan_values(label)
    assert tally.weight_infinite and tally.member_infinite
    assert _confusion.member_flags(columns, weight) == {
        "not_binary": True, "member_infinite": True, "weight_infinite": True
    }
    binary = [frame["A"], frame["E"], pd.Series([np.nan] * len(frame))]
    assert _confusion.member_flags(binary) == {
        "not_binary": False, "member_infinite": False, "weight_infinite": False
    }


@pytest.mark.parametrize(
    "row_value, member, want",
    [
        # (prediction, label) of one row; its membership in the first column; the flags
        ((2.0, 1.0), 1.0, (True, False)),
        ((0.5, 2.0), 0.0, (True, True)),  # membership 0 is present: the row is looked at
        ((1.0, np.nan), 0.3, (False, True)),
        ((7.0, 7.0), np.nan, (False, False)),  # a missing membership: not looked at
    ],
)
def test_values_other_than_0_or_1_are_flagged_on_present_rows_only(row_value, member, want):
    n = 5000
    prediction = pd.Series(np.ones(n))
    label = pd.Series(np.zeros(n))
    prediction[4321], label[4321] = row_value
    first = pd.Series(np.ones(n))
    first[4321] = member
    second = pd.Series(np.full(n, np.nan))
    tally = _confusion.confusion_tally([first, second], [0, 1], prediction, label)
    assert (tally.bad_prediction, tally.bad_label) == ([want[0], False], [want[1], False])
    # A flagged row adds to no cell.
    assert tally.table.iloc[0][["tn", "fp", "fn", "tp"]].tolist() == [0.0, n - 1, 0.0, 0.0]


def test_prediction_and_label_of_other_types():
    column = pd.Series([1.0, 1.0, 1.0, 1.0, 1.0, 0.5])
    prediction = pd.Series(["1", 1, 0, 1.0, True, 1], dtype=object)
    label = pd.Series([1, 0, 1, 1, 0, 1], dtype="Int8")
    tally = _confusion.confusion_tally([column], [0], prediction, label)
    assert tally.bad_prediction == [True]  # the text "1" is not 1
    prediction[0] = 0
    tally = _confusion.confusion_tally([column], [0], prediction, label)
    assert tally.bad_prediction == [False]
    assert tally.table.iloc[0][["tn", "fp", "fn", "tp"]].tolist() == [0.0, 2.0, 2.0, 1.5]


def test_sums_stay_exact_across_blocks():
    # One huge weight alone in the first block, then many small ones: summed plainly, each
    # block's small sums would round away against the huge one.
    n = 2048 * 200
    weight = np.full(n, 0.3)
    weight[0] = 1e17
    weight[1:2048] = 0.0
    column = pd.Series(weight)
    ones = pd.Series(np.ones(n))
    tally = _confusion.confusion_tally([column], [0], ones, ones)
    exact = math.fsum(weight)
    for key in ["total", "label", "tp"]:
        assert abs(tally.table.iloc[0][key] - exact) <= 16  # one unit in the last place
