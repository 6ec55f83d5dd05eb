import itertools
from typing import Dict, List, NamedTuple, Optional, Tuple

import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.columns import select_columns
from nalvo_vuzozodov._engine_api.intersections import intersect

from nalvo_vuzozodov.types import ShortfallMethod, Vuzozodov
from nalvo_vuzozodov.utils import pgrg_ordered
from nalvo_vuzozodov.vuzozodov._adverse_impact_ratio import adverse_impact_ratio
from nalvo_vuzozodov.vuzozodov._prologue import cast_weights, check_groups
from nalvo_vuzozodov.vuzozodov._vuzozodov_validations import check_column_values
from nalvo_vuzozodov.vuzozodov._vuzozodov_validations import check_sample_weight_values


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def _intersectional_adverse_impact_ratio(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    air_threshold: float,
    percent_difference_threshold: float,
    label: Optional[pd.Series] = None,
    sample_weight: Optional[pd.Series] = None,
    max_for_fishers: int = const.MAX_FOR_FISHERS,
    shortfall_method: Optional[ShortfallMethod] = ShortfallMethod.TO_REFERENCE_MEAN,
) -> Tuple[Vuzozodov, pd.DataFrame]:
    """The adverse impact ratio of every protected and reference group pair and of every
    intersection of groups across the group categories.

    Each category's groups (protected groups in order, then its reference group) are
    combined with every other category's, the last category varying fastest; an
    intersection is named by its groups joined by "/" and compared with the intersection
    of the categories' reference groups. Its membership is the product of its groups'
    memberships (missing when any of them is), times the row's weight when weights are
    given.

    Returns:
        The AIR record of the given pairs and the intersections (category
        "Intersectional"), and the widened group data: the group columns (times the
        weights when given) followed by one column per intersection.
    """
    wide = widen(
        group_data, protected_groups, reference_groups, group_categories, outcome, label,
        sample_weight,
    )
    result = adverse_impact_ratio(
        group_data=wide.group_data,
        protected_groups=wide.protected_groups,
        reference_groups=wide.reference_groups,
        group_categories=wide.group_categories,
        outcome=outcome,
        air_threshold=air_threshold,
        percent_difference_threshold=percent_difference_threshold,
        label=label,
        sample_weight=None,
        max_for_fishers=max_for_fishers,
        shortfall_method=shortfall_method,
    )
    return result, wide.group_data


class Widened(NamedTuple):
    """The widened group data and its comparison: the given pairs, then every
    intersection (category "Intersectional") against the intersection of the categories'
    reference groups."""

    group_data: pd.DataFrame
    protected_groups: List[str]
    reference_groups: List[str]
    group_categories: List[str]


def widen(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    label: Optional[pd.Series],
    sample_weight: Optional[pd.Series],
) -> Widened:
    """The checks of the group data, outcome, label and weights, in their order, then the
    group columns (times the weights when given) followed by one column per
    intersection, and the lists of the comparison."""
    check_groups(group_data, protected_groups, reference_groups, group_categories)
    groups = pgrg_ordered(protected_groups=protected_groups, reference_groups=reference_groups)
    columns = select_columns(group_data, groups)
    check_column_values(group_data, outcome, "outcome", "boolean")
    if label is not None:
        check_column_values(group_data, label, "label", "boolean")
    if sample_weight is not None:
        check_sample_weight_values(group_data, sample_weight)
        sample_weight = cast_weights(sample_weight)

    members = _category_members(protected_groups, reference_groups, group_categories)
    intersections = list(itertools.product(*members))
    names = ["/".join(intersection) for intersection in intersections]
    _check_names_distinct(groups, intersections, names)

    position = {group: j for j, group in reversed(list(enumerate(groups)))}
    weighted, products = intersect(
        columns,
        [[position[group] for group in intersection] for intersection in intersections],
        weight=sample_weight,
    )
    data = {}
    for j, (group, column) in enumerate(zip(groups, columns)):
        data[group] = weighted[j] if sample_weight is not None else column.array.copy()
    data.update(zip(names, products))
    # Every array is new (the engine's, or a copy): the frame takes them as they are.
    widened = pd.DataFrame(data, index=group_data.index, copy=False)

    others = len(intersections) - 1
    return Widened(
        widened,
        protected_groups + names[:-1],
        reference_groups + [names[-1]] * others,
        group_categories + [const.INTERSECTIONAL] * others,
    )


def _category_members(
    protected_groups: List[str], reference_groups: List[str], group_categories: List[str]
) -> List[List[str]]:
    """Each category's groups in the order of the ordered group table (each reference
    group after its protected groups), the categories in order of first appearance."""
    members: Dict[str, List[str]] = {}
    for group, category in pgrg_ordered(protected_groups, reference_groups, group_categories):
        members.setdefault(category, []).append(group)
    return list(members.values())


def _check_names_distinct(
    groups: List[str], intersections: List[Tuple[str, ...]], names: List[str]
) -> None:
    """Names joined by "/" can meet: "Asian/PI" with "Female" and "Asian" with
    "PI/Female" both give "Asian/PI/Female", and a group may itself be called like an
    intersection. One column would then overwrite the other; refuse that. (A single
    group of a category of its own is its own intersection, with the same values.)"""
    made_by = {group: (group,) for group in groups}
    for intersection, name in zip(intersections, names):
        if made_by.setdefault(name, intersection) != intersection:
            raise ValueError(
                f'Intersection name "{name}" would name two different columns; rename the '
                'groups so that their names joined by "/" are distinct.'
            )
