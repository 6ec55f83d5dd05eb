from typing import List, Optional

import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.keyed import checked_keyed_tally, Codes, factorize, keyed_tally

from nalvo_vuzozodov.types import Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.utils import pgrg_ordered
from nalvo_vuzozodov.vuzozodov._epilogue import check_not_negative
from nalvo_vuzozodov.vuzozodov._keyed_air import GroupPositions, keyed_air
from nalvo_vuzozodov.vuzozodov._prologue import prologue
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

    def check_thresholds():
        check_not_negative("air_threshold", air_threshold)
        check_not_negative("percent_difference_threshold", percent_difference_threshold)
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

    prepared = prologue(
        group_data,
        protected_groups,
        reference_groups,
        group_categories,
        outcome=outcome,
        outcome_type="boolean",
        check_thresholds=check_thresholds,
        label=label,
        sample_weight=sample_weight,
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
    positions = GroupPositions(
        pgrg_ordered(protected_groups=protected_groups, reference_groups=reference_groups),
        protected_groups,
        reference_groups,
    )
    columns = keyed_air(
        positions,
        tally.count,
        tally.rows,
        tally.total,
        tally.favorable,
        tally.label if label is not None else None,
        max_for_fishers,
    )
    table = _summary_table(
        prepared.table,
        positions,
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
    groups_table: pd.DataFrame,
    positions: GroupPositions,
    keys: list,
    columns: dict,
    air_threshold: float,
    fdr_threshold: float,
    shift_zeros: bool,
    rows: int,
) -> pd.DataFrame:
    """The segment rows (group-major) followed by the two test rows of each protected
    group."""
    groups = positions.groups
    segments = len(keys)
    air = columns[const.AIR_VALUES]
    p_values = columns[const.P_VALUES]
    total = columns[const.TOTAL]
    favorable = columns[const.FAVORABLE]
    critical = np.full(air.shape, np.nan)
    flags = np.zeros(air.shape, dtype=bool)

    total_of_group = sum_present(total, axis=0)
    test_rows = []
    for p, r in zip(positions.protected, positions.reference):
        adjusted = adjusted_air(
            total[:, p],
            favorable[:, p],
            columns[const.PERCENT_FAVORABLE][:, r],
            total_of_group[p],
            total_of_group[r],
        )
        with np.errstate(invalid="ignore"):
            unfavorable = total - favorable
        strata = np.stack(
            [
                np.stack([favorable[:, p], unfavorable[:, p]], axis=-1),
                np.stack([favorable[:, r], unfavorable[:, r]], axis=-1),
            ],
            axis=1,
        )
        tests = stratified_tests(strata, shift_zeros)
        decided = segment_decisions(
            p_values[:, p], air[:, p], tests, adjusted, air_threshold, fdr_threshold
        )
        flags[:, p] = decided.flags
        critical[:, p] = decided.critical_values
        observations = int(columns[const.OBSERVATIONS][:, p].sum())
        common = {
            const.REFERENCE_GROUP: groups_table[const.REFERENCE_GROUP].iloc[p],
            const.GROUP_CATEGORY: groups_table[const.GROUP_CATEGORY].iloc[p],
            const.OBSERVATIONS: observations,
            const.PERCENT_MISSING: 1.0 - observations / rows,
            const.TOTAL: total_of_group[p],
        }
        cmh = cmh_decision(tests, adjusted, air_threshold)
        test_rows.append(
            (groups[p], const.CMH_TEST, {
                **common,
                const.AIR_VALUES: adjusted,
                const.P_VALUES: tests.cmh_p_value,
                const.PRACTICALLY_SIGNIFICANT: "" if np.isnan(adjusted) else _yes_no(cmh),
            })
        )
        test_rows.append(
            (groups[p], const.BRESLOW_DAY_TEST, {
                **common,
                const.P_VALUES: tests.breslow_day_p_value,
                const.PRACTICALLY_SIGNIFICANT: "",
            })
        )

    significant = np.where(flags, "Yes", "No").astype(object)
    significant[np.isnan(air)] = ""

    def by_group(values: np.ndarray) -> np.ndarray:
        return values.T.reshape(-1)

    data = {
        const.REFERENCE_GROUP: np.repeat(groups_table[const.REFERENCE_GROUP].to_numpy(), segments),
        const.GROUP_CATEGORY: np.repeat(groups_table[const.GROUP_CATEGORY].to_numpy(), segments),
    }
    names = [const.OBSERVATIONS, const.PERCENT_MISSING, const.TOTAL]
    if const.TOTAL_LABEL in columns:
        names += [const.TOTAL_LABEL, const.AVERAGE_LABEL]
    names += [
        const.FAVORABLE,
        const.PERCENT_FAVORABLE,
        const.PERCENT_DIFFERENCE_FAVORABLE,
        const.AIR_VALUES,
        const.P_VALUES,
    ]
    for name in names:
        data[name] = by_group(columns[name])
    data[const.BH_CRITICAL_VALUE] = by_group(critical)
    data[const.PRACTICALLY_SIGNIFICANT] = by_group(significant)

    segment_rows = pd.DataFrame(data)
    tests_table = pd.DataFrame([cells for _, _, cells in test_rows], columns=list(data))
    table = pd.concat([segment_rows, tests_table], ignore_index=True)
    table[const.OBSERVATIONS] = table[const.OBSERVATIONS].astype(np.int64)
    level_group = list(np.repeat(np.array(groups, dtype=object), segments))
    level_segment = list(keys) * len(groups)
    level_group += [group for group, _, _ in test_rows]
    level_segment += [name for _, name, _ in test_rows]
    table.index = pd.MultiIndex.from_arrays(
        [level_group, level_segment], names=[const.GROUP_NAMES, const.SEGMENT]
    )
    return table


def _yes_no(flag: bool) -> str:
    return "Yes" if flag else "No"
