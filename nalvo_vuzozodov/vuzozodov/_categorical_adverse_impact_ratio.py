from typing import Any, List, NamedTuple, Optional

import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.keyed import factorize, keyed_tally, KeyedTally

from nalvo_vuzozodov.types import StatSigTest, Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.utils._group_table import GroupLayout
from nalvo_vuzozodov.vuzozodov._epilogue import check_not_negative, record
from nalvo_vuzozodov.vuzozodov._keyed_air import air_practically_significant, keyed_air
from nalvo_vuzozodov.vuzozodov._prologue import cast_weights, check_groups, narrow
from nalvo_vuzozodov.vuzozodov._vuzozodov_validations import (
    check_in_categories,
    check_no_missing,
    check_same_index,
    check_same_length,
    check_sample_weight_values,
)


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def categorical_adverse_impact_ratio(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    air_threshold: float,
    percent_difference_threshold: float,
    category_order: List[Any],
    label: Optional[pd.Series] = None,
    sample_weight: Optional[pd.Series] = None,
    max_for_fishers: int = const.MAX_FOR_FISHERS,
) -> Vuzozodov:
    """Calculate the Adverse Impact Ratio (AIR) of an outcome that takes one of several
    categories ranked by favourability (for example "bad", "good", "great", "best").

    For each category, favourable means that category or a more favourable one, and the
    AIR of each protected group is computed as by `adverse_impact_ratio` with that
    meaning: the "great" block counts "great" and "best" as favourable, and the block of
    the least favourable category counts every row as favourable.

    Args:
        group_data: One row per person and one numeric column per demographic group,
            holding membership as 0/1 or as a probability.
        protected_groups: The protected group columns.
        reference_groups: The reference group of each protected group, same positions.
        group_categories: The category of each pair, same positions.
        outcome: Each row's category, one of ``category_order``, on the row index of
            ``group_data``.
        air_threshold: An AIR below it can be practically significant.
        percent_difference_threshold: A difference of favourable rates above it can be
            practically significant (20% is given as 0.2).
        category_order: The categories from the least to the most favourable, unique.
        label: Optional true outcome in the same categories; adds "Total Label" and
            "Average Label". Defaults to None.
        sample_weight: Optional non-negative row weights. Defaults to None.
        max_for_fishers: Cell bound at or below which the 2x2 test is Fisher's exact
            test rather than the chi-squared test. Defaults to 100.

    Returns:
        Vuzozodov: the summary table indexed by "Group" and "Category" (the category as
        text), one block per category from the most favourable ("Ordinal" 0) to the
        least favourable, and the test table in the same layout.
    """
    check_groups(group_data, protected_groups, reference_groups, group_categories)
    groups = narrow(group_data, protected_groups, reference_groups)
    outcome_codes = _check_categorical(group_data, outcome, "outcome", category_order)
    check_not_negative("air_threshold", air_threshold)
    check_not_negative("percent_difference_threshold", percent_difference_threshold)
    if len(set(category_order)) != len(category_order):
        raise ValueError("category_order must be unique.")
    label_codes = None
    if label is not None:
        label_codes = _check_categorical(group_data, label, "label", category_order)
    check_sample_weight_values(group_data, sample_weight)
    weights = cast_weights(sample_weight)

    # Ordinal 0 for the most favourable category, n - 1 for the least favourable.
    encoder = {category: ordinal for ordinal, category in enumerate(reversed(category_order))}
    texts = [_category_text(category=category) for category in encoder]

    # One pass per coded column: every (category, group) pair at once. A row counts as
    # favourable in the block of its own category and of every less favourable one.
    rows = group_data.shape[0]
    by_outcome = _at_or_below(
        keyed_tally(groups.columns, outcome_codes.codes, len(outcome_codes.keys), weight=weights),
        [encoder[key] for key in outcome_codes.keys],
        len(encoder),
    )
    label_sums = None
    if label_codes is not None:
        label_sums = _at_or_below(
            keyed_tally(groups.columns, label_codes.codes, len(label_codes.keys), weight=weights),
            [encoder[key] for key in label_codes.keys],
            len(encoder),
        ).at_or_below
    layout = GroupLayout(protected_groups, reference_groups, group_categories)
    blocks = len(encoder)
    columns = keyed_air(
        layout,
        np.tile(by_outcome.count, (blocks, 1)),
        np.full(blocks, rows),
        np.tile(by_outcome.total, (blocks, 1)),
        by_outcome.at_or_below,
        label_sums,
        max_for_fishers,
    )
    columns[const.PRACTICALLY_SIGNIFICANT] = air_practically_significant(
        columns, layout, air_threshold, percent_difference_threshold
    )
    columns[const.OBSERVATIONS] = columns[const.OBSERVATIONS].astype(np.int64)
    columns[const.ORDINAL] = np.arange(blocks, dtype=np.int64)

    names = [const.REFERENCE_GROUP, const.GROUP_CATEGORY, const.ORDINAL]
    names += [const.OBSERVATIONS, const.PERCENT_MISSING, const.TOTAL]
    if label is not None:
        names += [const.TOTAL_LABEL, const.AVERAGE_LABEL]
    names += [
        const.FAVORABLE,
        const.PERCENT_FAVORABLE,
        const.PERCENT_DIFFERENCE_FAVORABLE,
        const.AIR_VALUES,
        const.P_VALUES,
        const.PRACTICALLY_SIGNIFICANT,
    ]
    labels = np.array(texts, dtype=object)
    summary = layout.block_frame(columns, names, const.CATEGORY, labels)
    # The test table lays out the counts, empty.
    tests = {const.OBSERVATIONS: np.nan, const.PERCENT_MISSING: np.nan, const.TOTAL: np.nan}
    test_table = layout.block_frame(
        {**columns, **tests},
        names[:3] + list(tests) + [const.P_VALUES, const.CHI_SQUARED],
        const.CATEGORY,
        labels,
    )
    return record(
        VuzozodovCalculation.CATEGORICAL_ADVERSE_IMPACT_RATIO,
        summary,
        StatSigTest.FISHERS_OR_CHI_SQUARED,
        test_table,
        protected_groups,
        reference_groups,
        group_categories,
        air_threshold=air_threshold,
        percent_difference_threshold=percent_difference_threshold,
        max_for_fishers=max_for_fishers,
    )


@validate_arguments
def _category_text(category: str) -> str:
    """A category as the "Category" level shows it: text as it is, a number as its
    decimal text; anything else is refused by the validator."""
    return category


def _check_categorical(group_data: pd.DataFrame, column: pd.Series, name: str, category_order):
    """The checks of a categorical column, in their order (missing values, length,
    index, values outside ``category_order``); returns its codes."""
    try:
        coded, error = factorize(column), None
        any_missing = coded.any_missing
    except TypeError as unhashable:
        coded, error, any_missing = None, unhashable, bool(column.isna().any())
    check_no_missing(any_missing, name)
    check_same_length(group_data, column, name)
    check_same_index(group_data, column, name)
    if error is not None:
        raise error
    check_in_categories(coded.keys, category_order, name)
    return coded


class _Cumulative(NamedTuple):
    """Per group (last axis): ``count`` and ``total`` over every row, and per ordinal k
    (first axis) ``at_or_below``, the sum of the weighted memberships of the rows whose
    ordinal is at most k (NaN when no term of that sum is present: a row of a higher
    ordinal adds a present 0, unless its weighted membership is infinite, for infinity
    times 0 is NaN)."""

    count: np.ndarray
    total: np.ndarray
    at_or_below: np.ndarray


def _at_or_below(tally: KeyedTally, ordinal_of_key: List[int], ordinals: int) -> _Cumulative:
    groups = tally.count.shape[1]
    count = np.zeros((ordinals, groups), dtype=np.int64)
    total = np.zeros((ordinals, groups))
    infinite = np.zeros((ordinals, groups), dtype=np.int64)
    index = np.asarray(ordinal_of_key, dtype=np.intp)
    count[index] = tally.count
    total[index] = np.where(tally.count > 0, tally.total, 0.0)
    infinite[index] = tally.infinite
    count_below = np.cumsum(count, axis=0)
    finite = count - infinite
    finite_above = finite.sum(axis=0) - np.cumsum(finite, axis=0)
    sums = np.cumsum(total, axis=0)
    at_or_below = np.where(count_below + finite_above > 0, sums, np.nan)
    count_all = count.sum(axis=0)
    return _Cumulative(count_all, np.where(count_all > 0, sums[-1], np.nan), at_or_below)

