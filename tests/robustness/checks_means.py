"""Argument generators and result checks of the mean metrics (standardized mean difference
and its residual form) and of the group tests, against references.py."""
import numpy as np
from hypothesis import strategies as st

import references as ref
from checks_rates import COUNTS, CUTOFF, above, assert_flags, assert_table, below, both, groups_of
from inputs import as_float


def _threshold(draw, lower: bool) -> float:
    size = draw(st.sampled_from([0.0, 20.0, 50.0]))
    return size if lower else -size


# Standardized mean difference

def smd_arguments(draw, d):
    lower = draw(st.booleans())
    return dict(
        groups_of(d), outcome=d.score,
        smd_threshold=_threshold(draw, lower),
        lower_score_favorable=lower,
        label=draw(st.sampled_from([None, d.score_label])),
        sample_weight=d.sample_weight,
        smd_denominator=draw(st.sampled_from(["population", "pooled"])),
    )


def _smd_check(result, kw, outcome, threshold, pooled, names):
    protected = kw["protected_groups"]
    want = ref.smd_table(kw["group_data"], protected, kw["reference_groups"], outcome,
                         kw["sample_weight"], pooled)
    columns = dict(COUNTS, **{names["Average Outcome"]: "Average Outcome",
                              names["Difference"]: "Difference", names["Std"]: "Std",
                              names["SMD"]: "SMD", "P-Values": "P-Values"})
    assert_table(result.summary_table, want, columns)
    assert_table(result.statistical_significance.summary_table, want,
                 {"T-Statistics": "T", "Degrees of Freedom": "DOF"})
    lower = kw["lower_score_favorable"]
    decide = lambda row: both((above if lower else below)(row["SMD"], threshold), row["P-Values"] < CUTOFF)
    assert_flags(result.summary_table, want, protected, "SMD", decide)
    return want


SMD_NAMES = {"Average Outcome": "Average Outcome", "Difference": "Difference in Average Outcome",
             "Std": "Std. Dev. of Outcomes", "SMD": "SMD"}


def smd_check(result, kw):
    _smd_check(result, kw, kw["outcome"], kw["smd_threshold"],
               kw["smd_denominator"] == "pooled", SMD_NAMES)
    if kw["label"] is not None:
        want = ref.smd_table(kw["group_data"], kw["protected_groups"], kw["reference_groups"],
                             kw["label"], kw["sample_weight"], pooled=False)
        assert_table(result.summary_table, want, {"Average Label": "Average Outcome"})


# Residual standardized mean difference

def residual_arguments(draw, d):
    lower = draw(st.booleans())
    return dict(
        groups_of(d), prediction=d.score, label=d.score_label,
        residual_smd_threshold=_threshold(draw, lower),
        lower_score_favorable=lower,
        sample_weight=d.sample_weight,
        residual_smd_denominator=draw(st.sampled_from(["population", "pooled"])),
    )


def residual_refusal(kw):
    """Infinite label and prediction of the same sign leave a residual missing."""
    residuals = as_float(kw["label"]) - as_float(kw["prediction"])
    if len(residuals) == len(kw["group_data"]) and residuals.isna().any():
        return "outcome contains missing values."
    return None


RESIDUAL_NAMES = {"Average Outcome": "Average Residual", "Difference": "Difference in Average Residual",
                  "Std": "Std. Dev. of Residuals", "SMD": "Residual SMD"}


def residual_check(result, kw):
    residuals = as_float(kw["label"]) - as_float(kw["prediction"])
    _smd_check(result, kw, residuals, kw["residual_smd_threshold"],
               kw["residual_smd_denominator"] == "pooled", RESIDUAL_NAMES)
    for name, column in [("Average Prediction", "prediction"), ("Average Label", "label")]:
        want = ref.smd_table(kw["group_data"], kw["protected_groups"], kw["reference_groups"],
                             kw[column], kw["sample_weight"], pooled=False)
        assert_table(result.summary_table, want, {name: "Average Outcome"})


# Group tests on 2x2 tables

def two_by_two_arguments(bound=None):
    def arguments(draw, d):
        kwargs = dict(groups_of(d), outcome=d.binary, sample_weight=d.sample_weight)
        if bound is None:
            kwargs["max_for_fishers"] = draw(st.sampled_from([100, 0, 3, np.inf, -np.inf]))
        return kwargs

    return arguments


def two_by_two_check(bound=None):
    def check(result, kw):
        limit = kw["max_for_fishers"] if bound is None else bound
        want = ref.rate_table(kw["group_data"], kw["protected_groups"], kw["reference_groups"],
                              kw["outcome"], kw["sample_weight"], bound=limit)
        assert_table(result.summary_table, want,
                     dict(COUNTS, **{"P-Values": "P-Values", "Chi-Squared": "Chi-Squared"}))

    return check


# Stacked regression

def stacked_arguments(draw, d):
    logistic = draw(st.booleans())
    return dict(groups_of(d), outcome=d.binary if logistic else d.score,
                sample_weight=d.sample_weight,
                regression_type="logistic" if logistic else "gaussian")


def _fitted(kw):
    """The groups of each reference group that the test fits (none of them with a Total of
    1 or less), with their weighted memberships."""
    protected, references = kw["protected_groups"], kw["reference_groups"]
    weighted = ref.members(kw["group_data"], ref.ordered(protected, references), kw["sample_weight"])
    totals = weighted.sum(min_count=1)
    for reference in dict.fromkeys(references):
        groups = [p for p, r in zip(protected, references) if r == reference] + [reference]
        if not ((totals[groups] <= 1).any() or totals[groups].isna().any()):
            yield groups, weighted


def stacked_refusal(kw):
    """A row the regression cannot take: an infinite weighted membership in a fitted group,
    a positive one with an infinite outcome; or an infinite sum of weights."""
    y = as_float(kw["outcome"]).to_numpy()
    for groups, weighted in _fitted(kw):
        for group in groups:
            if np.isinf(weighted[group]).any():
                return (f"The weighted membership in group {group!r} is infinite on some row; "
                        "the regression cannot give a row an infinite weight.")
            if (~np.isfinite(y[weighted[group].to_numpy() > 0])).any():
                return (f"outcome is missing or infinite on some row of group {group!r} with a "
                        "positive weighted membership; the regression cannot be fitted.")
        weight = kw["sample_weight"]
        total = len(kw["outcome"]) if weight is None else as_float(weight).sum(min_count=1)
        if not np.isfinite(total):
            return (f"sample_weight sums to {total}; the regression's degrees of freedom "
                    "need a finite sum of weights.")
    return None


def stacked_check(result, kw):
    logistic = kw["regression_type"] == "logistic"
    want = ref.stacked_table(kw["group_data"], kw["protected_groups"], kw["reference_groups"],
                             kw["outcome"], kw["sample_weight"], logistic)
    table = result.summary_table
    assert_table(table, want, COUNTS)
    fitted = [g for groups, _ in _fitted(kw) for g in groups]
    assert table.drop(index=fitted)[["Coefficients", "P-Values"]].isna().all().all()
    for groups, weighted in _fitted(kw):
        means = [(weighted[g].clip(lower=0) * as_float(kw["outcome"])).sum()
                 / weighted[g].clip(lower=0).sum() for g in groups]
        if want.loc[groups, "Unfitted"].any() or (logistic and any(m <= 0 or m >= 1 for m in means)):
            continue  # no finite maximum of the likelihood: nothing to compare with
        # The logistic fit is iterative: its reference is as close as its convergence.
        rtol = 1e-4 if logistic else 1e-9
        part = want.loc[groups]
        assert_table(table.loc[groups], part, {"Coefficients": "Coefficients", "Averages": "Averages"}, rtol)
        if (part["Standard Errors"] > 1e-6 * part["Coefficients"].abs().clip(lower=1)).all():
            assert_table(table.loc[groups], part, {c: c for c in
                                                   ["Standard Errors", "T-Statistics", "P-Values"]}, rtol)
