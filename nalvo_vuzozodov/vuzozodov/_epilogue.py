"""The closing steps every metric shares: the threshold checks they have in common,
the p-value cut-off, and the record built from the metric's columns."""
from typing import Any, List, Mapping, Sequence

import numpy as np
import pandas as pd

from nalvo_vuzozodov.types import StatSig, StatSigTest, Vuzozodov, VuzozodovCalculation
from nalvo_vuzozodov.utils._group_table import GroupLayout

# A p-value below it makes a difference statistically significant.
P_VALUE_CUTOFF = 0.05


def check_not_negative(name: str, value: float) -> None:
    """The threshold check "<name> <value> is negative."."""
    if value < 0.0:
        raise ValueError(f"{name} {value} is negative.")


def finish(
    layout: GroupLayout,
    columns: Mapping[str, np.ndarray],
    summary_columns: Sequence[str],
    test_columns: Sequence[str],
    vuzozodov_type: VuzozodovCalculation,
    stat_sig_test: StatSigTest,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    **settings: Any,
) -> Vuzozodov:
    """The record of a metric from its per-group ``columns`` (arrays over the layout's
    groups): the summary table of ``summary_columns`` and the test table of
    ``test_columns``, each built once, in that order; the group lists as received and
    the call's settings."""
    return record(
        vuzozodov_type,
        layout.frame(columns, summary_columns),
        stat_sig_test,
        layout.frame(columns, test_columns),
        protected_groups,
        reference_groups,
        group_categories,
        **settings,
    )


def record(
    vuzozodov_type: VuzozodovCalculation,
    summary_table: pd.DataFrame,
    stat_sig_test: StatSigTest,
    test_table: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    **settings: Any,
) -> Vuzozodov:
    """The record of a metric from its finished summary and test tables."""
    return Vuzozodov(
        vuzozodov_type=vuzozodov_type,
        summary_table=summary_table,
        protected_groups=protected_groups,
        reference_groups=reference_groups,
        group_categories=group_categories,
        statistical_significance=StatSig(stat_sig_test=stat_sig_test, summary_table=test_table),
        **settings,
    )
