"""The engine's sums are within a few units in the last place of the exact sum (math.fsum
of the same rounded terms), inside a block of rows and across blocks."""
import math

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov._engine_api.moments import group_moments
from nalvo_vuzozodov._engine_api.tally import checked_group_tally, group_tally


ULPS = 3


def close(got: float, exact: float) -> bool:
    return abs(got - exact) <= ULPS * math.ulp(exact)


def one_huge_then_ones(n):
    # Each 1 is half a unit in the last place of 1e16: a plain sum rounds every one away.
    return np.concatenate([[1e16], np.ones(n - 1)])


def huge_among_fractions(n):
    # Sums of a few of these are not whole units of 1e16's last place either, so every
    # addition after the large one rounds unless its error is kept.
    weights = np.random.default_rng(8).uniform(0.5, 1.5, n)
    weights[n // 2 + 3] = 1e16  # inside a block, not on a lane boundary
    return weights


def mixed_magnitudes(n):
    return 10.0 ** np.random.default_rng(3).uniform(-6, 12, n)


@pytest.fixture(params=[one_huge_then_ones, huge_among_fractions, mixed_magnitudes])
def columns(request):
    n = 40_003  # many blocks of the engine, and a partial one
    rng = np.random.default_rng(12)
    weight = request.param(n)
    members = pd.DataFrame({"all": np.ones(n), "some": rng.integers(0, 2, n).astype(float)})
    outcome = pd.Series(rng.integers(0, 2, n))
    value = pd.Series(rng.normal(5.0, 2.0, n))
    return members, pd.Series(weight), outcome, value


def test_tally_sums_are_exact_to_a_few_ulps(columns):
    members, weight, outcome, _ = columns
    got = group_tally(members, weight=weight, outcome=outcome, label=1 - outcome)
    for name in members.columns:
        p = members[name].to_numpy() * weight.to_numpy()
        assert close(got.loc[name, "total"], math.fsum(p))
        assert close(got.loc[name, "favorable"], math.fsum(p * outcome.to_numpy()))
        assert close(got.loc[name, "label"], math.fsum(p * (1 - outcome.to_numpy())))


def test_checked_tally_sums_are_exact_to_a_few_ulps(columns):
    members, weight, outcome, _ = columns
    got = checked_group_tally(
        [members["all"], members["some"]], ["c", "c"], weight=weight, outcome=outcome
    ).table
    for name in members.columns:
        p = members[name].to_numpy() * weight.to_numpy()
        assert close(got.loc[name, "total"], math.fsum(p))
        assert close(got.loc[name, "favorable"], math.fsum(p * outcome.to_numpy()))


def test_moment_sums_are_exact_to_a_few_ulps(columns):
    members, weight, _, value = columns
    got, whole = group_moments(
        members, value, weight=weight, extras=(value,), overall=True
    )
    y = value.to_numpy()
    for name in members.columns:
        p = members[name].to_numpy() * weight.to_numpy()
        assert close(got.loc[name, "total"], math.fsum(p))
        assert close(got.loc[name, "extra_0"], math.fsum(p * y))
        assert close(got.loc[name, "mean"], math.fsum(p * y) / math.fsum(p))
    assert close(whole["total"], math.fsum(weight))
    assert close(whole["mean"], math.fsum(weight * y) / math.fsum(weight))
