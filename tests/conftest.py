import numpy as np
import pandas as pd
import pytest


@pytest.fixture
def random_groups():
    """Random membership data with NaN, zeros, fractional values, nullable columns and weights."""
    rng = np.random.default_rng(7)
    n = 500
    frame = pd.DataFrame(
        {
            "A": rng.integers(0, 2, n).astype(float),
            "B": rng.random(n),
            "C": rng.choice([0.0, 0.25, 1.0, np.nan], n),
            "D": pd.array(rng.integers(0, 2, n), dtype="Int64"),
            "E": rng.integers(0, 2, n).astype(bool),
            "F": np.full(n, np.nan),
        }
    )
    frame.loc[rng.random(n) < 0.1, "D"] = pd.NA
    frame.loc[rng.random(n) < 0.1, "B"] = np.nan
    weight = pd.Series(rng.random(n) * 3)
    weight[rng.random(n) < 0.05] = 0.0
    weight[rng.random(n) < 0.05] = np.nan
    outcome = pd.Series(rng.integers(0, 2, n), dtype="Int64")
    label = pd.Series(rng.integers(0, 2, n).astype(bool), dtype="boolean")
    return frame, weight, outcome, label
