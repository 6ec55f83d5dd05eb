from typing import List, Optional

import numpy as np
from pandas import DataFrame, Series
from pandas.api.types import is_complex_dtype
from pydantic import validate_arguments
from scipy.stats import t

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.columns import select_columns
from nalvo_vuzozodov._engine_api.moments import stacked_moments
from nalvo_vuzozodov._engine_api.tally import group_tally

from nalvo_vuzozodov.types import StatSig, StatSigRegressionType, StatSigTest
from nalvo_vuzozodov.utils import pgrg_ordered
from nalvo_vuzozodov.utils._checks import reject_protected_reference_overlap
from nalvo_vuzozodov.utils._group_table import group_rows
from nalvo_vuzozodov.vuzozodov._vuzozodov_validations import check_numeric_groups, check_numeric_weights

_REGRESSION_COLUMNS = [
    const.COEFFICIENTS,
    const.AVERAGES,
    const.STANDARD_ERRORS,
    const.T_STATISTICS,
    const.P_VALUES,
]

# The fit in closed form.
#
# The stacked data of one reference group holds one copy of the rows per group c of the
# fit (its k protected groups, then the reference group): the rows whose weighted
# membership p in c is above 0, each with frequency weight p, outcome y, an intercept and
# the indicator of c (the reference group has none). Every row of copy c carries the same
# regressors, so the model is saturated: it has one free mean per copy, and the intercept
# is the reference copy's linear predictor, a protected coefficient its copy's predictor
# less the intercept. With W_c = sum of p and ybar_c = sum(p * y) / W_c over copy c, the
# maximum-likelihood fit of either family puts each copy's fitted mean at ybar_c (the
# score equations are sum over copy c of p * (y - mu_c) = 0). So:
#
# - Gaussian, identity link: eta_c = ybar_c. The covariance of the parameters is
#   scale * inv(X'WX); in terms of the copies' predictors, eta_c has variance scale / W_c,
#   independently of the others. The scale is the weighted Pearson chi-squared over the
#   residual degrees of freedom: sum over c of m2_c = sum(p * (y - ybar_c) ** 2), over
#   df_resid = sum of W_c less k + 1.
# - Binomial, logit link: eta_c = log(ybar_c / (1 - ybar_c)), scale 1, and the
#   information of eta_c is W_c * ybar_c * (1 - ybar_c), so its variance is the inverse.
#
# The intercept's variance is the reference copy's; a protected coefficient's is its
# copy's plus the reference copy's. Each standard error is then multiplied by
# sqrt(df_resid / weight_sum). A mean at 0 or 1 gives the logistic model infinite
# predictors and standard errors (the likelihood has no finite maximum): the t-statistic
# and p-value are then NaN. A Gaussian fit with no residual spread has standard errors
# of 0. A row of the stack with an infinite weight or a missing or infinite outcome
# leaves the likelihood undefined, and is refused.


def _aligned(series: Series, index) -> Series:
    return series if series.index.equals(index) else series.reindex(index)


def check_real_numbers(columns: List[Series], sample_weight: Optional[Series]):
    """Complex columns are refused with the validators' messages (the regression checks
    no other type: it is given valid data)."""
    check_numeric_groups([(column.name, column) for column in columns if is_complex_dtype(column.dtype)])
    if sample_weight is not None and is_complex_dtype(sample_weight.dtype):
        check_numeric_weights(sample_weight)


def _check_stacked_rows(moments: DataFrame, groups: List[str]):
    """Every row of the stack must have a finite weight and a finite outcome."""
    for position, group in enumerate(groups):
        if moments["infinite_weight"].iloc[position] > 0:
            raise ValueError(
                f"The weighted membership in group {group!r} is infinite on some row; "
                "the regression cannot give a row an infinite weight."
            )
        if moments["unusable_outcome"].iloc[position] > 0:
            raise ValueError(
                f"outcome is missing or infinite on some row of group {group!r} with a "
                "positive weighted membership; the regression cannot be fitted."
            )


def _closed_form_fit(moments: DataFrame, k: int, weight_sum, regression_type):
    """Coefficients (the k protected groups, then the intercept) and their standard
    errors times the adjustment, from the moments of the fit's k + 1 groups."""
    totals = moments["stacked_total"].to_numpy()
    means = moments["mean"].to_numpy()
    df_resid = totals.sum() - (k + 1)
    with np.errstate(all="ignore"):
        if regression_type == StatSigRegressionType.LOGISTIC:
            predictors = np.log(means / (1.0 - means))
            variances = 1.0 / (totals * means * (1.0 - means))
        elif regression_type == StatSigRegressionType.GAUSSIAN:
            predictors = means
            variances = moments["m2"].to_numpy().sum() / df_resid / totals
        coefficients = np.append(predictors[:k] - predictors[k], predictors[k])
        bse = np.sqrt(np.append(variances[:k] + variances[k], variances[k]))
        adjustment = np.sqrt(df_resid / weight_sum)
    return coefficients, bse * adjustment


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def stacked_regression(
    group_data: DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: Series,
    sample_weight: Optional[Series] = None,
    regression_type: StatSigRegressionType = StatSigRegressionType.GAUSSIAN,
) -> StatSig:
    """Stacked weighted regression test: per reference group, a generalized linear model
    of the outcome on an intercept and the indicators of its protected groups, fitted to
    one copy of the rows per group, each weighted by membership in that group. The fit is
    computed in closed form from the groups' weighted moments, which the engine gathers
    from the caller's columns; no stacked copy of the rows is made."""
    groups = pgrg_ordered(protected_groups=protected_groups, reference_groups=reference_groups)
    reject_protected_reference_overlap(protected_groups, reference_groups)
    columns = select_columns(group_data, groups)
    # The fit reads real numbers: a complex column would lose its imaginary parts.
    check_real_numbers(columns, sample_weight)
    rows = group_data.shape[0]
    weight = None if sample_weight is None else _aligned(sample_weight, group_data.index)

    table = group_rows(protected_groups, reference_groups, group_categories)
    moments = stacked_moments(
        columns, _aligned(outcome, group_data.index), weight=weight
    )
    table[const.OBSERVATIONS] = moments["count"]
    table[const.PERCENT_MISSING] = 1.0 - table[const.OBSERVATIONS] / rows
    table[const.TOTAL] = moments["total"]

    group_map = (
        DataFrame({"reference_groups": reference_groups, "protected_groups": protected_groups})
        .groupby("reference_groups", sort=False)
        .apply(lambda frame: list(frame["protected_groups"]))
        .to_dict()
    )
    # Every sample weight present, in or out of the groups (NaN when none is).
    weight_sum = (
        len(outcome)
        if sample_weight is None
        else group_tally([sample_weight])["total"].iloc[0]
    )

    # The groups of each reference group follow one another in `groups`, in the order
    # of `group_map`.
    start = 0
    for reference, protected in group_map.items():
        fitted = protected + [reference]
        k = len(protected)
        positions = slice(start, start + k + 1)
        start += k + 1
        totals = table.loc[fitted, const.TOTAL]
        if (totals <= 1).any() or totals.isna().any():
            continue

        fit_moments = moments.iloc[positions]
        _check_stacked_rows(fit_moments, fitted)
        if not np.isfinite(weight_sum):
            # An infinite (or wholly missing) weight leaves no degrees of freedom to count.
            raise ValueError(
                f"sample_weight sums to {weight_sum}; the regression's degrees of freedom "
                "need a finite sum of weights."
            )
        coefficients, standard_errors = _closed_form_fit(fit_moments, k, weight_sum, regression_type)

        table.loc[fitted, const.STANDARD_ERRORS] = standard_errors
        table.loc[fitted, const.COEFFICIENTS] = coefficients
        table.loc[fitted, const.T_STATISTICS] = (
            table.loc[fitted, const.COEFFICIENTS] / table.loc[fitted, const.STANDARD_ERRORS]
        )
        dof = int(weight_sum - k - 1)
        table.loc[fitted, const.P_VALUES] = 2 * t.sf(
            np.abs(table.loc[fitted, const.T_STATISTICS]), dof
        )
        intercept = table.loc[reference, const.COEFFICIENTS]
        table.loc[protected, const.AVERAGES] = table.loc[protected, const.COEFFICIENTS] + intercept
        table.loc[reference, const.AVERAGES] = intercept

    table = table.reindex(
        columns=[
            const.REFERENCE_GROUP,
            const.GROUP_CATEGORY,
            const.OBSERVATIONS,
            const.PERCENT_MISSING,
            const.TOTAL,
        ]
        + _REGRESSION_COLUMNS
    )
    return StatSig(stat_sig_test=StatSigTest.STACKED_REGRESSION, summary_table=table)
