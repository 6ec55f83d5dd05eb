from typing import List, Optional, Tuple

import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.columns import (
    engine_ready,
    engine_series,
    is_stored,
    scan_groups,
    scan_values,
)
from nalvo_vuzozodov._engine_api.quantiles import (
    cutoff_tally,
    CutoffTally,
    linear_quantiles,
    weighted_quantiles,
)

from nalvo_vuzozodov.types import StatSigTest, Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.utils._checks import reject_protected_reference_overlap
from nalvo_vuzozodov.utils._group_table import GroupLayout
from nalvo_vuzozodov.vuzozodov._adverse_impact_ratio import air_summary_columns
from nalvo_vuzozodov.vuzozodov._epilogue import check_not_negative, record
from nalvo_vuzozodov.vuzozodov._keyed_air import air_practically_significant, keyed_air
from nalvo_vuzozodov.vuzozodov._prologue import (
    GroupColumns,
    as_boolean,
    as_continuous,
    cast_weights,
    narrow,
    numeric_column,
)
from nalvo_vuzozodov.vuzozodov._vuzozodov_validations import (
    check_column_values,
    check_sample_weight_values,
    check_selected_groups,
    select_group_columns,
)

_TEST_COLUMNS = [
    const.REFERENCE_GROUP,
    const.GROUP_CATEGORY,
    const.QUANTILE_CUTOFF,
    const.OBSERVATIONS,
    const.PERCENT_MISSING,
    const.TOTAL,
    const.P_VALUES,
    const.CHI_SQUARED,
]


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def adverse_impact_ratio_by_quantile(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    air_threshold: float,
    percent_difference_threshold: float,
    quantiles: List[float],
    label: Optional[pd.Series] = None,
    sample_weight: Optional[pd.Series] = None,
    max_for_fishers: int = const.MAX_FOR_FISHERS,
    lower_score_favorable: bool = True,
    merge_bins: bool = True,
) -> Vuzozodov:
    """Calculate the Adverse Impact Ratio (AIR) of a continuous score at several
    cut-offs at once.

    Each quantile q sets a cut-off on the scores of the whole population such that about
    the share q of it, by count or by sample weight, lies on the favourable side: the
    lowest scores when lower scores are favourable, the highest otherwise. At each
    cut-off the score becomes a favourable (at or below the cut-off; at or above it with
    higher scores favourable) or unfavourable outcome, and the AIR of every protected
    group is computed for that outcome, as `adverse_impact_ratio` computes it without a
    shortfall. The scores are put in order once, and all cut-offs are tallied together.

    Without weights the cut-off of quantile q is the linear interpolation between the
    sorted scores (q = 1 gives the largest score). With weights it is the first score
    whose cumulative weight reaches q times the total weight, or, where the cumulative
    weight meets that share exactly, the midpoint with the next score; rows whose weight
    is missing or infinite take no part, as they take no part in the AIR.

    Args:
        group_data: One row per person and one numeric column per demographic group,
            holding membership as 0/1 or as a probability.
        protected_groups: The protected group columns.
        reference_groups: The reference group of each protected group, same positions.
        group_categories: The category of each protected and reference pair, same
            positions.
        outcome: The score of each row, on the row index of ``group_data``.
        air_threshold: An AIR below it can be practically significant.
        percent_difference_threshold: A difference of favourable rates above it can be
            practically significant.
        quantiles: The favourable shares to evaluate: at least one, all distinct, each
            above 0 and at most 1.
        label: Optional true outcome, 0/1 or boolean; adds "Total Label" and
            "Average Label". Defaults to None.
        sample_weight: Optional non-negative row weights; they weight the cut-offs and
            the AIR. Defaults to None.
        max_for_fishers: Cell bound at or below which the 2x2 test is Fisher's exact
            test rather than the chi-squared test. Defaults to 100.
        lower_score_favorable: Whether lower scores are the favourable ones. Defaults
            to True.
        merge_bins: Whether quantiles that share a cut-off are evaluated once, under
            the last of them. Defaults to True.

    Returns:
        Vuzozodov: the summary table indexed by "Group" and "Quantile" (one block of
        group rows per evaluated quantile, with its "Quantile Cutoff"), the stacked test
        table and the settings of the call.
    """
    groups, cutoffs, tally, label_given = _prepare(
        group_data,
        protected_groups,
        reference_groups,
        group_categories,
        outcome,
        air_threshold,
        percent_difference_threshold,
        quantiles,
        label,
        sample_weight,
        lower_score_favorable,
        merge_bins,
    )

    summary, test = _stacked_tables(
        cutoffs,
        tally,
        groups.rows,
        protected_groups,
        reference_groups,
        group_categories,
        air_threshold,
        percent_difference_threshold,
        max_for_fishers,
        label_given,
    )
    return record(
        VuzozodovCalculation.ADVERSE_IMPACT_RATIO_BY_QUANTILE,
        summary,
        StatSigTest.FISHERS_OR_CHI_SQUARED,
        test,
        protected_groups,
        reference_groups,
        group_categories,
        air_threshold=air_threshold,
        percent_difference_threshold=percent_difference_threshold,
        max_for_fishers=max_for_fishers,
        lower_score_favorable=lower_score_favorable,
    )


def _stacked_tables(
    cutoffs: List[Tuple[float, float]],
    tally: CutoffTally,
    rows: int,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    air_threshold: float,
    percent_difference_threshold: float,
    max_for_fishers: int,
    label_given: bool,
) -> Tuple[pd.DataFrame, pd.DataFrame]:
    """The summary and test tables: for each cut-off, the AIR table of its outcome,
    one block of group rows per cut-off, all blocks computed together and each table
    built once."""
    layout = GroupLayout(protected_groups, reference_groups, group_categories)
    blocks = len(cutoffs)
    totals = tally.totals

    def per_block(name: str) -> np.ndarray:
        return np.tile(totals[name].to_numpy(), (blocks, 1))

    columns = keyed_air(
        layout,
        per_block("count"),
        np.full(blocks, rows),
        per_block("total"),
        tally.favorable,
        per_block("label") if label_given else None,
        max_for_fishers,
    )
    columns[const.PRACTICALLY_SIGNIFICANT] = air_practically_significant(
        columns, layout, air_threshold, percent_difference_threshold
    )
    columns[const.QUANTILE_CUTOFF] = np.array([cutoff for _, cutoff in cutoffs], dtype=np.float64)
    labels = np.array([quantile for quantile, _ in cutoffs], dtype=np.float64)

    summary_columns = air_summary_columns(label_given, with_shortfall=False)
    summary_columns.insert(2, const.QUANTILE_CUTOFF)
    summary = layout.block_frame(columns, summary_columns, const.QUANTILE, labels)
    # The test table holds the 2x2 tests' columns; the counts it lays out stay empty.
    empty = {const.OBSERVATIONS: np.nan, const.PERCENT_MISSING: np.nan, const.TOTAL: np.nan}
    test = layout.block_frame({**columns, **empty}, _TEST_COLUMNS, const.QUANTILE, labels)
    return summary, test


def _prepare(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    air_threshold: float,
    percent_difference_threshold: float,
    quantiles: List[float],
    label: Optional[pd.Series],
    sample_weight: Optional[pd.Series],
    lower_score_favorable: bool,
    merge_bins: bool,
) -> Tuple[GroupColumns, List[Tuple[float, float]], CutoffTally, bool]:
    """The checks in their order, then the cut-offs and the tally of every cut-off.

    The group checks need a pass over the group columns, and so does the tally. When the
    inputs can be read as they are stored, the cut-offs are found first and that one
    pass makes both; should a check then fail, the tally is dropped."""
    selection, categories = select_group_columns(
        group_data, protected_groups, reference_groups, group_categories
    )
    columns = [column for _, column in selection]
    outcome = engine_series(outcome)
    outcome_scan = scan_values(outcome)
    label_scan = None
    if label is not None:
        label = engine_series(label)
        label_scan = scan_values(label)

    fused = None
    if _can_fuse(columns, group_data.shape[0], outcome, outcome_scan, label, sample_weight) and (
        _quantiles_pass(quantiles) and min(air_threshold, percent_difference_threshold) >= 0.0
    ):
        cutoffs = _cutoff_table(quantiles, outcome, sample_weight, lower_score_favorable, merge_bins)
        fused = _tally(columns, outcome, cutoffs, lower_score_favorable, sample_weight, label,
                       categories)
        partly_missing, any_negative = fused.partly_missing, fused.any_negative
    else:
        partly_missing, any_negative = scan_groups(columns, categories)
    check_selected_groups(selection, partly_missing, any_negative, protected_groups)
    # A group compared with itself would fill two rows of one label.
    reject_protected_reference_overlap(protected_groups, reference_groups)
    groups = narrow(group_data, protected_groups, reference_groups)

    check_column_values(group_data, outcome, "outcome", "continuous", scan=outcome_scan)
    check_not_negative("air_threshold", air_threshold)
    check_not_negative("percent_difference_threshold", percent_difference_threshold)
    _check_quantiles(quantiles)
    if label is not None:
        check_column_values(group_data, label, "label", "continuous", scan=label_scan)
    if sample_weight is not None:
        check_sample_weight_values(group_data, sample_weight)
        sample_weight = cast_weights(sample_weight)

    if fused is None:
        scores = numeric_column(as_continuous(outcome), "outcome")
        cutoffs = _cutoff_table(quantiles, scores, sample_weight, lower_score_favorable, merge_bins)
    if label is not None:
        # Each quantile's AIR takes the label as a 0/1 outcome.
        check_column_values(group_data, label, "label", "boolean", scan=label_scan)
        label = as_boolean(label)
    if fused is None:
        fused = _tally(groups.columns, scores, cutoffs, lower_score_favorable, sample_weight, label)
    return groups, cutoffs, fused, label is not None


def _can_fuse(columns, rows, outcome, outcome_scan, label, sample_weight) -> bool:
    """Whether the cut-offs and the tally can be made before the checks: every column is
    read as it is stored (the casts leave it as it is), with the frame's length, and no
    score is missing."""
    if not columns or not all(engine_ready(column.dtype) for column in columns):
        return False
    if outcome_scan["any_missing"]:
        return False
    return all(
        series is None
        or (isinstance(series, pd.Series) and is_stored(series) and len(series) == rows)
        for series in (outcome, label, sample_weight)
    )


def _tally(columns, scores, cutoffs, lower_score_favorable, sample_weight, label, categories=None):
    return cutoff_tally(
        columns,
        scores,
        [cutoff for _, cutoff in cutoffs],
        higher_favorable=not lower_score_favorable,
        weight=sample_weight,
        label=label,
        categories=categories,
    )


def _quantiles_pass(quantiles: List[float]) -> bool:
    try:
        _check_quantiles(quantiles)
    except ValueError:
        return False
    return True


def _check_quantiles(quantiles: List[float]) -> None:
    if any(q == 0 for q in quantiles):
        raise ValueError(
            "AIR is not defined at quantile 0 (non-inclusive). Exclude 0 from the quantiles list."
        )
    if len(quantiles) == 0:
        raise ValueError("Quantiles list must contain at least one value.")
    # A NaN quantile fails both comparisons.
    if not all(0.0 <= q <= 1.0 for q in quantiles):
        raise ValueError("Quantiles must be within the interval [0, 1].")
    if len(set(quantiles)) != len(quantiles):
        raise ValueError("All quantiles must be unique.")


def _cutoff_table(
    quantiles: List[float],
    scores: pd.Series,
    sample_weight: Optional[pd.Series],
    lower_score_favorable: bool,
    merge_bins: bool,
) -> List[Tuple[float, float]]:
    """(quantile, cut-off) pairs in the order of ``quantiles``; with ``merge_bins`` one
    pair per distinct cut-off, in order of first appearance, under the last quantile that
    gave it."""
    points = [q if lower_score_favorable else 1.0 - q for q in quantiles]
    if sample_weight is None:
        values = linear_quantiles(scores, points)
    else:
        values = weighted_quantiles(scores, sample_weight, points)
    pairs = [(q, float(c)) for q, c in zip(quantiles, values)]
    if not merge_bins:
        return pairs
    merged = {}
    for quantile, cutoff in pairs:
        # Missing cut-offs (which favour no row) are alike; 0.0 and -0.0 are one key.
        key = "missing" if cutoff != cutoff else cutoff
        if key in merged:
            merged[key] = (quantile, merged[key][1])
        else:
            merged[key] = (quantile, cutoff)
    return list(merged.values())
