"""Independent computations of what each metric and group test reports: whole-column
pandas arithmetic on the weighted memberships, SciPy's own tests for the 2x2 tables and
the t distribution, and statsmodels' GLM fitted to the literally stacked data for the
stacked regression. Nothing here calls the library."""
import warnings
from typing import List, Optional

import numpy as np
import pandas as pd
from scipy.stats import chi2_contingency, fisher_exact, t
from scipy.stats.contingency import expected_freq

from inputs import as_float


def members(group_data, groups, sample_weight) -> pd.DataFrame:
    """The weighted memberships of ``groups`` (repeats kept), as float64."""
    frame = pd.DataFrame({g: as_float(group_data[g]) for g in dict.fromkeys(groups)})
    frame = frame[list(groups)]
    if sample_weight is not None:
        frame = frame.mul(as_float(sample_weight), axis=0)
    return frame


def ordered(protected: List[str], reference: List[str]) -> List[str]:
    """Each reference group after its protected groups, in order of first appearance."""
    out = []
    for ref in dict.fromkeys(reference):
        out += [p for p, r in zip(protected, reference) if r == ref] + [ref]
    return out


def counts(weighted: pd.DataFrame) -> pd.DataFrame:
    rows = len(weighted)
    observations = weighted.notna().sum()
    return pd.DataFrame(
        {
            "Observations": observations,
            "Percent Missing": 1.0 - observations / rows,
            "Total": weighted.sum(min_count=1),
        }
    )


def two_by_two(cells: np.ndarray, bound) -> tuple:
    """(p-value, statistic) of one 2x2 table of favourable and unfavourable totals."""
    if (cells == np.inf).any() or np.isnan(cells).all():
        return np.nan, np.nan
    if (np.nansum(cells, axis=0) == 0).any() or (np.nansum(cells, axis=1) == 0).any():
        return 1.0, np.nan
    if (expected_freq(cells) <= bound).any() or (cells <= bound).any():
        return fisher_exact(cells, alternative="two-sided")[1], np.nan
    statistic, p_value, _, _ = chi2_contingency(cells, correction=True)
    return p_value, statistic


def rate_table(group_data, protected, reference, outcome, sample_weight, label=None, bound=100):
    """Per group: counts, Favorable and Percent Favorable; per protected group the rate
    difference, the ratio of rates and the 2x2 test against its reference group."""
    groups = ordered(protected, reference)
    weighted = members(group_data, groups, sample_weight)
    with np.errstate(invalid="ignore", divide="ignore"):
        table = counts(weighted)
        table["Favorable"] = weighted.mul(as_float(outcome), axis=0).sum(min_count=1)
        table["Percent Favorable"] = table["Favorable"] / table["Total"]
        if label is not None:
            table["Total Label"] = weighted.mul(as_float(label), axis=0).sum(min_count=1)
            table["Average Label"] = table["Total Label"] / table["Total"]
        for name in ["Percent Difference Favorable", "Ratio", "P-Values", "Chi-Squared"]:
            table[name] = np.nan
        for p, r in zip(protected, reference):
            rate_p, rate_r = table.at[p, "Percent Favorable"], table.at[r, "Percent Favorable"]
            table.at[p, "Percent Difference Favorable"] = rate_r - rate_p
            table.at[p, "Ratio"] = rate_p / rate_r
            cells = np.array(
                [[table.at[g, "Favorable"], table.at[g, "Total"] - table.at[g, "Favorable"]]
                 for g in (p, r)]
            )
            table.at[p, "P-Values"], table.at[p, "Chi-Squared"] = two_by_two(cells, bound)
    return table


def smd_table(group_data, protected, reference, outcome, sample_weight, pooled: bool):
    """Per group: counts and the weighted mean outcome; per protected group the pooled
    t-test against its reference group, the chosen standard deviation and the SMD."""
    groups = ordered(protected, reference)
    weighted = members(group_data, groups, sample_weight)
    y = as_float(outcome)
    with np.errstate(invalid="ignore", divide="ignore"):
        table = counts(weighted)
        table["Average Outcome"] = weighted.mul(y, axis=0).sum(min_count=1) / table["Total"]
        # The weighted sum of squared deviations: two-pass; for an infinite total or
        # outcome, the documented sums form, Outcome Squared Sum - Average * (2 * Outcome Sum - Average
        # * Total), whose infinities give what they give.
        deviations = pd.DataFrame({g: (y - table.at[g, "Average Outcome"]) ** 2 for g in groups})
        deviations.columns = weighted.columns
        table["M2"] = (weighted * deviations).sum(min_count=1)
        outcome_sum = weighted.mul(y, axis=0).sum(min_count=1)
        squared_sum = weighted.mul(y**2, axis=0).sum(min_count=1)
        average, total = table["Average Outcome"], table["Total"]
        infinite = np.isinf(total) | bool(np.isinf(y).any())
        table.loc[infinite, "M2"] = (squared_sum - average * (2 * outcome_sum - average * total))[infinite]
        if not pooled:
            w = pd.Series(1.0, index=y.index) if sample_weight is None else as_float(sample_weight)
            total_w = len(y) if sample_weight is None else w.sum(min_count=1)
            mean = (y * w).sum() / total_w
            # Without a finite mean (no weight at all, an infinite outcome) the spread is
            # undefined, and missing: pandas' sums, skipping the missing terms, would give
            # the square root of 0 / -1, infinity, or 0 for infinities of both signs.
            population = (np.sqrt((w * (y - mean) ** 2).sum() / (total_w - 1))
                          if np.isfinite(mean) else np.nan)
        for name in ["Difference", "Std", "SMD", "T", "P-Values", "DOF"]:
            table[name] = np.nan
        if not pooled:
            table["Std"] = population
        for p, r in zip(protected, reference):
            tp, tr = table.at[p, "Total"], table.at[r, "Total"]
            dof = tp + tr - 2
            dof = np.nan if dof < 0 else dof
            difference = table.at[p, "Average Outcome"] - table.at[r, "Average Outcome"]
            pooled_var = (table.at[p, "M2"] + table.at[r, "M2"]) / dof
            if tp != 0 and not np.isnan(tp) and tr != 0 and not np.isnan(tr):
                statistic = difference / np.sqrt(pooled_var * (1.0 / tp + 1.0 / tr))
                table.at[p, "T"] = statistic
                table.at[p, "P-Values"] = 2 * t.sf(abs(statistic), dof) if dof > 0 else np.nan
            table.at[p, "DOF"] = dof
            table.at[p, "Difference"] = difference
            if pooled:
                table.at[p, "Std"] = np.sqrt(pooled_var)
            table.at[p, "SMD"] = 100 * difference / table.at[p, "Std"]
    return table


def stacked_table(group_data, protected, reference, outcome, sample_weight, logistic: bool):
    """The stacked regression by its definition: per reference group, one copy of the rows
    per group weighted by membership in it, fitted by statsmodels' GLM."""
    import statsmodels.api as sm

    groups = ordered(protected, reference)
    weighted = members(group_data, groups, sample_weight)
    table = counts(weighted)
    weight_sum = len(outcome) if sample_weight is None else as_float(sample_weight).sum(min_count=1)
    for name in ["Coefficients", "Averages", "Standard Errors", "T-Statistics", "P-Values"]:
        table[name] = np.nan
    table["Unfitted"] = False
    y = as_float(outcome).to_numpy()
    for ref in dict.fromkeys(reference):
        fitted = [p for p, r in zip(protected, reference) if r == ref] + [ref]
        totals = table.loc[fitted, "Total"]
        if (totals <= 1).any() or totals.isna().any():
            continue
        k = len(fitted) - 1
        blocks = []
        for position, g in enumerate(fitted):
            w = weighted[g].to_numpy()
            keep = w > 0
            regressors = np.zeros((keep.sum(), k + 1))
            if position < k:
                regressors[:, position] = 1.0
            regressors[:, k] = 1.0
            blocks.append((y[keep], regressors, w[keep]))
        endog = np.concatenate([b[0] for b in blocks])
        exog = np.vstack([b[1] for b in blocks])
        weights = np.concatenate([b[2] for b in blocks])
        family = sm.families.Binomial() if logistic else sm.families.Gaussian()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                fit = sm.GLM(endog, exog, freq_weights=weights, family=family).fit()
            except ValueError:  # no first guess for the iterations: nothing to compare with
                table.loc[fitted, "Unfitted"] = True
                continue
        adjustment = np.sqrt(fit.df_resid / weight_sum)
        table.loc[fitted, "Coefficients"] = fit.params
        table.loc[fitted, "Standard Errors"] = fit.bse * adjustment
        table.loc[fitted, "T-Statistics"] = fit.params / (fit.bse * adjustment)
        dof = int(weight_sum - k - 1)
        table.loc[fitted, "P-Values"] = 2 * t.sf(np.abs(table.loc[fitted, "T-Statistics"]), dof)
        intercept = fit.params[k]
        table.loc[fitted, "Averages"] = np.append(fit.params[:k] + intercept, intercept)
    return table


def flag(condition: Optional[bool], value) -> str:
    """The "Practically Significant" text of one protected row."""
    if value is None or np.isnan(value):
        return ""
    return "Yes" if condition else "No"
