import numpy as np
import pandas as pd
import pytest

import nalvo_vuzozodov
from nalvo_vuzozodov.vuzozodov._wasserstein import _calculate_bias_components, wasserstein


@pytest.fixture
def four_people():
    group_data = pd.DataFrame({"P": [1.0, 1, 0, 0], "R": [0.0, 0, 1, 1]})
    outcome = pd.Series([1.0, 2, 3, 4])
    table = pd.DataFrame({"Total": [2.0, 2.0]}, index=["P", "R"])
    return group_data, outcome, table


def test_wasserstein_is_not_implemented(four_people):
    group_data, outcome, _ = four_people
    with pytest.raises(NotImplementedError) as error:
        wasserstein(group_data, ["P"], ["R"], ["Race"], outcome)
    assert str(error.value) == "Wasserstein distance is not yet implemented."
    with pytest.raises(ValueError):
        wasserstein(group_data, ["P"], ["R"], ["Race"], outcome.tolist())
    assert "wasserstein" not in nalvo_vuzozodov.vuzozodov.__all__
    assert not hasattr(nalvo_vuzozodov, "wasserstein")


@pytest.mark.parametrize(
    "protected, reference, positive, negative",
    [(["P"], ["R"], np.nan, -2.0), (["R"], ["P"], 2.0, np.nan)],
)
def test_bias_components(four_people, protected, reference, positive, negative):
    group_data, outcome, table = four_people
    # Shuffled rows: the components follow the sorted outcome, not the row order.
    order = [2, 0, 3, 1]
    components = _calculate_bias_components(
        group_data.iloc[order], protected, reference, outcome.iloc[order], table
    )
    assert list(components.index) == protected
    assert list(components.columns) == ["Positive", "Negative"]
    np.testing.assert_equal(components.loc[protected[0]].astype(float).to_numpy(), [positive, negative])


def test_bias_components_scale_with_the_table_total(four_people):
    group_data, outcome, table = four_people
    table = pd.DataFrame({"Total": [4.0, 2.0]}, index=["P", "R"])
    components = _calculate_bias_components(group_data, ["P"], ["R"], outcome, table)
    # The protected distribution now rises to 0.5 only: differences -0.25, -0.5, 0, 0.5;
    # the one positive difference sits on the last row, whose step has no width.
    assert components.loc["P", "Negative"] == -0.75
    assert np.isnan(components.loc["P", "Positive"])


def test_missing_outcome_fails(four_people):
    group_data, outcome, table = four_people
    with pytest.raises(AssertionError) as error:
        _calculate_bias_components(group_data, ["P"], ["R"], outcome.where(outcome != 2), table)
    assert error.value.args == ()
