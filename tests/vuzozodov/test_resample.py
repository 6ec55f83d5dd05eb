import numpy as np
import pandas as pd
import pytest
from pydantic import ValidationError

from nalvo_vuzozodov.vuzozodov._custom_vuzozodov_metric import _process_sample, resample


def frame(rows):
    return pd.DataFrame({"x": np.arange(rows)})


@pytest.mark.parametrize(
    "rows, kwargs, shape",
    [
        (1000, {}, (500, 500)),
        (1000, dict(sample=128, resamples=1000), (128, 1000)),
        (1000, dict(sample=0.5, resamples=1000), (500, 1000)),
        (1001, dict(sample=0.5, resamples=3), (500, 3)),
        (100, dict(sample=0.57, resamples=2), (56, 2)),  # 0.57 * 100 falls just below 57
        (100, dict(sample=0.001, resamples=4), (0, 4)),
        (10, dict(sample=1, resamples=4), (1, 4)),
        (10, dict(sample=1.0, resamples=4, replace=False), (10, 4)),
        (1, dict(sample=2, resamples=3), (2, 3)),  # with replacement a count above the rows
        (1000, dict(sample=np.int64(5), resamples=3), (5, 3)),  # a NumPy integer is a count
        (1000, dict(sample=np.int32(7), resamples=3, replace=False), (7, 3)),
        (1000, dict(sample=np.float64(0.25), resamples=3), (250, 3)),
    ],
)
def test_shapes(rows, kwargs, shape):
    positions = resample(frame(rows), **kwargs)
    assert positions.shape == shape
    assert ((positions >= 0) & (positions < rows)).all()


def test_a_numpy_integer_count_equals_a_python_integer():
    data = pd.Series(np.arange(50))
    np.testing.assert_array_equal(
        resample(data, resamples=6, sample=np.int64(5), seed=3), resample(data, resamples=6, sample=5, seed=3)
    )


@pytest.mark.parametrize("sample", [0.0, 1.5, np.nan, np.inf, -0.5])
def test_fractions_outside_the_unit_interval(sample):
    with pytest.raises(ValueError) as error:
        resample(frame(10), sample=sample)
    assert str(error.value) == "sample fraction must be in the interval (0, 1]"


def test_arguments_the_validator_refuses():
    with pytest.raises(ValidationError):
        resample([1, 2, 3])
    with pytest.raises(ValidationError):
        resample(frame(10), sample="half")


def test_seeded_draws():
    data = frame(40)
    rng = np.random.default_rng(seed=11)
    want = rng.choice(a=np.arange(40), size=(8, 5), replace=True)
    np.testing.assert_array_equal(resample(data, resamples=5, sample=8, seed=11), want)

    rng = np.random.default_rng(seed=11)
    draws = rng.random((5, 40))
    want = np.argpartition(draws, kth=7, axis=-1)[:, :8].T
    got = resample(data, resamples=5, sample=8, seed=11, replace=False)
    np.testing.assert_array_equal(got, want)
    assert all(len(set(column)) == 8 for column in got.T)
    # Every row once in each column when all rows are drawn without replacement.
    full = resample(data, resamples=3, sample=1.0, seed=2, replace=False)
    assert all(sorted(column) == list(range(40)) for column in full.T)
    assert not np.array_equal(resample(data, resamples=5, sample=8), resample(data, resamples=5, sample=8))


def test_process_sample():
    index = pd.Index([4, 2, 9, 7])
    sampled = pd.DataFrame({"P": [1, 0, 1], "R": [0, 1, 0]}, index=[9, 9, 4])
    outcome = pd.Series([10.0, 20.0, 30.0, 40.0], index=index)
    calls = []

    def evaluate(group, arguments):
        calls.append((group.name, list(arguments["y_pred"])))
        return float((group * arguments["y_pred"]).sum())

    result = _process_sample(sampled, evaluate, {"y_pred": outcome})
    pd.testing.assert_series_equal(result, pd.Series([40.0, 30.0], index=["P", "R"]))
    assert calls == [("P", [30.0, 30.0, 10.0]), ("R", [30.0, 30.0, 10.0])]
