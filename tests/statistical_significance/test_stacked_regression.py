import warnings

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from statsmodels.genmod.families import Binomial, Gaussian
from statsmodels.genmod.families.links import Identity, Logit
from statsmodels.genmod.generalized_linear_model import GLM

from nalvo_vuzozodov.statistical_significance import stacked_regression
from nalvo_vuzozodov.types import StatSigTest

COLUMNS = [
    "Reference Group", "Group Category", "Observations", "Percent Missing", "Total",
    "Coefficients", "Averages", "Standard Errors", "T-Statistics", "P-Values",
]
FIT = COLUMNS[5:]


def make_groups(n, fractional, seed=3):
    """Race as 0/1 or as probabilities (with missing and a few negative values), gender
    as 0/1, on a shuffled, non-range index."""
    rng = np.random.default_rng(seed)
    if fractional:
        race = rng.dirichlet([1.0, 1.0, 1.0], n)
    else:
        race = np.eye(3)[rng.integers(0, 3, n)]
    frame = pd.DataFrame(race, columns=["B", "H", "W"], index=rng.permutation(n) * 7 + 100)
    frame["F"] = rng.integers(0, 2, n).astype(float)
    frame["M"] = 1.0 - frame["F"]
    if fractional:
        frame.loc[frame.index[rng.random(n) < 0.05], "B"] = np.nan
        frame.loc[frame.index[rng.random(n) < 0.03], "H"] = -0.2
    return frame


@pytest.fixture
def data():
    frame = make_groups(1000, fractional=False)
    rng = np.random.default_rng(4)
    outcome = pd.Series(rng.normal(size=len(frame)) + 0.3 * frame["B"], index=frame.index)
    return frame, outcome


def reference_fit(frame, outcome, protected, reference, weight, family):
    """The model fitted by statsmodels on the stacked data set, built row by row: one
    copy of the rows per group, weighted by the row's weighted membership in it, rows
    with a weight of 0 or less (or none) left out."""
    groups = protected + [reference]
    members = frame[groups] if weight is None else frame[groups].mul(weight, axis=0)
    brick = members.copy()
    brick["Outcome"] = outcome
    stack = pd.concat([brick] * len(groups), keys=groups)
    stack["GLM Sample Weight"] = np.nan
    for group in groups:
        stack.loc[group, "GLM Sample Weight"] = stack.loc[group, group].to_numpy()
        for other in groups:
            stack.loc[group, other] = 1.0 if other == group else 0.0
    stack = stack[stack["GLM Sample Weight"] > 0]
    stack["Intercept"] = 1.0
    gaussian = family == "gaussian"
    model = GLM(
        endog=stack["Outcome"],
        exog=stack[protected + ["Intercept"]],
        freq_weights=stack["GLM Sample Weight"],
        family=Gaussian(link=Identity()) if gaussian else Binomial(link=Logit()),
    )
    # The default stopping rule leaves the logistic standard errors about 1e-7 from
    # the maximum-likelihood values (they are taken at the last iteration's weights):
    # iterate until the deviance no longer moves, then once more from there.
    if gaussian:
        fit = model.fit()
    else:
        fit = model.fit(tol=1e-15, maxiter=1000)
        fit = model.fit(start_params=fit.params, tol=1e-15, maxiter=1000)
    weight_sum = len(outcome) if weight is None else weight.sum()
    coefficients = fit.params.to_numpy()
    errors = fit.bse.to_numpy() * np.sqrt(fit.df_resid / weight_sum)
    t_statistics = coefficients / errors
    dof = int(weight_sum - len(protected) - 1)
    averages = np.append(coefficients[:-1] + coefficients[-1], coefficients[-1])
    return pd.DataFrame(
        {
            "Coefficients": coefficients,
            "Averages": averages,
            "Standard Errors": errors,
            "T-Statistics": t_statistics,
            "P-Values": 2 * stats.t.sf(np.abs(t_statistics), dof),
        },
        index=groups,
    )


@pytest.mark.parametrize("family", ["gaussian", "logistic"])
@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
@pytest.mark.parametrize("fractional", [False, True], ids=["zero-one", "probabilities"])
def test_matches_the_stacked_glm(family, weighted, fractional):
    frame = make_groups(600, fractional)
    rng = np.random.default_rng(5)
    if family == "gaussian":
        outcome = rng.normal(size=len(frame)) + 0.4 * frame["B"].fillna(0).to_numpy()
    else:
        outcome = (rng.random(len(frame)) < 0.3 + 0.3 * frame["W"].to_numpy()).astype(float)
    outcome = pd.Series(outcome, index=frame.index)
    weight = pd.Series(rng.uniform(0.2, 3.0, len(frame)), index=frame.index) if weighted else None
    before = frame.copy()

    result = stacked_regression(
        frame, ["B", "H", "F"], ["W", "W", "M"], ["R", "R", "G"], outcome, weight,
        regression_type=family,
    )
    assert result.stat_sig_test == StatSigTest.STACKED_REGRESSION
    table = result.summary_table
    assert list(table.columns) == COLUMNS and list(table.index) == ["B", "H", "W", "F", "M"]
    assert table.index.name == "Group" and list(table["Reference Group"]) == ["W", "W", "", "M", ""]
    pd.testing.assert_frame_equal(frame, before)
    for protected, reference in ((["B", "H"], "W"), (["F"], "M")):
        want = reference_fit(frame, outcome, protected, reference, weight, family)
        got = table.loc[want.index, FIT]
        pd.testing.assert_frame_equal(got, want, check_names=False, rtol=1e-8, atol=0)


def test_fractional_logistic_outcome_matches_the_stacked_glm():
    frame = make_groups(400, fractional=True, seed=8)
    outcome = pd.Series(np.random.default_rng(9).random(len(frame)), index=frame.index)
    table = stacked_regression(frame, ["B"], ["W"], ["R"], outcome, regression_type="logistic").summary_table
    want = reference_fit(frame, outcome, ["B"], "W", None, "logistic")
    pd.testing.assert_frame_equal(table.loc[["B", "W"], FIT], want, check_names=False, rtol=1e-8, atol=0)


def test_averages_are_group_means(data):
    frame, outcome = data
    table = stacked_regression(frame, ["B"], ["W"], ["R"], outcome).summary_table
    assert table.loc["B", "Averages"] == pytest.approx(outcome[frame["B"] == 1].mean())
    assert table.loc["W", "Averages"] == pytest.approx(outcome[frame["W"] == 1].mean())
    assert table.loc["W", "Coefficients"] == table.loc["W", "Averages"]
    assert not np.isnan(table.loc["W", "P-Values"])


def test_logistic_gives_log_odds(data):
    frame, _ = data
    outcome = pd.Series((np.arange(len(frame)) % 3 == 0).astype(float), index=frame.index)
    table = stacked_regression(frame, ["B"], ["W"], ["R"], outcome, regression_type="logistic").summary_table
    rate = outcome[frame["W"] == 1].mean()
    assert table.loc["W", "Averages"] == pytest.approx(np.log(rate / (1 - rate)), rel=1e-12)


@pytest.mark.parametrize(
    "outcome",
    [
        pd.Series(np.arange(1000) % 3 == 0),
        pd.Series(np.arange(1000) % 3 == 0, dtype="boolean"),
        pd.Series((np.arange(1000) % 3 == 0).astype(np.int8)),
        pd.Series((np.arange(1000) % 3 == 0).astype(float)).astype("Int64"),
    ],
    ids=["bool", "nullable-boolean", "int8", "nullable-int"],
)
def test_outcome_types_give_the_float_result(data, outcome):
    frame, _ = data
    outcome.index = frame.index
    want = stacked_regression(frame, ["B"], ["W"], ["R"], outcome.astype(float), regression_type="logistic")
    got = stacked_regression(frame, ["B"], ["W"], ["R"], outcome, regression_type="logistic")
    pd.testing.assert_frame_equal(got.summary_table, want.summary_table)


def test_outcome_and_weight_are_aligned_on_the_index(data):
    frame, outcome = data
    weight = pd.Series(np.random.default_rng(2).uniform(0.5, 2.0, len(frame)), index=frame.index)
    want = stacked_regression(frame, ["B", "H"], ["W", "W"], ["R", "R"], outcome, weight)
    order = np.random.default_rng(6).permutation(len(frame))
    got = stacked_regression(
        frame, ["B", "H"], ["W", "W"], ["R", "R"], outcome.iloc[order], weight.iloc[order]
    )
    pd.testing.assert_frame_equal(got.summary_table, want.summary_table, rtol=1e-12)


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
def test_series_with_rows_beyond_the_frame(data, weighted):
    # Rows of the outcome and weights that the frame lacks enter no group, but the
    # weight sum (the outcome's length without weights) takes them in.
    frame, outcome = data
    extra = pd.Index(np.arange(10) - 50)
    rng = np.random.default_rng(8)
    outcome = pd.concat([outcome, pd.Series(rng.normal(size=10), index=extra)])
    weight = None
    if weighted:
        weight = pd.Series(rng.uniform(0.5, 2.0, len(outcome)), index=outcome.index)
    table = stacked_regression(frame, ["B", "H"], ["W", "W"], ["R", "R"], outcome, weight).summary_table
    want = reference_fit(frame, outcome, ["B", "H"], "W", weight, "gaussian")
    pd.testing.assert_frame_equal(table.loc[want.index, FIT], want, check_names=False, rtol=1e-8, atol=0)


def test_repeated_index_labels():
    frame = make_groups(300, fractional=False)
    frame.index = np.arange(300) // 3  # every label three times
    outcome = pd.Series(np.random.default_rng(1).normal(size=300), index=frame.index)
    table = stacked_regression(frame, ["B"], ["W"], ["R"], outcome).summary_table
    want = reference_fit(frame.reset_index(drop=True), outcome.reset_index(drop=True), ["B"], "W", None, "gaussian")
    pd.testing.assert_frame_equal(table.loc[["B", "W"], FIT], want, check_names=False, rtol=1e-8, atol=0)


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
    assert table.loc[["B", "W"], FIT].isna().all().all()
    assert table.loc[["F", "M"], FIT].notna().all().all()
    assert table.loc["F", "Observations"] == 75 and table.loc["F", "Percent Missing"] == 0.25


def test_everything_skipped_keeps_all_columns():
    frame = pd.DataFrame({"B": [1.0, 0.0], "W": [0.0, 1.0]})
    table = stacked_regression(frame, ["B"], ["W"], ["R"], pd.Series([1.0, 0.0])).summary_table
    assert list(table.columns) == COLUMNS and table[FIT].isna().all().all()


def test_missing_weight_leaves_row_out(data):
    frame, outcome = data
    weight = pd.Series(1.0, index=frame.index)
    weight.iloc[0] = np.nan
    table = stacked_regression(frame, ["F"], ["M"], ["G"], outcome, weight).summary_table
    total = int(frame["F"].iloc[0] == 1)
    assert table.loc["F", "Observations"] == 999
    assert table.loc["F", "Total"] == frame["F"].sum() - total
    # The row is out of the fit and of the weight sum (999 rows: 997 degrees of freedom).
    kept = weight.notna()
    want = stacked_regression(frame[kept], ["F"], ["M"], ["G"], outcome[kept]).summary_table
    pd.testing.assert_frame_equal(table.loc[:, FIT], want.loc[:, FIT], rtol=1e-12)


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
    assert table.loc["F", "P-Values"] == pytest.approx(2 * stats.t.sf(abs(t_statistic), 98), rel=1e-12)
    assert table.loc["F", "P-Values"] != pytest.approx(2 * stats.t.sf(abs(t_statistic), 99), rel=1e-6)


def two_groups(outcome):
    """40 rows, alternately in "W" and "B"."""
    b = (np.arange(40) % 2).astype(float)
    return pd.DataFrame({"B": b, "W": 1.0 - b}), pd.Series(outcome, dtype=float)


INF, NAN = np.inf, np.nan
B_ROWS = np.arange(40) % 2 == 1


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize(
    "family, outcome, want_b, want_w",
    [
        # No spread around the group means: standard errors of 0.
        ("gaussian", np.where(B_ROWS, 2.0, 0.0), [2.0, 2.0, 0.0, INF, 0.0], [0.0, 0.0, 0.0, NAN, NAN]),
        ("gaussian", np.full(40, 5.0), [0.0, 5.0, 0.0, NAN, NAN], [5.0, 5.0, 0.0, INF, 0.0]),
        # A group mean of 0 or 1: the log-odds and their standard errors are infinite.
        ("logistic", np.where(B_ROWS, 0.0, np.arange(40) % 4 == 0), [-INF, -INF, INF, NAN, NAN],
         [0.0, 0.0, np.sqrt(0.2 * 38 / 40), 0.0, 1.0]),
        ("logistic", np.where(B_ROWS, np.arange(40) % 4 == 1, 1.0), [-INF, NAN, INF, NAN, NAN],
         [INF, INF, INF, NAN, NAN]),
    ],
    ids=["gaussian-no-spread", "gaussian-constant", "logistic-all-zero", "logistic-all-one"],
)
def test_degenerate_fits_give_limits_without_warnings(family, outcome, want_b, want_w):
    frame, outcome = two_groups(outcome)
    table = stacked_regression(frame, ["B"], ["W"], ["R"], outcome, regression_type=family).summary_table
    want = pd.DataFrame([want_b, want_w], index=["B", "W"], columns=FIT)
    pd.testing.assert_frame_equal(table[FIT], want, check_names=False, rtol=1e-12)


@pytest.mark.parametrize(
    "row, outcome_value, membership, weight_value, message",
    [
        (1, NAN, 1.0, 1.0, "outcome is missing or infinite on some row of group 'B' with a "
         "positive weighted membership; the regression cannot be fitted."),
        (2, -INF, 1.0, 1.0, "outcome is missing or infinite on some row of group 'W' with a "
         "positive weighted membership; the regression cannot be fitted."),
        (1, 0.5, 1.0, INF, "The weighted membership in group 'B' is infinite on some row; "
         "the regression cannot give a row an infinite weight."),
        (2, 0.5, INF, 1.0, "The weighted membership in group 'W' is infinite on some row; "
         "the regression cannot give a row an infinite weight."),
    ],
    ids=["missing-outcome", "infinite-outcome", "infinite-weight", "infinite-membership"],
)
def test_rows_the_fit_cannot_take(row, outcome_value, membership, weight_value, message):
    frame, outcome = two_groups(np.arange(40) % 3 == 0)
    group = frame.columns[(row + 1) % 2]
    frame.loc[row, group] = membership
    outcome[row] = outcome_value
    weight = pd.Series(1.0, index=frame.index)
    weight[row] = weight_value
    with pytest.raises(ValueError) as error:
        stacked_regression(frame, ["B"], ["W"], ["R"], outcome, weight)
    assert str(error.value) == message


def test_missing_outcomes_outside_the_fit_are_ignored():
    frame, outcome = two_groups(np.random.default_rng(3).normal(size=40))
    frame["F"], frame["M"] = 0.0, 1.0
    # A row in neither "B" nor "W", the only member of "F" (whose total of 1 skips it),
    # with a missing outcome: no fitted stack holds it.
    frame.loc[40] = [0.0, 0.0, 1.0, 0.0]
    outcome[40] = np.nan
    table = stacked_regression(frame, ["F", "B"], ["M", "W"], ["G", "R"], outcome).summary_table
    assert table.loc[["F", "M"], FIT].isna().all().all()
    rows = frame.index[:40]
    want = reference_fit(frame.loc[rows], outcome[rows], ["B"], "W", None, "gaussian")
    # 41 rows in the input: the standard errors and the t test use that count.
    want["Standard Errors"] *= np.sqrt(40 / 41)
    want["T-Statistics"] = want["Coefficients"] / want["Standard Errors"]
    want["P-Values"] = 2 * stats.t.sf(np.abs(want["T-Statistics"]), 39)
    pd.testing.assert_frame_equal(table.loc[["B", "W"], FIT], want, check_names=False, rtol=1e-8, atol=0)


def test_infinite_weight_sum():
    # An infinite weight on a row of no group leaves the degrees of freedom undefined: a
    # clear error instead of a failed integer conversion.
    frame, outcome = two_groups(np.random.default_rng(4).normal(size=40))
    frame.loc[40] = [0.0, 0.0]
    outcome[40] = 1.0
    weight = pd.Series(1.0, index=frame.index)
    weight[40] = INF
    with pytest.raises(ValueError) as error:
        stacked_regression(frame, ["B"], ["W"], ["R"], outcome, weight)
    assert str(error.value) == (
        "sample_weight sums to inf; the regression's degrees of freedom need a finite sum "
        "of weights."
    )
