"""Plain pandas versions of the mean-based calls: the residual standardized mean
difference, a custom metric (a weighted mean of the score) and the stacked regression.
The stacked regression's fit has a closed form: the stacked data hold one copy of the
rows per group, weighted by the membership, with one indicator per protected group, so
both models put each copy's fitted mean at the copy's weighted mean outcome; the
reference below computes those means and their standard errors with whole-column
operations. `stacked_statsmodels` fits the same stacked data with the model library, as
an analyst without the closed form would (run at 10^5 rows only: see more_metrics.py)."""
import numpy as np
import pandas as pd
from scipy.stats import t as t_distribution

from run import GROUPS, PROTECTED, REFERENCE, Data, pandas_smd

STACKED_PROTECTED = ["Black", "Hispanic", "Asian"]
STACKED_REFERENCE = ["White"] * 3
STACKED_CATEGORIES = ["Race"] * 3


def residual_smd(data, label):
    """The standardized mean difference of the residuals (label minus prediction), with
    each group's average prediction and label."""
    residual = label - data.score
    count, smd, p_value = pandas_smd(Data(data.frame, data.outcome, residual, data.weight), True)
    members = data.frame[GROUPS].mul(data.weight, axis=0)
    total = members.sum()
    return {
        "Observations": count,
        "Average Prediction": members.mul(data.score, axis=0).sum() / total,
        "Average Label": members.mul(label, axis=0).sum() / total,
        "Average Residual": members.mul(residual, axis=0).sum() / total,
        "Residual SMD": pd.Series(smd, PROTECTED),
        "P-Values": pd.Series(p_value, PROTECTED),
    }


def weighted_mean(outcome, sample_weight):
    """The custom metric of the benchmark: the group's weighted mean score."""
    return np.average(outcome, weights=sample_weight)


def custom_metric(data):
    """The weighted mean score of each group's rows with a membership value, weighted by
    the weighted membership; the reference group's value less the protected group's,
    and the protected group's over the reference group's."""
    members = data.frame[GROUPS].mul(data.weight, axis=0)
    values = {}
    for group in GROUPS:
        member = members[group]
        present = member.notna()
        values[group] = (data.score[present] * member[present]).sum() / member[present].sum()
    values = pd.Series(values)
    protected, reference = values[PROTECTED].to_numpy(), values[REFERENCE].to_numpy()
    return {
        "Observations": members.count(),
        "Total": members.sum(),
        "WEIGHTED MEAN": values,
        "Difference": pd.Series(reference - protected, PROTECTED),
        "Ratio": pd.Series(protected / reference, PROTECTED),
    }


def stacked_closed_form(data, logistic):
    groups = STACKED_PROTECTED + ["White"]
    k = len(STACKED_PROTECTED)
    y = data.outcome.astype(np.float64) if logistic else data.score
    members = data.frame[groups].mul(data.weight, axis=0)
    stacked = members.where(members > 0)  # the stack holds the rows of positive weight
    weights = stacked.sum()
    means = stacked.mul(y, axis=0).sum() / weights
    weight_sum = data.weight.sum()
    df_resid = weights.sum() - (k + 1)
    if logistic:
        predictors = np.log(means / (1 - means))
        variances = 1 / (weights * means * (1 - means))
    else:
        spread = (stacked * (y.to_numpy()[:, None] - means.to_numpy()) ** 2).sum()
        predictors = means
        variances = spread.sum() / df_resid / weights
    adjustment = np.sqrt(df_resid / weight_sum)
    reference = groups[-1]
    coefficients = predictors - predictors[reference]
    coefficients[reference] = predictors[reference]
    errors = np.sqrt(variances + variances[reference]) * adjustment
    errors[reference] = np.sqrt(variances[reference]) * adjustment
    t_statistics = coefficients / errors
    dof = int(weight_sum - k - 1)
    return {
        "Total": members.sum(),
        "Coefficients": coefficients,
        "Averages": predictors,
        "Standard Errors": errors,
        "T-Statistics": t_statistics,
        "P-Values": pd.Series(2 * t_distribution.sf(np.abs(t_statistics), dof), groups),
    }


def stacked_statsmodels(data, logistic):
    """The same fit on the stacked data with the model library: one copy of the rows
    per group, frequency weights the weighted memberships, then the same adjustment of
    the standard errors."""
    from statsmodels.genmod.families import Binomial, Gaussian
    from statsmodels.genmod.generalized_linear_model import GLM

    groups = STACKED_PROTECTED + ["White"]
    k = len(STACKED_PROTECTED)
    y = data.outcome.astype(np.float64) if logistic else data.score
    members = data.frame[groups].mul(data.weight, axis=0)
    copies = []
    for group in groups:
        copy = pd.DataFrame({g: float(g == group) for g in STACKED_PROTECTED}, index=members.index)
        copy["Intercept"] = 1.0
        copy["Outcome"] = y
        copy["weight"] = members[group]
        copies.append(copy[copy["weight"] > 0])
    stack = pd.concat(copies)
    family = Binomial() if logistic else Gaussian()
    fit = GLM(stack["Outcome"], stack[STACKED_PROTECTED + ["Intercept"]],
              freq_weights=stack["weight"], family=family).fit()
    weight_sum = data.weight.sum()
    errors = fit.bse * np.sqrt(fit.df_resid / weight_sum)
    t_statistics = fit.params / errors
    p_values = 2 * t_distribution.sf(np.abs(t_statistics), int(weight_sum - k - 1))
    index = groups
    return {
        "Coefficients": pd.Series(fit.params.to_numpy(), index),
        "Standard Errors": pd.Series(errors.to_numpy(), index),
        "P-Values": pd.Series(np.asarray(p_values), index),
    }
