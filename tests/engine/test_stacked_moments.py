import math

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov._engine_api.moments import stacked_moments



def pandas_stacked_moments(frame, outcome, weight=None):
    members = frame.astype("float64")
    if weight is not None:
        members = members.mul(weight.astype("float64"), axis=0)
    y = outcome.astype("float64")
    rows = {}
    for name, p in members.items():
        stacked = p > 0
        usable = stacked & np.isfinite(p) & np.isfinite(y)
        total = p[stacked].sum()
        mean = (p * y)[stacked].sum() / total if stacked.any() else np.nan
        rows[name] = {
            "count": p.count(),
            "total": p.sum(min_count=1),
            "stacked_count": stacked.sum(),
            "stacked_total": total,
            "mean": mean if usable.equals(stacked) else np.nan,
            "m2": (p * (y - mean) ** 2)[stacked].sum() if usable.equals(stacked) and stacked.any() else np.nan,
            "infinite_weight": (p == np.inf).sum(),
            "unusable_outcome": (stacked & ~np.isfinite(y)).sum(),
        }
    return pd.DataFrame.from_dict(rows, orient="index")


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
@pytest.mark.parametrize("gaps", [False, True], ids=["finite", "missing-and-infinite"])
def test_stacked_moments_match_pandas(random_groups, weighted, gaps):
    frame, weight, _, _ = random_groups
    rng = np.random.default_rng(11)
    frame = frame.copy()
    frame.loc[rng.random(len(frame)) < 0.05, "A"] = -1.0  # negative memberships stay out
    outcome = pd.Series(rng.normal(3.0, 2.0, len(frame)))
    if gaps:
        outcome[rng.random(len(frame)) < 0.01] = np.nan
        outcome[7] = np.inf
    weight = weight if weighted else None
    got = stacked_moments(frame, outcome, weight=weight)
    want = pandas_stacked_moments(frame, outcome, weight)
    assert list(got.index) == list(frame.columns)
    for column in ["count", "stacked_count", "infinite_weight", "unusable_outcome"]:
        assert list(got[column]) == list(want[column]), column
    for column in ["total", "stacked_total", "mean", "m2"]:
        np.testing.assert_allclose(got[column], want[column], rtol=1e-12, equal_nan=True, err_msg=column)
    assert gaps == bool(got["unusable_outcome"].any())


def test_stacked_moments_sums_are_exact():
    # One huge weight, then ones spread over many blocks of rows.
    n = 20000
    ones = pd.DataFrame({"A": np.ones(n)})
    weight = pd.Series([1e16] + [1.0] * (n - 1))
    exact = math.fsum(weight)
    outcome = pd.Series(np.zeros(n))
    got = stacked_moments(ones, outcome, weight=weight).loc["A"]
    assert got["total"] == exact and got["stacked_total"] == exact
    got = stacked_moments(pd.DataFrame({"A": weight}), outcome).loc["A"]
    assert got["total"] == exact and got["stacked_total"] == exact


def test_stacked_moments_spread_far_from_the_first_value():
    # The first member's outcome lies far from the mean and its weight is tiny: sums
    # shifted by that value cancel, and the spread is summed again around the mean.
    n = 20000
    membership = pd.DataFrame({"A": [1e-12] + [1.0] * (n - 1)})
    rng = np.random.default_rng(1)
    outcome = pd.Series(np.append(1e8 + 1e6, 1e8 + rng.normal(size=n - 1)))
    got = stacked_moments(membership, outcome).loc["A"]
    p, y = membership["A"].tolist(), outcome.tolist()
    total = math.fsum(p)
    mean = 1e8 + math.fsum(pi * (yi - 1e8) for pi, yi in zip(p, y)) / total
    m2 = math.fsum(pi * (yi - mean) ** 2 for pi, yi in zip(p, y))
    assert got["mean"] == pytest.approx(mean, rel=1e-15)
    assert got["m2"] == pytest.approx(m2, rel=1e-12)
