from typing import List, Optional

from pandas import DataFrame, Series
from pydantic import validate_arguments

from nalvo_vuzozodov.types import StatSig


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def two_sample_t_test(
    group_data: DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: Series,
    sample_weight: Optional[Series] = None,
) -> StatSig:
    """Two-sample t-test of each protected group against its reference group."""
    raise NotImplementedError("Bootstrapping will be implemented soon.")
