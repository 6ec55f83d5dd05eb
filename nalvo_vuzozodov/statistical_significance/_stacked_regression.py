from typing import List, Optional

import numpy as np
from pandas import DataFrame, Series, concat
from pydantic import validate_arguments
from scipy.stats._continuous_distns import t
from statsmodels.genmod.families import Binomial, Gaussian
# Identity is the identity link under its current name (the lower-case alias warns).
from statsmodels.genmod.families.links import Identity, Logit
from statsmodels.genmod.generalized_linear_model import GLM

from nalvo_vuzozodov import _kernels, const
from nalvo_vuzozodov.types import StatSig, StatSigRegressionType, StatSigTest
from nalvo_vuzozodov.utils import pgrg_ordered
from nalvo_vuzozodov.utils._checks import reject_protected_reference_overlap
from nalvo_vuzozodov.utils._group_table import group_rows

_REGRESSION_COLUMNS = [
    const.COEFFICIENTS,
    const.AVERAGES,
    const.STANDARD_ERRORS,
    const.T_STATISTICS,
    const.P_VALUES,
]


def _aligned(series: Series, index) -> Series:
    return series if series.index.equals(index) else series.reindex(index)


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
    """Stacked weighted regression test: one GLM per reference group on a data set that
    stacks one copy of the rows per group, each weighted by membership in that group."""
    groups = pgrg_ordered(protected_groups=protected_groups, reference_groups=reference_groups)
    reject_protected_reference_overlap(protected_groups, reference_groups)
    group_data = group_data[groups]
    rows = group_data.shape[0]
    weight = None if sample_weight is None else _aligned(sample_weight, group_data.index)

    table = group_rows(protected_groups, reference_groups, group_categories)
    tally = _kernels.group_tally(group_data, weight=weight)
    table[const.OBSERVATIONS] = tally["count"]
    table[const.PERCENT_MISSING] = 1.0 - table[const.OBSERVATIONS] / rows
    table[const.TOTAL] = tally["total"]

    group_map = (
        DataFrame({"reference_groups": reference_groups, "protected_groups": protected_groups})
        .groupby("reference_groups", sort=False)
        .apply(lambda frame: list(frame["protected_groups"]))
        .to_dict()
    )
    weight_sum = rows if sample_weight is None else sample_weight.sum(axis=0, min_count=1)
    outcome_values = _kernels.float_column(_aligned(outcome, group_data.index))
    weight_values = None if weight is None else _kernels.float_column(weight)

    for reference, protected in group_map.items():
        fitted = protected + [reference]
        totals = table.loc[fitted, const.TOTAL]
        if (totals <= 1).any() or totals.isna().any():
            continue

        # The stack, built column-wise: copy i holds the rows with a positive weighted
        # membership in group i; its indicator is 1 there and the other indicators 0.
        endog, exog, freq_weights = [], [], []
        k = len(protected)
        for position, group in enumerate(fitted):
            membership = _kernels.float_column(group_data[group])
            if weight_values is not None:
                membership = membership * weight_values
            keep = membership > 0
            count = int(keep.sum())
            block = np.zeros((count, k + 1))
            if position < k:
                block[:, position] = 1.0
            block[:, k] = 1.0
            endog.append(outcome_values[keep])
            exog.append(block)
            freq_weights.append(membership[keep])

        if regression_type == StatSigRegressionType.LOGISTIC:
            family, link = Binomial, Logit
        elif regression_type == StatSigRegressionType.GAUSSIAN:
            family, link = Gaussian, Identity
        fit = GLM(
            endog=np.concatenate(endog),
            exog=np.concatenate(exog),
            freq_weights=np.concatenate(freq_weights),
            family=family(link=link()),
        ).fit()

        adjustment = np.sqrt(fit.df_resid / weight_sum)
        coefficients = np.asarray(fit.params)
        standard_errors = np.asarray(fit.bse) * adjustment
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
