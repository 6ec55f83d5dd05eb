"""Argument generators, refusals and result checks of the scoring and selection impact
ratios: the report's applicant counts, favourable counts, rates, impact ratios and rate
differences, its reference groups (the highest rate of each category), and its "Total
Unknown" and small-group tables, all from the memberships, their products and the
weights by whole-column pandas arithmetic."""
from itertools import product

import numpy as np
import pandas as pd
from hypothesis import strategies as st

import faults
from checks_rates import assert_close
from inputs import as_float

INTERSECTIONAL = "Intersectional"


def _lists(d):
    race = [g for g, c in zip(d.layout.protected + d.layout.reference, d.layout.categories * 2) if c == "Race"]
    gender = [g for g, c in zip(d.layout.protected + d.layout.reference, d.layout.categories * 2) if c == "Gender"]
    return list(dict.fromkeys(race)), list(dict.fromkeys(gender))


def _exclusive(frame: pd.DataFrame, groups) -> pd.DataFrame:
    """The frame with each row of ``groups`` adding up to at most 1: on a row above 1 only
    the first group with a membership keeps it. Each column keeps its type where it can
    hold the new values."""
    values = pd.DataFrame({g: as_float(frame[g]) for g in groups})
    over = (values.sum(axis=1) > 1).to_numpy()
    if not over.any():
        return frame
    frame = frame.copy()
    seen = np.zeros(len(frame), dtype=bool)
    for g in groups:
        column = values[g].to_numpy().copy()
        column[over & seen] = 0.0
        seen |= column > 0
        try:
            frame[g] = pd.Series(column, index=frame.index).astype(frame[g].dtype)
        except (TypeError, ValueError):
            frame[g] = column
    return frame


def impact_arguments(scoring: bool):
    def arguments(draw, d):
        race, gender = _lists(d)
        frame = d.group_data
        if not gender:  # a layout of race alone: gender columns copied from race columns
            gender = ["Female", "Male"]
            frame = frame.assign(Female=frame[race[0]], Male=frame[race[-1]])
        if draw(st.integers(0, 4)):  # now and then the categories' sums left as drawn
            frame = _exclusive(_exclusive(frame, race), gender)
        return dict(
            group_data=frame, race_ethnicity_groups=race, gender_groups=gender,
            outcome=d.score if scoring else d.binary,
            ratio_threshold=draw(st.sampled_from([0.8, 1.0])),
            difference_threshold=draw(st.sampled_from([0.0, 0.1])),
            sample_weight=d.sample_weight,
            max_for_fishers=draw(st.sampled_from([100, 0])),
            shortfall_method=draw(st.sampled_from([None, "to_reference_mean"])),
            drop_small_groups=draw(st.sampled_from([True, False, None])),
        )

    return arguments


def impact_faults(scoring: bool):
    found = {"missing outcome": faults.outcome_missing}
    if not scoring:
        found["outcome of 2"] = faults.outcome_not_binary
    return found


def first_comparison(kw) -> pd.DataFrame:
    """Per group of the first comparison: its category and weighted membership column."""
    race, gender = kw["race_ethnicity_groups"], kw["gender_groups"]
    frame = pd.DataFrame({g: as_float(kw["group_data"][g]) for g in race + gender})
    columns, categories = {}, {}
    for groups, category in ((race, "Race/Ethnicity"), (gender, "Gender")):
        for g in groups:
            columns[g], categories[g] = frame[g], category
    for r, g in product(race, gender):
        columns[f"{r}/{g}"], categories[f"{r}/{g}"] = frame[r] * frame[g], INTERSECTIONAL
    widened = pd.DataFrame(columns)
    if kw["sample_weight"] is not None:
        widened = widened.mul(as_float(kw["sample_weight"]), axis=0)
    return widened, pd.Series(categories)


def _favourable(kw, scoring):
    y = as_float(kw["outcome"])
    return y >= y.median() if scoring else y == 1


def _plan(kw, scoring):
    widened, categories = first_comparison(kw)
    with np.errstate(all="ignore"):
        applicants = widened.sum(min_count=1)
        favourable = widened[_favourable(kw, scoring).to_numpy()].sum(min_count=1)
        favourable[applicants.notna() & favourable.isna()] = 0.0
        rates = favourable / applicants
    weight = kw["sample_weight"]
    total = len(widened) if weight is None else as_float(weight).sum(min_count=1)
    with np.errstate(all="ignore"):
        small = (applicants / total) < 0.02
    kept = ~small if kw["drop_small_groups"] else pd.Series(True, index=small.index)
    references = {}
    for category in dict.fromkeys(categories):
        candidates = rates[kept & (categories == category)].dropna()
        if len(candidates):
            references[category] = candidates.idxmax()
    return widened, categories, applicants, favourable, rates, total, small, kept, references


def impact_refusal(scoring: bool):
    def refusal(kw):
        if as_float(kw["outcome"]).isna().any():
            return None
        for groups in (kw["race_ethnicity_groups"], kw["gender_groups"]):
            sums = pd.DataFrame({g: as_float(kw["group_data"][g]) for g in groups}).sum(axis=1, min_count=1)
            if (sums > 1).any():
                return "All group categories must sum up to 1."
        widened, categories, *_ = _plan(kw, scoring)
        # 0 times an infinite weight leaves one column of a category missing on a row
        # where the others are not.
        for category in dict.fromkeys(categories):
            missing = widened.loc[:, (categories == category).to_numpy()].isna()
            if (missing.any(axis=1) & ~missing.all(axis=1)).any():
                return ("Every value in row belonging to the same group category must be all "
                        "missing or all non-missing.")
        *_, kept, references = _plan(kw, scoring)
        protected = [g for g in kept.index[kept] if categories[g] in references and g not in references.values()]
        if not protected:
            return "protected_groups is empty."
        return None

    return refusal


def impact_check(scoring: bool):
    words = (("Scoring Rate", "Number with Score Above Median", "Scoring Rate Difference") if scoring
             else ("Selection Rate", "Number Selected", "Selection Rate Difference"))

    def check(result, kw):
        rate_label, favourable_label, difference_label = words
        widened, categories, applicants, favourable, rates, total, small, kept, references = _plan(kw, scoring)
        table = result.summary_table
        assert result.vuzozodov_type == ("scoring_impact_ratio" if scoring else "selection_impact_ratio")
        rows = list(table.index)
        assert set(rows) <= set(kept.index[kept])
        assert_close(table["Number of Applicants"], applicants[rows], "Number of Applicants")
        assert_close(table[favourable_label], favourable[rows], favourable_label)
        assert_close(table[rate_label], rates[rows], rate_label)
        for group in rows:
            category = categories[group]
            assert table.at[group, "Group Category"] == category
            reference = references[category]
            is_reference = table.at[group, "Reference Group"] == ""
            assert (group == reference) == is_reference, group
            with np.errstate(all="ignore"):
                ratio = rates[group] / rates[reference]
                difference = rates[reference] - rates[group]
            assert_close(table.loc[[group], "Impact Ratio"], [ratio], "Impact Ratio")
            assert_close(table.loc[[group], difference_label], [difference], difference_label)
        sums = [applicants[kw["race_ethnicity_groups"]].sum(min_count=1),
                applicants[kw["gender_groups"]].sum(min_count=1),
                applicants[categories.index[categories == INTERSECTIONAL]].sum(min_count=1)]
        assert_close(result.unknown_table["Total Unknown"], [total - s for s in sums], "Total Unknown")
        assert list(result.small_group_table.index) == list(small.index[small])
        assert ("Shortfall" in table.columns) == (kw["shortfall_method"] is not None)

    return check
