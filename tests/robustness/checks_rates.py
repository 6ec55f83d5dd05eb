"""Shared comparison helpers, and the argument generators and result checks of the rate
metrics (adverse impact ratio, odds ratio, relative rate) against references.py."""
from typing import Dict

import numpy as np
import pandas as pd
from hypothesis import strategies as st

import references as ref
from inputs import Drawn

CUTOFF = 0.05
TOLERANCE = dict(rtol=1e-9, atol=1e-12)


def groups_of(d: Drawn) -> dict:
    return dict(
        group_data=d.group_data,
        protected_groups=list(d.layout.protected),
        reference_groups=list(d.layout.reference),
        group_categories=list(d.layout.categories),
    )


def assert_close(actual: pd.Series, expected, what: str, rtol=TOLERANCE["rtol"]):
    np.testing.assert_allclose(
        actual.to_numpy(dtype=np.float64), np.asarray(expected, dtype=np.float64),
        equal_nan=True, err_msg=what, rtol=rtol, atol=TOLERANCE["atol"],
    )


def assert_table(table: pd.DataFrame, want: pd.DataFrame, columns: Dict[str, str], rtol=TOLERANCE["rtol"]):
    """The library's ``table`` (index "Group") holds ``want``'s columns under the names
    ``columns`` maps them to, row for row."""
    assert list(table.index) == list(want.index)
    for name, source in columns.items():
        assert_close(table[name], want[source], name, rtol)


def near(value, bound) -> bool:
    return bool(np.isfinite(value) and np.isfinite(bound) and abs(value - bound) <= 1e-9 * max(1, abs(bound)))


def assert_flags(table, want, protected, value, decide):
    """"Practically Significant": "" where ``value`` is missing, else "Yes"/"No" as
    ``decide(row)`` says (None: too close to a bound to tell)."""
    for group in want.index:
        cell = table.at[group, "Practically Significant"]
        if group not in protected or np.isnan(want.at[group, value]):
            assert cell == "", group
            continue
        decision = decide(want.loc[group])
        if decision is not None:
            assert cell == ("Yes" if decision else "No"), group


def both(*parts):
    """All of the conditions, or None when one of them is too close to call."""
    if any(part is None for part in parts):
        return None
    return all(parts)


def below(value, bound):
    return None if near(value, bound) else bool(value < bound)


def above(value, bound):
    return None if near(value, bound) else bool(value > bound)


COUNTS = {c: c for c in ["Observations", "Percent Missing", "Total"]}
RATES = dict(COUNTS, **{c: c for c in ["Favorable", "Percent Favorable", "Percent Difference Favorable"]})


# Adverse impact ratio

def air_arguments(draw, d):
    return dict(
        groups_of(d), outcome=d.binary,
        air_threshold=draw(st.sampled_from([0.8, 0.0, 1.0, 2.0])),
        percent_difference_threshold=draw(st.sampled_from([0.0, 0.1, 0.2])),
        label=draw(st.sampled_from([None, d.binary_label])),
        sample_weight=d.sample_weight,
        max_for_fishers=draw(st.sampled_from([100, 0, 5])),
        shortfall_method=draw(st.sampled_from([None, "to_reference_mean", "to_combined_mean"])),
    )


def air_check(result, kw):
    protected, references = kw["protected_groups"], kw["reference_groups"]
    want = ref.rate_table(kw["group_data"], protected, references, kw["outcome"],
                          kw["sample_weight"], kw["label"], kw["max_for_fishers"])
    table = result.summary_table
    columns = dict(RATES, **{"AIR": "Ratio", "P-Values": "P-Values"})
    if kw["label"] is not None:
        columns.update({"Total Label": "Total Label", "Average Label": "Average Label"})
    assert_table(table, want, columns)
    assert_table(result.statistical_significance.summary_table, want, {"Chi-Squared": "Chi-Squared"})
    decide = lambda row: both(below(row["Ratio"], kw["air_threshold"]), row["P-Values"] < CUTOFF,
                              above(row["Percent Difference Favorable"], kw["percent_difference_threshold"]))
    assert_flags(table, want, protected, "Ratio", decide)
    if kw["shortfall_method"] is None:
        assert "Shortfall" not in table.columns
        return
    for p, r in zip(protected, references):
        if table.at[p, "Practically Significant"] != "Yes":
            assert np.isnan(table.at[p, "Shortfall"])
            continue
        tp, tr, fp, fr = want.at[p, "Total"], want.at[r, "Total"], want.at[p, "Favorable"], want.at[r, "Favorable"]
        expected = ((tp * fr - tr * fp) / (tp + tr) if kw["shortfall_method"] == "to_combined_mean"
                    else want.at[p, "Percent Difference Favorable"] * tp)
        assert_close(table.loc[[p], "Shortfall"], [expected], "Shortfall")


# Odds ratio

def odds_arguments(draw, d):
    return dict(
        groups_of(d), outcome=d.binary,
        odds_ratio_threshold=draw(st.sampled_from([0.8, 1.25, 0.0])),
        percent_difference_threshold=draw(st.sampled_from([0.0, 0.1, 0.2])),
        lower_score_favorable=draw(st.booleans()),
        label=draw(st.sampled_from([None, d.binary_label])),
        sample_weight=d.sample_weight,
        max_for_fishers=draw(st.sampled_from([100, 0, 5])),
    )


def odds_check(result, kw):
    protected, references = kw["protected_groups"], kw["reference_groups"]
    want = ref.rate_table(kw["group_data"], protected, references, kw["outcome"],
                          kw["sample_weight"], kw["label"], kw["max_for_fishers"])
    with np.errstate(divide="ignore", invalid="ignore"):
        want["Odds"] = want["Percent Favorable"] / (1 - want["Percent Favorable"])
        for p, r in zip(protected, references):
            op, orr = want.at[p, "Odds"], want.at[r, "Odds"]
            want.at[p, "Ratio"] = 1.0 if np.isinf(op) and np.isinf(orr) else op / orr
        if kw["label"] is not None:
            want["Label Odds"] = want["Average Label"] / (1 - want["Average Label"])
    lower = kw["lower_score_favorable"]
    word = "Unfavorable" if lower else "Favorable"
    columns = dict(COUNTS, **{word: "Favorable", f"Percent {word}": "Percent Favorable",
                              f"Percent Difference {word}": "Percent Difference Favorable",
                              "Odds": "Odds", "Odds Ratio": "Ratio", "P-Values": "P-Values"})
    if kw["label"] is not None:
        columns.update({"Label Odds": "Label Odds"})
        columns.update({"Label Unfavorable": "Total Label", "Percent Label Unfavorable": "Average Label"}
                       if lower else {"Total Label": "Total Label", "Average Label": "Average Label"})
    assert_table(result.summary_table, want, columns)

    def decide(row):
        difference = round(row["Percent Difference Favorable"], 15)
        threshold = kw["percent_difference_threshold"]
        if lower:
            return both(above(row["Ratio"], kw["odds_ratio_threshold"]), row["P-Values"] < CUTOFF,
                        below(difference, threshold))
        return both(below(row["Ratio"], kw["odds_ratio_threshold"]), row["P-Values"] < CUTOFF,
                    above(difference, threshold))

    assert_flags(result.summary_table, want, protected, "Ratio", decide)


# Relative rate

def rate_arguments(draw, d):
    return dict(
        groups_of(d), outcome=d.binary,
        ratio_threshold=draw(st.sampled_from([1.0, 1.25, 2.0])),
        percent_difference_threshold=draw(st.sampled_from([0.0, 0.1])),
        label=draw(st.sampled_from([None, d.binary_label])),
        sample_weight=d.sample_weight,
        max_for_fishers=draw(st.sampled_from([100, 0])),
        shortfall_method=draw(st.sampled_from([None, "to_reference_mean", "to_combined_mean"])),
    )


def rate_check(result, kw):
    protected, references = kw["protected_groups"], kw["reference_groups"]
    want = ref.rate_table(kw["group_data"], protected, references, kw["outcome"],
                          kw["sample_weight"], kw["label"], kw["max_for_fishers"])
    want["Unfavorable"] = want["Total"] - want["Favorable"]
    want["Percent Unfavorable"] = 1 - want["Percent Favorable"]
    with np.errstate(divide="ignore", invalid="ignore"):
        for p, r in zip(protected, references):
            want.at[p, "Ratio"] = want.at[p, "Percent Unfavorable"] / want.at[r, "Percent Unfavorable"]
    columns = dict(COUNTS, **{"Unfavorable": "Unfavorable", "Percent Unfavorable": "Percent Unfavorable",
                              "Percent Difference Unfavorable": "Percent Difference Favorable",
                              "Relative Rate": "Ratio", "P-Values": "P-Values"})
    table = result.summary_table
    assert_table(table, want, columns)
    decide = lambda row: both(above(row["Ratio"], kw["ratio_threshold"]), row["P-Values"] < CUTOFF,
                              above(row["Percent Difference Favorable"], kw["percent_difference_threshold"]))
    assert_flags(table, want, protected, "Ratio", decide)
    for p, r in zip(protected, references):
        if table.at[p, "Practically Significant"] != "Yes" or kw["shortfall_method"] is None:
            assert np.isnan(table.at[p, "Shortfall"])
            continue
        tp, tr, fp, fr = want.at[p, "Total"], want.at[r, "Total"], want.at[p, "Favorable"], want.at[r, "Favorable"]
        expected = ((tp * fr - tr * fp) / (tp + tr) if kw["shortfall_method"] == "to_combined_mean"
                    else want.at[p, "Percent Difference Favorable"] * tp)
        assert_close(table.loc[[p], "Shortfall"], [expected], "Shortfall")
