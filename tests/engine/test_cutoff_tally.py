"""The tally of every cut-off in one pass against the plain tally of each cut-off's
outcome, and against pandas."""
import math

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov._engine_api.columns import scan_groups
from nalvo_vuzozodov._engine_api.quantiles import cutoff_tally
from nalvo_vuzozodov._engine_api.tally import group_tally



def frame_and_scores(n, seed=12):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(
        {
            "a": rng.random(n),
            "b": rng.integers(0, 2, n).astype(float),
            "c": pd.array(rng.integers(0, 2, n), dtype="Int64"),
            "d": rng.integers(0, 2, n).astype(bool),
        }
    )
    frame.loc[rng.random(n) < 0.05, "a"] = np.nan
    frame.loc[rng.random(n) < 0.05, "c"] = pd.NA
    scores = pd.Series(rng.integers(0, 40, n) / 4.0)  # many ties, some at the cut-offs
    weight = pd.Series(rng.random(n) * 2)
    weight[rng.random(n) < 0.03] = np.nan
    weight[rng.random(n) < 0.03] = 0.0
    label = pd.Series(rng.integers(0, 2, n))
    return frame, scores, weight, label


@pytest.mark.parametrize("higher", [False, True])
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("cutoffs", [[2.5], [7.0, 2.5, 9.75, 2.5], list(np.arange(0, 10, 0.25))])
def test_every_cutoff_equals_its_own_tally(higher, weighted, cutoffs):
    frame, scores, weight, label = frame_and_scores(6000)
    weight = weight if weighted else None
    columns = [frame[c] for c in frame]
    got = cutoff_tally(columns, scores, cutoffs, higher, weight=weight, label=label)
    stacked = got.stacked()
    for k, cutoff in enumerate(cutoffs):
        outcome = scores >= cutoff if higher else scores <= cutoff
        want = group_tally(columns, weight=weight, outcome=outcome, label=label)
        block = stacked.iloc[k * len(columns): (k + 1) * len(columns)].set_axis(want.index)
        assert list(block["count"]) == list(want["count"])
        for column in ["total", "favorable", "label"]:
            np.testing.assert_allclose(block[column], want[column], rtol=1e-13, equal_nan=True)


def test_pandas_reference_with_infinite_and_missing_values():
    # An infinite weighted membership counts in the favourable sum where the outcome is 1
    # and is no term where it is 0 (infinity times 0); a missing one is no term at all;
    # a missing cut-off favours no row.
    members = pd.DataFrame({"a": [1.0, 1.0, 0.0, np.nan, 1.0], "b": [0.0, 1.0, 1.0, 1.0, np.nan]})
    weight = pd.Series([np.inf, 1.0, 2.0, 1.0, 1.0])
    scores = pd.Series([1.0, 2.0, 3.0, 4.0, 5.0])
    for cutoffs in ([0.5, 1.0, 3.0, np.nan], [np.nan]):
        got = cutoff_tally([members["a"], members["b"]], scores, cutoffs, False, weight=weight)
        stacked = got.stacked()
        for k, cutoff in enumerate(cutoffs):
            outcome = (scores <= cutoff).astype(float)
            products = members.mul(weight, axis=0).mul(outcome, axis=0)
            want = products.sum(min_count=1)
            block = stacked["favorable"].iloc[2 * k: 2 * k + 2].to_numpy()
            np.testing.assert_array_equal(block, want.to_numpy())


def test_checked_cutoff_tally_scans_the_groups():
    frame, scores, weight, label = frame_and_scores(7000, seed=3)
    frame.loc[6900, "b"] = np.nan  # partly missing in the first category, in a late block
    frame.loc[6950, "d"] = True
    columns = [frame[c] for c in frame]
    categories = ["x", "x", "y", "y"]
    got = cutoff_tally(columns, scores, [3.0], False, categories=categories)
    assert (got.partly_missing, got.any_negative) == tuple(scan_groups(columns, categories))
    assert got.partly_missing == [True, True]


def test_cutoff_tally_is_accurate():
    # Sums of many small values after a few large ones: a plain running sum loses them.
    rng = np.random.default_rng(5)
    values = np.concatenate([np.full(10**6, 0.1), 1e8 + rng.random(10**5)])
    rng.shuffle(values)
    scores = pd.Series(rng.random(len(values)))
    got = cutoff_tally([pd.Series(values, name="a")], scores, [0.5, 2.0], False)
    assert got.totals.loc["a", "total"] == pytest.approx(math.fsum(values), rel=1e-13)
    favorable = got.stacked()["favorable"]
    assert favorable.iloc[1] == pytest.approx(math.fsum(values), rel=1e-13)
    assert favorable.iloc[0] == pytest.approx(math.fsum(values[scores.to_numpy() <= 0.5]), rel=1e-13)
