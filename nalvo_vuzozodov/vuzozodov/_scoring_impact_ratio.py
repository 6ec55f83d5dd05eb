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
from nalvo_vuzozodov.vuzozodov._adverse_impact_ratio import adverse_impact_ratio
from nalvo_vuzozodov.vuzozodov._intersectional_adverse_impact_ratio import (
    _intersectional_adverse_impact_ratio,
)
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
    first, widened = _intersectional_adverse_impact_ratio(
        group_data=group_data,
        protected_groups=race_ethnicity_groups[:-1] + gender_groups[:-1],
        reference_groups=[race_ethnicity_groups[-1]] * races + [gender_groups[-1]] * genders,
        group_categories=[const.RACE_ETHNICITY] * races + [const.GENDER] * genders,
        outcome=outcome,
        air_threshold=ratio_threshold,
        percent_difference_threshold=difference_threshold,
        label=None,
        sample_weight=sample_weight,
        max_for_fishers=max_for_fishers,
        shortfall_method=shortfall_method,
    )
    table = first.summary_table
    table.rename(columns=renaming, errors="raise", inplace=True)

    total = _applicant_total(widened, sample_weight)
    applicants = table[const.NUMBER_OF_APPLICANTS]
    intersectional = table.index[table[const.GROUP_CATEGORY] == const.INTERSECTIONAL]
    unknown_table = pd.DataFrame(
        {
            const.GROUP_CATEGORY: [const.RACE_ETHNICITY, const.GENDER, const.INTERSECTIONAL],
            const.TOTAL_UNKNOWN: [
                total - applicants.loc[rows].sum(min_count=1)
                for rows in (race_ethnicity_groups, gender_groups, intersectional)
            ],
        }
    ).set_index(const.GROUP_CATEGORY)

    # A missing share (a missing count, or 0 of 0) is not small.
    small = (applicants / total) < SMALL_GROUP_SHARE
    small_group_table = table.loc[small, [const.NUMBER_OF_APPLICANTS, rate_label]].copy(deep=True)
    kept = table[~small] if drop_small_groups else table

    # The highest rate of each category makes its reference. A category none of whose
    # kept groups has a rate has no reference, and is left out of the comparison.
    references = {}
    for category, rows in kept.groupby(const.GROUP_CATEGORY, sort=False):
        rates = rows[rate_label]
        if rates.notna().any():
            references[category] = rates.idxmax()
    compared = kept[
        kept[const.GROUP_CATEGORY].isin(list(references))
        & ~kept.index.isin(list(references.values()))
    ]
    categories = list(compared[const.GROUP_CATEGORY])
    result = adverse_impact_ratio(
        group_data=widened,
        protected_groups=list(compared.index),
        reference_groups=[references[category] for category in categories],
        group_categories=categories,
        outcome=outcome,
        air_threshold=ratio_threshold,
        percent_difference_threshold=difference_threshold,
        sample_weight=None,
        max_for_fishers=max_for_fishers,
        shortfall_method=shortfall_method,
    )
    report = result.summary_table
    report.rename(columns=renaming, errors="raise", inplace=True)
    with np.errstate(divide="ignore", invalid="ignore"):
        for reference in dict.fromkeys(result.reference_groups):
            rate = report.loc[reference, rate_label]
            report.loc[reference, rate_difference_label] = rate - rate
            report.loc[reference, const.IMPACT_RATIO] = rate / rate

    result.ratio_threshold = result.air_threshold
    result.air_threshold = None
    result.statistical_significance = None
    result.drop_small_groups = drop_small_groups
    result.unknown_table = unknown_table
    result.small_group_table = small_group_table
    return result


def _applicant_total(widened: pd.DataFrame, sample_weight: Optional[pd.Series]) -> float:
    """The number of applicants, or their total weight (missing weights skipped; missing
    when every weight is)."""
    if sample_weight is None:
        return widened.shape[0]
    weight = cast_weights(sample_weight)
    return float(group_tally([weight.rename("weight")])["total"].iloc[0])
