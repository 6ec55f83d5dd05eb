import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov._engine_api.columns import scan_groups, scan_values
from nalvo_vuzozodov._engine_api.tally import checked_group_tally, group_tally



@pytest.mark.parametrize("problem", [None, "partly_missing", "negative", "outcome_missing", "outcome_not_binary"])
def test_checked_tally_equals_the_separate_passes(problem):
    rng = np.random.default_rng(9)
    n = 7000  # several blocks of rows; the problem sits in a late block
    frame = pd.DataFrame({"a": rng.random(n), "b": rng.random(n), "c": rng.integers(0, 2, n).astype(float)})
    frame.loc[[10, 6500], ["a", "b"]] = np.nan
    outcome = pd.Series(rng.integers(0, 2, n).astype(float))
    weight = pd.Series(rng.random(n))
    if problem == "partly_missing":
        frame.loc[6900, "b"] = np.nan
    elif problem == "negative":
        frame.loc[6901, "c"] = -0.5
    elif problem == "outcome_missing":
        outcome[6902] = np.nan
    elif problem == "outcome_not_binary":
        outcome[6903] = 2.0
    columns = [frame[c] for c in frame]
    categories = ["race", "race", "gender"]
    checked = checked_group_tally(columns, categories, weight=weight, outcome=outcome, label=outcome)
    partly, negative = scan_groups(columns, categories)
    assert (checked.partly_missing, checked.any_negative) == (partly, negative)
    assert checked.partly_missing == [problem == "partly_missing", False]
    assert checked.outcome == scan_values(outcome) == checked.label
    assert checked.weight == scan_values(weight)
    pd.testing.assert_frame_equal(
        checked.table, group_tally(columns, weight=weight, outcome=outcome, label=outcome)
    )
