from typing import List, Optional

import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov.types import Vuzozodov


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def wasserstein(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    label: Optional[pd.Series] = None,
    sample_weight: Optional[pd.Series] = None,
    lower_score_favorable: bool = True,
) -> Vuzozodov:
    """Calculate the Wasserstein distance between the outcome distributions of each
    protected group and its reference group.

    Args:
        group_data: One row per person and one numeric column per demographic group,
            holding membership as 0/1 or as a probability.
        protected_groups: The protected group columns.
        reference_groups: The reference group of each protected group, same positions.
        group_categories: The category of each protected and reference pair, same
            positions.
        outcome: The outcome on the row index of ``group_data``.
        label: Optional true outcome. Defaults to None.
        sample_weight: Optional non-negative weight of each row. Defaults to None.
        lower_score_favorable: Whether a lower outcome is favourable. Defaults to True.

    Returns:
        Vuzozodov: the distances per group.
    """
    raise NotImplementedError("Wasserstein distance is not yet implemented.")


def _calculate_bias_components(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    outcome: pd.Series,
    table: pd.DataFrame,
) -> pd.DataFrame:
    """For each protected group, the signed area between the cumulative outcome
    distribution of its reference group and its own, split into the part where the
    reference distribution lies above ("Positive") and below ("Negative")."""
    sorted_outcome = outcome.sort_values()
    sorted_data = group_data.loc[sorted_outcome.index]
    cdf = sorted_data.cumsum() / table[const.TOTAL]
    cdf_difference = pd.DataFrame(
        cdf[reference_groups].to_numpy() - cdf[protected_groups].to_numpy(),
        index=cdf.index,
        columns=protected_groups,
    )
    outcome_delta = sorted_outcome.diff().shift(-1)
    assert outcome_delta.index.equals(cdf_difference.index)
    assert (outcome_delta.iloc[:-1] >= 0).all()

    delta_area = cdf_difference.mul(outcome_delta, axis=0)
    positive = cdf_difference > 0
    negative = cdf_difference < 0
    components = pd.DataFrame(index=protected_groups, columns=["Positive", "Negative"])
    for group in protected_groups:
        components.loc[group, "Positive"] = delta_area.loc[positive[group], group].sum(
            min_count=1
        )
        components.loc[group, "Negative"] = delta_area.loc[negative[group], group].sum(
            min_count=1
        )
    return components
