from typing import List, Optional, Union

from pandas import DataFrame, Series
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov.types import StatSig


@validate_arguments(config=dict(arbitrary_types_allowed=True, smart_union=True))
def bootstrapping(
    group_data: DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: Series,
    sample_weight: Optional[Series] = None,
    resamples: int = const.RESAMPLES,
    sample: Union[float, int] = const.SAMPLE,
    seed: Optional[int] = None,
    replace: bool = False,
) -> StatSig:
    """Bootstrapped significance of each protected group against its reference group."""
    raise NotImplementedError("Bootstrapping will be implemented soon.")
