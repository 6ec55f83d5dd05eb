from typing import List, Optional

import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.keyed import checked_keyed_tally, Codes, factorize, keyed_tally

from nalvo_vuzozodov.types import Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.utils._group_table import GroupLayout, multi_index
from nalvo_vuzozodov.vuzozodov._adverse_impact_ratio import air_prologue
from nalvo_vuzozodov.vuzozodov._keyed_air import keyed_air
from nalvo_vuzozodov.vuzozodov._segment_tests import (
    adjusted_air,
    cmh_decision,
    segment_decisions,
    stratified_tests,
    sum_present,
)
from nalvo_vuzozodov.vuzozodov._vuzozodov_validations import (
    check_no_missing,
    check_same_index,
    check_same_length,
)

# Labels of the "Segment" level that name the test rows; no segment may take them.
TEST_ROWS = (const.CMH_TEST, const.BRESLOW_DAY_TEST)


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def segmented_adverse_impact_ratio(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: pd.Series,
    air_threshold: float,
    percent_difference_threshold: float,
    fdr_threshold: float,
    segment: pd.Series,
    label: Optional[pd.Series] = None,
    sample_weight: Optional[pd.Series] = None,
    max_for_fishers: int = const.MAX_FOR_FISHERS,
    shift_zeros: bool = True,
) -> Vuzozodov:
    """Calculate the Adverse Impact Ratio (AIR) within each segment of the population
    (markets, locations, types of job, ...) and across the segments.

    Three layers:

    - each segment's own AIR, p-value and counts, exactly as `adverse_impact_ratio` on
      that segment's rows would give them;
    - for each protected group an adjusted AIR: the protected group's distribution over
      the segments is held fixed, its reference group's members are re-allocated to that
      distribution, and each segment keeps its own favourable rates (a "CMH Test" row);
    - for each protected group the Cochran-Mantel-Haenszel test that every segment's
      odds ratio is 1 ("CMH Test" row) and the Breslow-Day test that they are equal
      ("Breslow-Day Test" row), on the segments' 2x2 tables of favourable and
      unfavourable totals.

    A segment row is practically significant when its AIR is below ``air_threshold``
    and, if the Breslow-Day test rejects (p below 0.05), it passes the Benjamini-Hochberg
    step-up procedure at the false discovery rate ``fdr_threshold`` (its critical value
    is in "BH Critical Value"); otherwise when the CMH p-value is below 0.05 and the
    adjusted AIR below ``air_threshold``, the decision of the "CMH Test" row.

    Args:
        group_data: One row per person and one numeric column per demographic group,
            holding membership as 0/1 or as a probability.
        protected_groups: The protected group columns.
        reference_groups: The reference group of each protected group, same positions.
        group_categories: The category of each pair, same positions.
        outcome: 1 (or True) for a favourable outcome, 0 (or False) for an unfavourable
            one, on the row index of ``group_data``.
        air_threshold: An AIR below it can be practically significant.
        percent_difference_threshold: Passed to each segment's AIR; no decision here
            reads it.
        fdr_threshold: The false discovery rate of the Benjamini-Hochberg procedure, in
            [0, 1].
        segment: Each row's segment, on the row index of ``group_data``. Segments are
            compared by equality and keep their values (numbers stay numbers) in the
            "Segment" level, in order of first appearance.
        label: Optional true outcome, 0/1 or boolean; adds "Total Label" and
            "Average Label". Defaults to None.
        sample_weight: Optional non-negative row weights. Defaults to None.
        max_for_fishers: Cell bound at or below which a segment's 2x2 test is Fisher's
            exact test rather than the chi-squared test. Defaults to 100.
        shift_zeros: Add 0.5 to every cell of a segment's 2x2 table that holds a zero
            cell before the cross-segment tests. Defaults to True.

    Returns:
        Vuzozodov: the summary table indexed by "Group" and "Segment": one row per group
        and segment (groups in `pgrg_ordered` order, segments in order of first
        appearance), then a "CMH Test" and a "Breslow-Day Test" row per protected group.
    """
    # The segment is coded first, so that the pass that checks the values also tallies
    # every (segment, group) pair; its own checks are raised in their place.
    coded = _code(segment)
    rows = group_data.shape[0]

    def more_checks():
        if fdr_threshold < 0 or fdr_threshold > 1:
            raise ValueError("fdr_threshold must be in the interval [0, 1].")
        any_missing = coded.any_missing if isinstance(coded, Codes) else bool(segment.isna().any())
        check_no_missing(any_missing, "segment")
        check_same_length(group_data, segment, "segment")
        check_same_index(group_data, segment, "segment")

    def keyed_pass(columns, categories, weight, outcome, label):
        if not isinstance(coded, Codes) or coded.any_missing or len(coded.codes) != rows:
            return None
        return checked_keyed_tally(
            columns, categories, coded.codes, len(coded.keys), weight, outcome, label
        )

    prepared = air_prologue(
        group_data,
        protected_groups,
        reference_groups,
        group_categories,
        outcome,
        air_threshold,
        percent_difference_threshold,
        label,
        sample_weight,
        more_checks=more_checks,
        check_pass=keyed_pass,
    )
    if isinstance(coded, Exception):
        raise coded
    clashing = [key for key in coded.keys if isinstance(key, str) and key in TEST_ROWS]
    if clashing:
        raise ValueError(
            f'segment contains the value "{clashing[0]}", which names the test rows of '
            "the result. Rename that segment."
        )
    tally = prepared.precomputed_tally
    if tally is None:
        # One pass over the rows tallies every (segment, group) pair.
        tally = keyed_tally(
            prepared.groups.columns,
            coded.codes,
            len(coded.keys),
            weight=prepared.sample_weight,
            outcome=prepared.outcome,
            label=prepared.label,
        )
    columns = keyed_air(
        prepared.layout,
        tally.count,
        tally.rows,
        tally.total,
        tally.favorable,
        tally.label if label is not None else None,
        max_for_fishers,
    )
    table = _summary_table(
        prepared.layout,
        coded.keys,
        columns,
        air_threshold=air_threshold,
        fdr_threshold=fdr_threshold,
        shift_zeros=shift_zeros,
        rows=prepared.groups.rows,
    )
    return Vuzozodov(
        vuzozodov_type=VuzozodovCalculation.SEGMENTED_ADVERSE_IMPACT_RATIO,
        summary_table=table,
        protected_groups=protected_groups,
        reference_groups=reference_groups,
        group_categories=group_categories,
        air_threshold=air_threshold,
        percent_difference_threshold=percent_difference_threshold,
        fdr_threshold=fdr_threshold,
        max_for_fishers=max_for_fishers,
        shift_zeros=shift_zeros,
    )


def _code(segment: pd.Series):
    """The segment's codes, or the error that coding it raised (an unhashable value),
    which the call raises once the argument checks have passed."""
    try:
        return factorize(segment)
    except TypeError as error:
        return error


def _summary_table(
    layout: GroupLayout,
    keys: list,
    columns: dict,
    air_threshold: float,
    fdr_threshold: float,
    shift_zeros: bool,
    rows: int,
) -> pd.DataFrame:
    """The segment rows (group-major) followed by the two test rows of each protected
    group, built as one frame from the segments' columns (slices by groups)."""
    segments = len(keys)
    protected = layout.protected
    air = columns[const.AIR_VALUES]
    p_values = columns[const.P_VALUES]
    total = columns[const.TOTAL]
    favorable = columns[const.FAVORABLE]
    critical = np.full(air.shape, np.nan)
    flags = np.zeros((segments, len(protected)), dtype=bool)

    # The test rows: for each protected group its "CMH Test" row, then its
    # "Breslow-Day Test" row.
    pairs = len(protected)
    observations = columns[const.OBSERVATIONS][:, protected].sum(axis=0).astype(np.int64)
    total_of_group = sum_present(total, axis=0)
    reference = layout.reference
    adjusted = adjusted_air(
        total[:, protected].T,
        favorable[:, protected].T,
        columns[const.PERCENT_FAVORABLE][:, reference].T,
        total_of_group[protected],
        total_of_group[reference],
    )
    cmh_p_values = np.full(pairs, np.nan)
    breslow_day_p_values = np.full(pairs, np.nan)
    cmh_significant = np.full(pairs, "", dtype=object)
    with np.errstate(invalid="ignore"):
        unfavorable = total - favorable
    for i, (p, r) in enumerate(zip(protected, reference)):
        strata = np.stack(
            [
                np.stack([favorable[:, p], unfavorable[:, p]], axis=-1),
                np.stack([favorable[:, r], unfavorable[:, r]], axis=-1),
            ],
            axis=1,
        )
        tests = stratified_tests(strata, shift_zeros)
        decided = segment_decisions(
            p_values[:, p], air[:, p], tests, adjusted[i], air_threshold, fdr_threshold
        )
        flags[:, i] = decided.flags
        critical[:, p] = decided.critical_values
        cmh_p_values[i] = tests.cmh_p_value
        breslow_day_p_values[i] = tests.breslow_day_p_value
        if not np.isnan(adjusted[i]):
            cmh_significant[i] = _yes_no(cmh_decision(tests, adjusted[i], air_threshold))

    def by_group(values: np.ndarray) -> np.ndarray:
        return values.T.reshape(-1)

    def with_tests(values: np.ndarray, cmh, breslow_day) -> np.ndarray:
        """A column: the segment rows' values, then each protected group's two test
        rows."""
        tests = np.empty(2 * pairs, dtype=values.dtype)
        tests[0::2], tests[1::2] = cmh, breslow_day
        return np.concatenate([by_group(values), tests])

    def per_pair(values: np.ndarray) -> np.ndarray:
        return np.repeat(values, 2)

    data = {
        name: np.concatenate([np.repeat(values, segments), per_pair(values[protected])])
        for name, values in (
            (const.REFERENCE_GROUP, layout.references),
            (const.GROUP_CATEGORY, layout.categories),
        )
    }
    data[const.OBSERVATIONS] = with_tests(
        columns[const.OBSERVATIONS].astype(np.int64), observations, observations
    )
    share_missing = 1.0 - observations / rows
    data[const.PERCENT_MISSING] = with_tests(
        columns[const.PERCENT_MISSING], share_missing, share_missing
    )
    group_totals = total_of_group[protected]
    data[const.TOTAL] = with_tests(total, group_totals, group_totals)
    names = [const.FAVORABLE, const.PERCENT_FAVORABLE, const.PERCENT_DIFFERENCE_FAVORABLE]
    if const.TOTAL_LABEL in columns:
        names[:0] = [const.TOTAL_LABEL, const.AVERAGE_LABEL]
    for name in names:
        data[name] = with_tests(columns[name], np.nan, np.nan)
    data[const.AIR_VALUES] = with_tests(air, adjusted, np.nan)
    data[const.P_VALUES] = with_tests(p_values, cmh_p_values, breslow_day_p_values)
    data[const.BH_CRITICAL_VALUE] = with_tests(critical, np.nan, np.nan)
    data[const.PRACTICALLY_SIGNIFICANT] = with_tests(
        layout.practically_significant(flags, air), cmh_significant, ""
    )

    # Rows: each group with every segment, then each protected group's two test rows.
    groups = len(layout)
    index = multi_index(
        [layout.groups, list(keys) + [const.CMH_TEST, const.BRESLOW_DAY_TEST]],
        [
            np.concatenate([np.repeat(np.arange(groups), segments), per_pair(protected)]),
            np.concatenate(
                [np.tile(np.arange(segments), groups), np.tile(segments + np.arange(2), pairs)]
            ),
        ],
        [const.GROUP_NAMES, const.SEGMENT],
    )
    return pd.DataFrame(data, index=index)


def _yes_no(flag: bool) -> str:
    return "Yes" if flag else "No"
