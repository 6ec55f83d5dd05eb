from typing import List, Optional, Union

import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.columns import any_missing_difference, engine_series

from nalvo_vuzozodov.types import ResidualSMDDenominator, StatSigTest, VuzozodovCalculation
from nalvo_vuzozodov.utils._group_table import LEADING_COLUMNS, GroupLayout
from nalvo_vuzozodov.vuzozodov._epilogue import finish
from nalvo_vuzozodov.vuzozodov._prologue import (
    Prepared,
    cast_weights,
    check_groups,
    narrow,
    numeric_column,
)
from nalvo_vuzozodov.vuzozodov._standardized_mean_difference import (
    T_TEST_COLUMNS,
    smd_columns,
    standardized_mean_difference,
)
from nalvo_vuzozodov.vuzozodov._vuzozodov_validations import (
    check_column_values,
    check_no_missing,
    validate_sample_weight_arguments,
)


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def residual_standardized_mean_difference(
    group_data: pd.DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    prediction: pd.Series,
    label: pd.Series,
    residual_smd_threshold: float,
    lower_score_favorable: bool = True,
    sample_weight: Optional[pd.Series] = None,
    residual_smd_denominator: Union[
        ResidualSMDDenominator, str
    ] = ResidualSMDDenominator.POPULATION,
):
    """Calculate the Standardized Mean Difference of residuals for a given set of
    protected and reference groups.

    A residual is the label (the true value) minus the prediction. The residual SMD of a
    protected group is 100 times the difference of the average residuals (protected
    group's mean minus reference group's mean, each weighted by membership) divided by
    a standard deviation: that of all residuals ("population") or the pooled standard
    deviation of the pair ("pooled"). The difference is tested with a pooled two-sample
    t-test of the residuals.

    A protected group is practically significant when its difference is statistically
    significantly different from zero (p-value below 0.05) and, with a lower score
    favourable, its residual SMD is greater than ``residual_smd_threshold``; with a
    higher score favourable, its residual SMD is less than ``residual_smd_threshold``.

    Args:
        group_data: One row per person and one numeric column per demographic group,
            holding membership as 0/1 or as a probability.
        protected_groups: The protected group columns.
        reference_groups: The reference group of each protected group, same positions.
        group_categories: The category of each protected and reference pair, same
            positions.
        prediction: The model's predictions on the row index of ``group_data``.
            Required.
        label: The true values on the same index. Required.
        residual_smd_threshold: Threshold of the residual SMD: not negative when
            ``lower_score_favorable`` is true, not positive when it is false.
        lower_score_favorable: True when a lower residual is the favourable one.
            Defaults to True.
        sample_weight: Optional non-negative weight of each row. Defaults to None.
        residual_smd_denominator: "population" (the standard deviation of all
            residuals) or "pooled" (the pooled standard deviation of each pair).
            Defaults to "population".

    Returns:
        Vuzozodov: the summary table, the t-test table and the settings of the call.
    """
    check_groups(group_data, protected_groups, reference_groups, group_categories)
    groups = narrow(group_data, protected_groups, reference_groups)
    if not (groups.rows == prediction.shape[0] == label.shape[0]):
        raise ValueError(
            "Mismatching lengths:\n"
            f"\tgroup_data length {groups.rows} \n"
            f"\tprediction length {prediction.shape[0]} \n"
            f"\tlabel length {label.shape[0]}."
        )
    prediction = engine_series(prediction)
    label = engine_series(label)
    check_column_values(group_data, prediction, "prediction", "continuous")
    check_column_values(group_data, label, "label", "continuous")
    # The residuals, label - prediction, are formed by the engine inside its pass; it is
    # the first step to need numbers.
    prediction = numeric_column(prediction, "prediction")
    label = numeric_column(label, "label")
    if lower_score_favorable and residual_smd_threshold < 0:
        raise ValueError(
            "With a lower score favorable, a positive residual SMD threshold is expected. "
            f"However, the residual SMD threshold was set to {residual_smd_threshold}."
        )
    if not lower_score_favorable and residual_smd_threshold > 0:
        raise ValueError(
            "With a higher score favorable, a negative residual SMD threshold is expected. "
            f"However, the residual SMD threshold was set to {residual_smd_threshold}."
        )
    sample_weight = cast_weights(sample_weight)

    # The SMD of the residuals, with the SMD's own checks of what it is given: its
    # arguments (a denominator text other than "population" or "pooled" is refused
    # there), the residuals as its outcome, then the weights.
    smd_arguments = standardized_mean_difference.validate(
        group_data=group_data,
        protected_groups=protected_groups,
        reference_groups=reference_groups,
        group_categories=group_categories,
        outcome=label,
        lower_score_favorable=lower_score_favorable,
        label=None,
        sample_weight=sample_weight,
        smd_threshold=residual_smd_threshold,
        smd_denominator=residual_smd_denominator,
    )
    # The residual is the outcome the SMD reads.
    check_no_missing(any_missing_difference(label, prediction), "outcome")
    if sample_weight is not None:
        validate_sample_weight_arguments(group_data=group_data, sample_weight=sample_weight)

    prepared = Prepared(
        groups=groups,
        outcome=label,
        label=None,
        sample_weight=sample_weight,
        layout=GroupLayout(protected_groups, reference_groups, group_categories),
    )
    columns, (average_prediction, average_label) = smd_columns(
        prepared,
        residual_smd_threshold,
        lower_score_favorable,
        smd_arguments.smd_denominator,
        subtract=prediction,
        averaged=(prediction, label),
    )
    # The SMD's columns, read on the residuals.
    columns[const.RESIDUAL_SMD_VALUES] = columns[const.SMD_VALUES]
    columns[const.AVERAGE_RESIDUAL] = columns[const.AVERAGE_OUTCOME]
    columns[const.DIFFERENCE_IN_AVERAGE_RESIDUAL] = columns[const.DIFFERENCE_IN_AVERAGE_OUTCOME]
    columns[const.RESIDUAL_STD] = columns[const.OUTCOME_STD]
    columns[const.AVERAGE_PREDICTION] = average_prediction
    columns[const.AVERAGE_LABEL] = average_label
    names = [
        *LEADING_COLUMNS,
        const.AVERAGE_PREDICTION,
        const.AVERAGE_LABEL,
        const.AVERAGE_RESIDUAL,
        const.DIFFERENCE_IN_AVERAGE_RESIDUAL,
        const.RESIDUAL_STD,
        const.RESIDUAL_SMD_VALUES,
        const.P_VALUES,
        const.PRACTICALLY_SIGNIFICANT,
    ]
    return finish(
        prepared.layout,
        columns,
        names,
        T_TEST_COLUMNS,
        VuzozodovCalculation.RESIDUAL_STANDARDIZED_MEAN_DIFFERENCE,
        StatSigTest.TWO_SAMPLE_T_TEST,
        protected_groups,
        reference_groups,
        group_categories,
        residual_smd_threshold=residual_smd_threshold,
        residual_smd_denominator=residual_smd_denominator,
        lower_score_favorable=lower_score_favorable,
    )
