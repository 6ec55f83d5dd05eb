import numpy as np
import pandas as pd
import pytest
from scipy import stats

from nalvo_vuzozodov.statistical_significance import stacked_regression
from nalvo_vuzozodov.types import StatSigTest

COLUMNS = [
    "Reference Group", "Group Category", "Observations", "Percent Missing", "Total",
    "Coefficients", "Averages", "Standard Errors", "T-Statistics", "P-Values",
]


@pytest.fixture
def data():
    rng = np.random.default_rng(3)
    n = 1000
    race = rng.choice(["B", "H", "W"], n)
    frame = pd.DataFrame({g: (race == g).astype(float) for g in ["B", "H", "W"]})
    frame["F"] = rng.integers(0, 2, n).astype(float)
    frame["M"] = 1.0 - frame["F"]
    outcome = pd.Series(rng.normal(size=n) + 0.3 * frame["B"])
    return frame, outcome


def manual_gaussian(frame, outcome, protected, reference, weight=None):
    """Weighted least squares on the stacked data, written out with NumPy."""
    groups = protected + [reference]
    w_all = np.ones(len(frame)) if weight is None else weight.to_numpy()
    ys, xs, ws = [], [], []
    for i, g in enumerate(groups):
        w = frame[g].to_numpy() * w_all
        keep = w > 0
        x = np.zeros((keep.sum(), len(groups)))
        if i < len(protected):
            x[:, i] = 1
        x[:, -1] = 1
        ys.append(outcome.to_numpy()[keep]); xs.append(x); ws.append(w[keep])
    y, x, w = map(np.concatenate, (ys, xs, ws))
    xtwx = x.T @ (x * w[:, None])
    beta = np.linalg.solve(xtwx, x.T @ (w * y))
    weight_sum = len(frame) if weight is None else weight.sum()
    residual = y - x @ beta
    se = np.sqrt(np.diag(np.linalg.inv(xtwx)) * (w * residual**2).sum() / weight_sum)
    dof = int(weight_sum - len(protected) - 1)
    return beta, se, 2 * stats.t.sf(np.abs(beta / se), dof)


def test_gaussian_matches_manual_fit(data):
    frame, outcome = data
    weight = pd.Series(np.random.default_rng(1).random(len(frame)) + 0.5)
    result = stacked_regression(frame, ["B", "H", "F"], ["W", "W", "M"], ["R", "R", "G"], outcome, weight)
    assert result.stat_sig_test == StatSigTest.STACKED_REGRESSION
    table = result.summary_table
    assert list(table.columns) == COLUMNS and list(table.index) == ["B", "H", "W", "F", "M"]
    assert table.index.name == "Group" and list(table["Reference Group"]) == ["W", "W", "", "M", ""]
    for protected, reference in ((["B", "H"], "W"), (["F"], "M")):
        beta, se, p = manual_gaussian(frame, outcome, protected, reference, weight)
        rows = protected + [reference]
        np.testing.assert_allclose(table.loc[rows, "Coefficients"], beta, rtol=1e-8)
        np.testing.assert_allclose(table.loc[rows, "Standard Errors"], se, rtol=1e-8)
        np.testing.assert_allclose(table.loc[rows, "P-Values"], p, rtol=1e-6)


def test_averages_are_group_means(data):
    frame, outcome = data
    table = stacked_regression(frame, ["B"], ["W"], ["R"], outcome).summary_table
    assert table.loc["B", "Averages"] == pytest.approx(outcome[frame["B"] == 1].mean())
    assert table.loc["W", "Averages"] == pytest.approx(outcome[frame["W"] == 1].mean())
    assert table.loc["W", "Coefficients"] == table.loc["W", "Averages"]
    assert not np.isnan(table.loc["W", "P-Values"])


def test_logistic_gives_log_odds(data):
    frame, _ = data
    outcome = pd.Series((np.arange(len(frame)) % 3 == 0).astype(float))
    table = stacked_regression(frame, ["B"], ["W"], ["R"], outcome, regression_type="logistic").summary_table
    rate = outcome[frame["W"] == 1].mean()
    assert table.loc["W", "Averages"] == pytest.approx(np.log(rate / (1 - rate)), rel=1e-6)


def test_skip_rule_and_missing_values():
    frame = pd.DataFrame(
        {
            "B": [1.0] + [0.0] * 99,
            "W": [0.0] + [1.0] * 99,
            "F": [1.5] + [0.0] * 99,
            "M": [0.0] + [1.0] * 99,
        }
    )
    frame.loc[75:, ["F", "M"]] = np.nan
    outcome = pd.Series(np.linspace(0, 1, 100))
    table = stacked_regression(frame, ["B", "F"], ["W", "M"], ["R", "G"], outcome).summary_table
    # "B" totals exactly 1: its reference group is skipped; "F" totals 1.5: fitted.
    assert table.loc[["B", "W"], COLUMNS[5:]].isna().all().all()
    assert table.loc[["F", "M"], COLUMNS[5:]].notna().all().all()
    assert table.loc["F", "Observations"] == 75 and table.loc["F", "Percent Missing"] == 0.25


def test_everything_skipped_keeps_all_columns():
    frame = pd.DataFrame({"B": [1.0, 0.0], "W": [0.0, 1.0]})
    table = stacked_regression(frame, ["B"], ["W"], ["R"], pd.Series([1.0, 0.0])).summary_table
    assert list(table.columns) == COLUMNS and table[COLUMNS[5:]].isna().all().all()


def test_missing_weight_leaves_row_out(data):
    frame, outcome = data
    weight = pd.Series(1.0, index=frame.index)
    weight[0] = np.nan
    table = stacked_regression(frame, ["F"], ["M"], ["G"], outcome, weight).summary_table
    total = int(frame.loc[0, "F"] == 1)
    assert table.loc["F", "Observations"] == 999
    assert table.loc["F", "Total"] == frame["F"].sum() - total


@pytest.mark.parametrize(
    "protected, reference, categories, message",
    [
        ([], [], [], "`protected_groups` cannot be empty."),
        (["B", "H"], ["W", "W"], ["R"], "`protected_groups` and `group_categories` must have the same length."),
        (["B", "W"], ["W", "H"], ["R", "R"],
         "Groups used both as protected and as reference group: ['W']. "
         "Each group must be either protected or reference."),
    ],
)
def test_errors(data, protected, reference, categories, message):
    frame, outcome = data
    with pytest.raises(ValueError) as error:
        stacked_regression(frame, protected, reference, categories, outcome)
    assert str(error.value) == message


def test_degrees_of_freedom_truncate_the_weight_sum(data):
    frame, outcome = data
    weight = pd.Series(100.7 / len(frame), index=frame.index)  # weights summing to 100.7
    table = stacked_regression(frame, ["F"], ["M"], ["G"], outcome, weight).summary_table
    t_statistic = table.loc["F", "T-Statistics"]
    assert table.loc["F", "P-Values"] == pytest.approx(2 * stats.t.sf(abs(t_statistic), 98))
