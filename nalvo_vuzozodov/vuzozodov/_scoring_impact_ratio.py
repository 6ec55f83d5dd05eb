from typing import List, Optional

import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.columns import engine_series, scan_values, select_columns
from nalvo_vuzozodov._engine_api.intersections import any_row_sum_above
from nalvo_vuzozodov._engine_api.quantiles import at_least
from nalvo_vuzozodov._engine_api.quantiles import median as median_score
from nalvo_vuzozodov._engine_api.tally import group_tally

from nalvo_vuzozodov.types import ShortfallMethod, Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.vuzozodov._adverse_impact_ratio import air_columns, air_prologue
from nalvo_vuzozodov.vuzozodov._intersectional_adverse_impact_ratio import widen
from nalvo_vuzozodov.vuzozodov._prologue import as_continuous, cast_weights, numeric_column
from nalvo_vuzozodov.vuzozodov._vuzozodov_validations import check_no_missing

# A category's memberships may add up to 1 plus the rounding of estimated probabilities.
CATEGORY_SUM_TOLERANCE = 1e-9
# Groups below this share of the applicants are small.
SMALL_GROUP_SHARE = 0.02


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def scoring_impact_ratio(
    group_data: pd.DataFrame,
    race_ethnicity_groups: List[str],
    gender_groups: List[str],
    outcome: pd.Series,
    ratio_threshold: float,
    difference_threshold: float,
    sample_weight: Optional[pd.Series] = None,
    max_for_fishers: int = const.MAX_FOR_FISHERS,
    shortfall_method: Optional[ShortfallMethod] = ShortfallMethod.TO_REFERENCE_MEAN,
    drop_small_groups: Optional[bool] = True,
) -> Vuzozodov:
    """The impact-ratio report of a score: for every race/ethnicity group, gender group
    and intersection of the two, the number of applicants, the number with a score at or
    above the median score of all applicants, their rate, the rate difference and the
    impact ratio against the category's group with the highest rate.

    Args:
        group_data: One row per applicant and one numeric column per group, holding
            membership as 0/1 or as a probability; within a row the race/ethnicity columns
            add up to at most 1, and so do the gender columns (a missing or smaller sum
            counts the rest of the applicant as unknown).
        race_ethnicity_groups: The race/ethnicity columns, for example "Hispanic or
            Latino", "White", "Black or African American", "Native Hawaiian or Pacific
            Islander", "Asian", "Native American or Alaska Native", "Two or More Races".
        gender_groups: The gender columns, for example "Male", "Female".
        outcome: The score of each applicant, higher being better.
        ratio_threshold: An impact ratio below it can be practically significant.
        difference_threshold: A rate difference above it can be practically significant.
        sample_weight: Optional non-negative weight of each applicant. Defaults to None.
        max_for_fishers: Cell bound at or below which the 2x2 test is Fisher's exact
            test. Defaults to 100.
        shortfall_method: How the "Shortfall" column is computed; None leaves it out.
            Defaults to "to_reference_mean".
        drop_small_groups: Whether groups of less than 2% of the applicants are left
            out of the comparison (they are listed in the small-group table either way).
            Defaults to True.

    Returns:
        Vuzozodov: the report (also as the ``report`` tables by category), with the
        "Total Unknown" table and the small-group table.
    """
    outcome = engine_series(outcome)
    check_no_missing(scan_values(outcome)["any_missing"], "outcome")
    check_category_sums(group_data, race_ethnicity_groups, gender_groups)
    sample_weight = cast_weights(sample_weight)
    scores = numeric_column(as_continuous(outcome), "outcome")
    # Unweighted, over every applicant; a score equal to the median is favourable.
    median = median_score(scores) if len(scores) else np.nan
    favorable = at_least(scores, median)
    result = _postprocess_noa_document_specification(
        group_data=group_data,
        race_ethnicity_groups=race_ethnicity_groups,
        gender_groups=gender_groups,
        outcome=favorable,
        ratio_threshold=ratio_threshold,
        difference_threshold=difference_threshold,
        sample_weight=sample_weight,
        max_for_fishers=max_for_fishers,
        shortfall_method=shortfall_method,
        drop_small_groups=drop_small_groups,
        rate_label=const.SCORING_RATE,
        favorable_label=const.NUMBER_WITH_SCORE_ABOVE_MEDIAN,
        rate_difference_label=const.SCORING_RATE_DIFFERENCE,
    )
    result.vuzozodov_type = VuzozodovCalculation.SCORING_IMPACT_RATIO
    return result


def check_category_sums(
    group_data: pd.DataFrame, race_ethnicity_groups: List[str], gender_groups: List[str]
) -> None:
    """Each row's memberships within a category add up to at most 1 (within rounding),
    or are all missing. A name that is not a column raises KeyError."""
    categories = [
        select_columns(group_data, groups)
        for groups in (race_ethnicity_groups, gender_groups)
    ]
    for columns in categories:
        if any_row_sum_above(columns, 1.0 + CATEGORY_SUM_TOLERANCE):
            raise ValueError("All group categories must sum up to 1.")


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def _postprocess_noa_document_specification(
    group_data: pd.DataFrame,
    race_ethnicity_groups: List[str],
    gender_groups: List[str],
    outcome: pd.Series,
    ratio_threshold: float,
    difference_threshold: float,
    sample_weight: Optional[pd.Series],
    max_for_fishers: int,
    shortfall_method: Optional[ShortfallMethod],
    drop_small_groups: Optional[bool],
    rate_label: str,
    favorable_label: str,
    rate_difference_label: str,
) -> Vuzozodov:
    """The impact-ratio report of a favourable outcome.

    The first comparison (every group and intersection against the last group of its
    list, and the intersection of the two last groups) gives the number of applicants
    of each group; from them come the "Total Unknown" of each category and the groups
    under 2% of the applicants. The group with the highest rate of each category then
    becomes its reference in the second comparison, whose table is the report."""
    for name, groups in (
        ("race_ethnicity_groups", race_ethnicity_groups),
        ("gender_groups", gender_groups),
    ):
        if not groups:
            raise ValueError(f"{name} is empty.")
    renaming = {
        const.TOTAL: const.NUMBER_OF_APPLICANTS,
        const.FAVORABLE: favorable_label,
        const.PERCENT_FAVORABLE: rate_label,
        const.AIR_VALUES: const.IMPACT_RATIO,
        const.PERCENT_DIFFERENCE_FAVORABLE: rate_difference_label,
    }
    races, genders = len(race_ethnicity_groups) - 1, len(gender_groups) - 1
    wide = widen(
        group_data,
        race_ethnicity_groups[:-1] + gender_groups[:-1],
        [race_ethnicity_groups[-1]] * races + [gender_groups[-1]] * genders,
        [const.RACE_ETHNICITY] * races + [const.GENDER] * genders,
        outcome,
        None,
        sample_weight,
    )
    # The first comparison, with the adverse impact ratio's checks: its applicants and
    # rates are all that the report reads of it.
    first = air_prologue(
        wide.group_data,
        wide.protected_groups,
        wide.reference_groups,
        wide.group_categories,
        outcome,
        ratio_threshold,
        difference_threshold,
        None,
        None,
    )
    groups, categories = first.layout.groups, first.layout.categories
    tally = first.tally()
    applicants = tally["total"].to_numpy()
    with np.errstate(divide="ignore", invalid="ignore"):
        rates = tally["favorable"].to_numpy() / applicants

    total = _applicant_total(wide.group_data, sample_weight)
    by_group = pd.Series(applicants, index=first.layout.index())
    intersectional = [group for group, category in zip(groups, categories)
                      if category == const.INTERSECTIONAL]
    unknown_table = pd.DataFrame(
        {
            const.GROUP_CATEGORY: [const.RACE_ETHNICITY, const.GENDER, const.INTERSECTIONAL],
            const.TOTAL_UNKNOWN: [
                total - by_group.loc[rows].sum(min_count=1)
                for rows in (race_ethnicity_groups, gender_groups, intersectional)
            ],
        }
    ).set_index(const.GROUP_CATEGORY)

    # A missing share (a missing count, or 0 of 0) is not small.
    with np.errstate(divide="ignore", invalid="ignore"):
        small = (applicants / total) < SMALL_GROUP_SHARE
    small_group_table = pd.DataFrame(
        {const.NUMBER_OF_APPLICANTS: applicants[small], rate_label: rates[small]},
        index=pd.Index(np.array(groups, dtype=object)[small], name=const.GROUP_NAMES),
    )
    kept = ~small if drop_small_groups else np.ones(len(groups), dtype=bool)

    # The highest rate of each category makes its reference (the first of equal rates).
    # A category none of whose kept groups has a rate has no reference, and is left out
    # of the comparison.
    references = {}
    for category in dict.fromkeys(categories[kept]):
        members = np.flatnonzero(kept & (categories == category))
        if not np.isnan(rates[members]).all():
            references[category] = groups[members[np.nanargmax(rates[members])]]
    chosen = set(references.values())
    compared = [
        j for j in np.flatnonzero(kept)
        if categories[j] in references and groups[j] not in chosen
    ]
    protected_groups = [groups[j] for j in compared]
    group_categories = [categories[j] for j in compared]
    reference_groups = [references[category] for category in group_categories]
    second = air_prologue(
        wide.group_data,
        protected_groups,
        reference_groups,
        group_categories,
        outcome,
        ratio_threshold,
        difference_threshold,
        None,
        None,
    )
    columns, names = air_columns(
        second, ratio_threshold, difference_threshold, max_for_fishers, shortfall_method
    )
    # Each reference row is compared with itself.
    reference_rows = np.unique(second.layout.reference)
    with np.errstate(divide="ignore", invalid="ignore"):
        rate = columns[const.PERCENT_FAVORABLE][reference_rows]
        columns[const.PERCENT_DIFFERENCE_FAVORABLE][reference_rows] = rate - rate
        columns[const.AIR_VALUES][reference_rows] = rate / rate
    report = second.layout.frame(
        {renaming.get(name, name): values for name, values in columns.items()},
        [renaming.get(name, name) for name in names],
    )
    return Vuzozodov(
        vuzozodov_type=VuzozodovCalculation.ADVERSE_IMPACT_RATIO,
        summary_table=report,
        protected_groups=protected_groups,
        reference_groups=reference_groups,
        group_categories=group_categories,
        statistical_significance=None,
        ratio_threshold=ratio_threshold,
        percent_difference_threshold=difference_threshold,
        max_for_fishers=max_for_fishers,
        shortfall_method=shortfall_method,
        drop_small_groups=drop_small_groups,
        unknown_table=unknown_table,
        small_group_table=small_group_table,
    )


def _applicant_total(widened: pd.DataFrame, sample_weight: Optional[pd.Series]) -> float:
    """The number of applicants, or their total weight (missing weights skipped; missing
    when every weight is)."""
    if sample_weight is None:
        return widened.shape[0]
    weight = cast_weights(sample_weight)
    return float(group_tally([weight.rename("weight")])["total"].iloc[0])
