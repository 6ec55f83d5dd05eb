import math

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov._engine_api.columns import scan_groups, scan_values
from nalvo_vuzozodov._engine_api.confusion import confusion_tally, member_flags
from nalvo_vuzozodov._engine_api.tally import group_tally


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
    # Several blocks of rows, the last one not a multiple of the vector width.
    frame = pd.concat([frame] * 15, ignore_index=True).iloc[:-3]
    weight, outcome, label = (pd.concat([s] * 15, ignore_index=True).iloc[:-3] for s in (weight, outcome, label))
    weight[7] = np.inf  # infinity times a membership of 0 is missing, not 0
    weight = weight if weighted else None
    columns = [frame[name] for name in frame]
    tally = confusion_tally(columns, list("xxyyzz"), outcome, label, weight=weight)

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
    group = group_tally(columns, weight=weight, label=label)
    pd.testing.assert_frame_equal(tally.table[["count", "total", "label"]], group[["count", "total", "label"]],
                                  rtol=1e-12)
    assert tally.bad_prediction == tally.bad_label == [False] * len(columns)


@pytest.mark.parametrize("row", [3, 2050, 4999, 5002])  # in a vector of four rows, or in the tail
@pytest.mark.parametrize("problem", ["partly_missing", "negative", "infinite", "weight"])
def test_scans_equal_the_separate_scans(problem, row):
    rng = np.random.default_rng(4)
    n = 5003
    frame = pd.DataFrame({"a": rng.random(n), "b": rng.random(n), "c": rng.integers(0, 2, n).astype(float)})
    frame.loc[[0, 4000], ["a", "b"]] = np.nan
    weight = pd.Series(rng.random(n))
    if problem == "partly_missing":
        frame.loc[row, "b"] = np.nan
    elif problem == "negative":
        frame.loc[row, "c"] = -0.5
    elif problem == "infinite":
        frame.loc[row, "a"] = np.inf
    else:
        weight[row] = np.inf
    columns = [frame[c] for c in frame]
    outcome = pd.Series(rng.integers(0, 2, n))
    label = pd.Series(rng.integers(0, 2, n).astype(bool))
    tally = confusion_tally(columns, ["r", "r", "g"], outcome, label, weight=weight)
    partly, negative = scan_groups(columns, ["r", "r", "g"])
    assert (tally.partly_missing, tally.any_negative) == (partly, negative)
    assert tally.partly_missing == [problem == "partly_missing", False]
    assert tally.any_negative == (problem == "negative")
    assert (tally.member_infinite, tally.weight_infinite) == (problem == "infinite", problem == "weight")
    assert tally.weight == scan_values(weight)
    assert tally.prediction == scan_values(outcome)
    assert tally.label == scan_values(label)
    assert member_flags(columns, weight) == {
        "not_binary": True, "member_infinite": problem == "infinite", "weight_infinite": problem == "weight"
    }
    binary = [frame["c"], pd.Series(np.full(n, np.nan))]
    assert member_flags(binary)["not_binary"] == (problem == "negative")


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
@pytest.mark.parametrize("row", [4321, 5000])  # in a vector of four rows, or in the tail
def test_values_other_than_0_or_1_are_flagged_on_present_rows_only(row_value, member, want, row):
    n = 5001
    prediction = pd.Series(np.ones(n))
    label = pd.Series(np.zeros(n))
    prediction[row], label[row] = row_value
    first = pd.Series(np.ones(n))
    first[row] = member
    second = pd.Series(np.full(n, np.nan))
    tally = confusion_tally([first, second], [0, 1], prediction, label)
    assert (tally.bad_prediction, tally.bad_label) == ([want[0], False], [want[1], False])
    # A flagged row adds to no cell.
    assert tally.table.iloc[0][["tn", "fp", "fn", "tp"]].tolist() == [0.0, n - 1, 0.0, 0.0]


def test_prediction_and_label_of_other_types():
    column = pd.Series([1.0, 1.0, 1.0, 1.0, 1.0, 0.5])
    prediction = pd.Series(["1", 1, 0, 1.0, True, 1], dtype=object)
    label = pd.Series([1, 0, 1, 1, 0, 1], dtype="Int8")
    tally = confusion_tally([column], [0], prediction, label)
    assert tally.bad_prediction == [True]  # the text "1" is not 1
    prediction[0] = 0
    tally = confusion_tally([column], [0], prediction, label)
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
    tally = confusion_tally([column], [0], ones, ones)
    exact = math.fsum(weight)
    for key in ["total", "label", "tp"]:
        assert abs(tally.table.iloc[0][key] - exact) <= 16  # one unit in the last place
