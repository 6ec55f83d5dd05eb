from typing import List, Optional

import numpy as np
from pandas import DataFrame, Series
from pydantic import validate_arguments

from nalvo_vuzozodov.types import StatSig, StatSigTest

from ._fishers_or_chi_squared import fishers_or_chi_squared


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def fishers_exact(
    group_data: DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: Series,
    sample_weight: Optional[Series] = None,
) -> StatSig:
    """Fisher's exact test of each protected group against its reference group."""
    result = fishers_or_chi_squared(
        group_data=group_data,
        protected_groups=protected_groups,
        reference_groups=reference_groups,
        group_categories=group_categories,
        outcome=outcome,
        sample_weight=sample_weight,
        max_for_fishers=np.inf,
    )
    result.stat_sig_test = StatSigTest.FISHERS_EXACT
    return result
