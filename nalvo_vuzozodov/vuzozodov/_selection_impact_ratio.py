from typing import List, Optional

import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.columns import engine_series, scan_values

from nalvo_vuzozodov.types import ShortfallMethod, Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.vuzozodov._scoring_impact_ratio import (
    _postprocess_noa_document_specification,
    check_category_sums,
)
from nalvo_vuzozodov.vuzozodov._vuzozodov_validations import check_binary, check_no_missing


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def selection_impact_ratio(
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
    """The impact-ratio report of a selection: for every race/ethnicity group, gender
    group and intersection of the two, the number of applicants, the number selected,
    the selection rate, the rate difference and the impact ratio against the category's
    group with the highest selection rate.

    Args:
        group_data: One row per applicant and one numeric column per group, holding
            membership as 0/1 or as a probability; within a row the race/ethnicity columns
            add up to at most 1, and so do the gender columns (a missing or smaller sum
            counts the rest of the applicant as unknown).
        race_ethnicity_groups: The race/ethnicity columns, for example "Hispanic or
            Latino", "White", "Black or African American", "Native Hawaiian or Pacific
            Islander", "Asian", "Native American or Alaska Native", "Two or More Races".
        gender_groups: The gender columns, for example "Male", "Female".
        outcome: 1 (or True) for a selected applicant, 0 (or False) otherwise.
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
    scan = scan_values(engine_series(outcome))
    check_no_missing(scan["any_missing"], "outcome")
    check_binary(scan["any_not_binary"], "outcome")
    check_category_sums(group_data, race_ethnicity_groups, gender_groups)
    result = _postprocess_noa_document_specification(
        group_data=group_data,
        race_ethnicity_groups=race_ethnicity_groups,
        gender_groups=gender_groups,
        outcome=outcome,
        ratio_threshold=ratio_threshold,
        difference_threshold=difference_threshold,
        sample_weight=sample_weight,
        max_for_fishers=max_for_fishers,
        shortfall_method=shortfall_method,
        drop_small_groups=drop_small_groups,
        rate_label=const.SELECTION_RATE,
        favorable_label=const.NUMBER_SELECTED,
        rate_difference_label=const.SELECTION_RATE_DIFFERENCE,
    )
    result.vuzozodov_type = VuzozodovCalculation.SELECTION_IMPACT_RATIO
    return result
