import threading

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.columns import any_missing_difference, engine_array
from nalvo_vuzozodov._engine_api.moments import group_moments



def pandas_moments(frame, outcome, weight=None, extras=()):
    """The same quantities with whole-column pandas operations and a two-pass variance."""
    members = frame.astype("float64")
    if weight is not None:
        members = members.mul(weight.astype("float64"), axis=0)
    y = outcome.astype("float64")
    total = members.sum(min_count=1)
    mean = members.mul(y, axis=0).sum(min_count=1) / total
    deviations = pd.DataFrame({c: y - mean[c] for c in members.columns})
    m2 = (members * deviations**2).sum(min_count=1)
    result = pd.DataFrame({"count": members.count(), "total": total, "mean": mean, "m2": m2})
    for e, extra in enumerate(extras):
        result[f"extra_{e}"] = members.mul(extra.astype("float64"), axis=0).sum(min_count=1)
    return result


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
@pytest.mark.parametrize(
    "make_outcome",
    [
        lambda rng, n: pd.Series(rng.normal(3.0, 2.0, n)),
        lambda rng, n: pd.Series(rng.integers(0, 5, n), dtype="Int64"),
        lambda rng, n: pd.Series(1e8 + rng.normal(0.0, 1.0, n)),
    ],
    ids=["normal", "nullable-int", "large-offset"],
)
def test_group_moments_match_pandas(random_groups, weighted, make_outcome):
    frame, weight, _, label = random_groups
    outcome = make_outcome(np.random.default_rng(3), len(frame))
    weight = weight if weighted else None
    before = frame.copy()
    got, whole = group_moments(frame, outcome, weight=weight, extras=(label,))
    want = pandas_moments(frame, outcome, weight, extras=(label,))
    assert list(got.index) == list(frame.columns)
    assert list(got["count"]) == list(want["count"])
    for column in ["total", "mean", "extra_0"]:
        np.testing.assert_allclose(got[column], want[column], rtol=1e-12, equal_nan=True)
    # Column "F" holds no value: total, mean and m2 are all missing.
    np.testing.assert_allclose(got["m2"], want["m2"], rtol=1e-9, equal_nan=True)
    assert whole is None
    pd.testing.assert_frame_equal(frame, before)


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
def test_whole_outcome_moments(random_groups, weighted):
    frame, weight, _, _ = random_groups
    outcome = pd.Series(np.random.default_rng(5).normal(size=len(frame)))
    weight = weight if weighted else None
    _, whole = group_moments(frame, outcome, weight=weight, overall=True)
    ones = pd.DataFrame({"all": np.ones(len(frame))})
    want = pandas_moments(ones, outcome, weight).loc["all"]
    assert whole["count"] == want["count"]
    np.testing.assert_allclose(whole[["total", "mean", "m2"]], want[["total", "mean", "m2"]], rtol=1e-12)


def test_residual_is_formed_inside_the_pass():
    rng = np.random.default_rng(11)
    frame = pd.DataFrame({"a": rng.random(1000), "b": rng.integers(0, 2, 1000).astype(float)})
    label = pd.Series(rng.normal(size=1000))
    prediction = pd.Series(rng.normal(size=1000))
    got, whole = group_moments(frame, label, subtract=prediction, overall=True)
    want = pandas_moments(frame, label - prediction)
    np.testing.assert_allclose(got[["total", "mean", "m2"]], want[["total", "mean", "m2"]], rtol=1e-12)
    residual = label - prediction
    assert whole["mean"] == pytest.approx(residual.mean(), rel=1e-12)
    assert whole["m2"] == pytest.approx(((residual - residual.mean()) ** 2).sum(), rel=1e-12)


@pytest.mark.parametrize("value", [0.1, 1e8 + 0.1, -3.7])
def test_constant_outcome_has_no_spread(value):
    # Sum of squares minus a product of sums leaves rounding noise here; the shifted
    # sums give exactly 0 and the same mean in every group.
    rng = np.random.default_rng(1)
    frame = pd.DataFrame({"a": rng.random(5000), "b": rng.integers(0, 2, 5000).astype(float)})
    weight = pd.Series(rng.random(5000) * 2)
    got, whole = group_moments(
        frame, pd.Series(np.full(5000, value)), weight=weight, overall=True
    )
    assert list(got["m2"]) == [0.0, 0.0]
    assert list(got["mean"]) == [value, value]
    assert whole["m2"] == 0.0 and whole["mean"] == value


def test_large_outcomes_keep_their_digits():
    rng = np.random.default_rng(2)
    n = 20000
    frame = pd.DataFrame({"a": rng.integers(0, 2, n).astype(float)})
    noise = rng.normal(0.0, 1e-3, n)
    got, _ = group_moments(frame, pd.Series(1e8 + noise))
    members = frame["a"].to_numpy()
    # The spread of 1e8 + noise is that of the noise, up to the rounding of 1e8 + noise.
    stored = (1e8 + noise) - 1e8
    want = (members * (stored - (members * stored).sum() / members.sum()) ** 2).sum()
    assert got.loc["a", "m2"] == pytest.approx(want, rel=1e-6)


def test_shift_far_from_the_mean_is_refined():
    # The column's first member has a tiny weight and an outcome far from the others:
    # sums shifted by that outcome would cancel every digit of the spread.
    rng = np.random.default_rng(4)
    n = 100000
    members = np.ones(n)
    members[0] = 1e-20
    outcome = 5.0 + rng.normal(0.0, 1e-3, n)
    outcome[0] = 1e9
    got, _ = group_moments(pd.DataFrame({"a": members}), pd.Series(outcome))
    mean = (members * outcome).sum() / members.sum()
    want = (members * (outcome - mean) ** 2).sum()
    assert got.loc["a", "mean"] == pytest.approx(mean, rel=1e-13)
    assert got.loc["a", "m2"] == pytest.approx(want, rel=1e-10)


def test_missing_and_infinite_values():
    frame = pd.DataFrame({"a": [np.nan, 0.0, 1.0, 1.0], "b": [0.0, 0.0, 0.0, 0.0]})
    outcome = pd.Series([5.0, np.inf, 1.0, 3.0])
    got, _ = group_moments(frame, outcome, extras=(outcome,))
    # "a": the NaN row is not present; 0 * inf is left out of the sums, as pandas skips it.
    assert got.loc["a", "count"] == 3 and got.loc["a", "total"] == 2.0
    assert got.loc["a", "mean"] == 2.0 and got.loc["a", "m2"] == 2.0
    assert got.loc["a", "extra_0"] == 4.0
    # "b": every membership is 0, so the mean is 0/0.
    assert got.loc["b", "total"] == 0.0
    assert np.isnan(got.loc["b", "mean"]) and np.isnan(got.loc["b", "m2"])


def test_strided_columns_and_many_blocks():
    # Columns of a frame made from a row-major array are strided views; 3001 rows span
    # several blocks of the engine and end in a partial one.
    rng = np.random.default_rng(9)
    n = 3001
    frame = pd.DataFrame(rng.random((n, 3)), columns=["x", "y", "z"])
    outcome = pd.Series(rng.normal(size=n))
    weight = pd.Series(rng.random(n))
    assert engine_array(frame["x"]).strides[0] != 8
    got, _ = group_moments(frame, outcome, weight=weight)
    want = pandas_moments(frame, outcome, weight)
    np.testing.assert_allclose(got[["total", "mean", "m2"]], want[["total", "mean", "m2"]], rtol=1e-12)


def test_any_missing_difference():
    a = pd.Series([1.0, np.inf, 2.0])
    assert any_missing_difference(a, pd.Series([0.0, np.inf, 1.0]))
    assert not any_missing_difference(a, pd.Series([0.0, -np.inf, 1.0]))


def test_engine_rejects_bad_lengths():
    with pytest.raises(ValueError):
        _engine.moment_sums([np.ones(3)], 3, 0, 3, np.ones(2), [0.0])
    with pytest.raises(ValueError):
        _engine.moment_sums([np.ones(3)], 3, 0, 3, np.ones(3), [0.0], np.ones(4))
    with pytest.raises(ValueError):
        _engine.moment_sums([np.ones(3)], 3, 0, 3, np.ones(3), [0.0], None, None, [np.ones(2)])
    with pytest.raises(ValueError, match="one shift per column is needed"):
        _engine.moment_sums([np.ones(3)], 3, 0, 3, np.ones(3), [0.0, 0.0])
    with pytest.raises(ValueError, match="row range outside the columns"):
        _engine.moment_shifts([np.ones(3)], 3, 0, 4, np.ones(3))


def test_group_moments_in_threads(random_groups):
    frame, weight, outcome, _ = random_groups
    want, _ = group_moments(frame, outcome, weight=weight, overall=True)
    results = []

    def work():
        for _ in range(20):
            results.append(group_moments(frame, outcome, weight=weight, overall=True)[0])

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(results) == 80
    for got in results:
        pd.testing.assert_frame_equal(got, want)
