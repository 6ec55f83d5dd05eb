"""Plain pandas versions of the rate metrics, the group tests and the impact-ratio report,
as a careful analyst would write them: whole-column operations on the weighted
membership columns, then a few lines of arithmetic on the per-group totals. SciPy's
tests of a 2x2 table stand in for the library's own. Every function returns the numbers
that the matching library call reports, keyed by group, for the checks of
more_metrics.py."""
import numpy as np
import pandas as pd
from scipy.stats import chi2_contingency, fisher_exact

from run import GROUPS, PROTECTED, REFERENCE

RACE = ["Black", "Hispanic", "Asian", "White"]
GENDER = ["Female", "Male"]


def weighted_members(data, columns=GROUPS):
    return data.frame[columns].mul(data.weight, axis=0)


def pair_test(favorable_p, total_p, favorable_r, total_r, max_for_fishers=100):
    """The p-value and statistic of one protected group against its reference group:
    Fisher's exact test when an observed or expected cell is at or below the bound,
    else Pearson's chi-squared test with Yates' correction."""
    table = np.array([[favorable_p, total_p - favorable_p], [favorable_r, total_r - favorable_r]])
    if np.isinf(table).any() or np.isnan(table).all():
        return np.nan, np.nan
    if (np.nansum(table, axis=0) == 0).any() or (np.nansum(table, axis=1) == 0).any():
        return 1.0, np.nan
    expected = np.outer(table.sum(axis=1), table.sum(axis=0)) / table.sum()
    if (expected <= max_for_fishers).any() or (table <= max_for_fishers).any():
        return fisher_exact(table)[1], np.nan
    statistic, p_value, _dof, _expected = chi2_contingency(table, correction=True)
    return p_value, statistic


def pair_tests(favorable, total, protected, reference, max_for_fishers=100):
    tests = [
        pair_test(favorable[p], total[p], favorable[r], total[r], max_for_fishers)
        for p, r in zip(protected, reference)
    ]
    return np.array([t[0] for t in tests]), np.array([t[1] for t in tests])


def favorable_totals(members, outcome):
    return members.count(), members.sum(), members.mul(outcome, axis=0).sum()


# --- rate metrics --------------------------------------------------------------------


def odds_ratio(data):
    count, total, favorable = favorable_totals(weighted_members(data), data.outcome)
    rate = favorable / total
    odds = rate / (1 - rate)
    p_values, _ = pair_tests(favorable, total, PROTECTED, REFERENCE)
    ratio = odds[PROTECTED].to_numpy() / odds[REFERENCE].to_numpy()
    return {"Observations": count, "Total": total, "Favorable": favorable, "Odds": odds,
            "Odds Ratio": pd.Series(ratio, PROTECTED), "P-Values": pd.Series(p_values, PROTECTED)}


def relative_rate(data):
    count, total, favorable = favorable_totals(weighted_members(data), data.outcome)
    unfavorable = total - favorable
    rate = unfavorable / total
    p_values, _ = pair_tests(favorable, total, PROTECTED, REFERENCE)
    ratio = rate[PROTECTED].to_numpy() / rate[REFERENCE].to_numpy()
    return {"Observations": count, "Unfavorable": unfavorable, "Percent Unfavorable": rate,
            "Relative Rate": pd.Series(ratio, PROTECTED), "P-Values": pd.Series(p_values, PROTECTED)}


def fishers_or_chi_squared(data, max_for_fishers=100):
    count, total, favorable = favorable_totals(weighted_members(data), data.outcome)
    p_values, statistics = pair_tests(favorable, total, PROTECTED, REFERENCE, max_for_fishers)
    return {"Observations": count, "Total": total, "P-Values": pd.Series(p_values, PROTECTED),
            "Chi-Squared": pd.Series(statistics, PROTECTED)}


def categorical_air(data, outcome, order):
    """The adverse impact ratio of each cut-off of the ranked categories: favourable is
    the category or a more favourable one."""
    members = weighted_members(data)
    ordinal = outcome.map({category: len(order) - 1 - i for i, category in enumerate(order)})
    total = members.sum()
    result = {}
    for k, category in enumerate(reversed(order)):
        favorable = members.mul(ordinal <= k, axis=0).sum()
        rate = favorable / total
        p_values, _ = pair_tests(favorable, total, PROTECTED, REFERENCE)
        air = rate[PROTECTED].to_numpy() / rate[REFERENCE].to_numpy()
        result[category] = {"Favorable": favorable, "AIR": pd.Series(air, PROTECTED),
                            "P-Values": pd.Series(p_values, PROTECTED)}
    return result


# --- the impact-ratio report ---------------------------------------------------------


def impact_report(data, favorable_outcome, small_share=0.02):
    """Every race and gender group and every intersection of the two: applicants,
    favourable counts and rates; in each category the group of the highest rate is the
    reference of the others (groups under 2% of the applicants left out)."""
    weight = data.weight
    columns = {name: data.frame[name] * weight for name in RACE + GENDER}
    for race in RACE:
        for gender in GENDER:
            columns[f"{race}/{gender}"] = data.frame[race] * data.frame[gender] * weight
    members = pd.DataFrame(columns)
    applicants = members.sum()
    favorable = members.mul(favorable_outcome, axis=0).sum()
    rate = favorable / applicants
    everyone = weight.sum()
    categories = {"Race/Ethnicity": RACE, "Gender": GENDER,
                  "Intersectional": [n for n in members.columns if "/" in n]}
    unknown = {name: everyone - applicants[groups].sum() for name, groups in categories.items()}
    share = applicants / everyone
    protected, reference = [], []
    for groups in categories.values():
        kept = [g for g in groups if not share[g] < small_share]
        best = rate[kept].idxmax()
        protected += [g for g in kept if g != best]
        reference += [best] * (len(kept) - 1)
    p_values, _ = pair_tests(favorable, applicants, protected, reference)
    impact = rate[protected].to_numpy() / rate[reference].to_numpy()
    return {"Number of Applicants": applicants, "favorable": favorable, "rate": rate,
            "Impact Ratio": pd.Series(impact, protected), "P-Values": pd.Series(p_values, protected),
            "unknown": pd.Series(unknown)}


def scoring_report(data):
    return impact_report(data, data.score >= data.score.median())


def selection_report(data):
    return impact_report(data, data.outcome)
