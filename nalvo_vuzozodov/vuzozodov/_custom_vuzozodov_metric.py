from typing import Callable, Dict, List, Optional, Union

import numpy as np
from numpy.random import default_rng
from pandas import ArrowDtype, DataFrame, Series, SparseDtype
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.tally import group_tally
from nalvo_vuzozodov._engine_api.text import native

from nalvo_vuzozodov.types import (
    DifferenceCalculation,
    RatioCalculation,
    Vuzozodov,
)
from nalvo_vuzozodov.vuzozodov._custom_metric_checks import MetricCall, check_custom_metric
from nalvo_vuzozodov.vuzozodov._custom_metric_table import custom_metric_record
from nalvo_vuzozodov.vuzozodov._prologue import numeric_column

# The parameters a metric can declare to receive the outcome or the label, in the order
# the argument dictionary lists them.
OUTCOME_PARAMETERS = ("outcome", "predictions", "score", "y_pred", "y_score")
LABEL_PARAMETERS = ("label", "target", "true_outcome", "y_true")

# Marks a protected group whose metric value is above its reference group's (under the
# default difference, reference minus protected).
_default_difference_threshold = lambda difference: difference < 0.0  # noqa: E731


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def custom_vuzozodov_metric(
    group_data: DataFrame,
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: List[str],
    outcome: Series,
    metric: Callable[..., Union[int, float]],
    label: Optional[Series] = None,
    sample_weight: Optional[Series] = None,
    difference_calculation: Optional[DifferenceCalculation] = (
        DifferenceCalculation.REFERENCE_MINUS_PROTECTED
    ),
    difference_threshold: Optional[Callable[[Union[int, float]], bool]] = (
        _default_difference_threshold
    ),
    ratio_calculation: Optional[RatioCalculation] = RatioCalculation.PROTECTED_OVER_REFERENCE,
    ratio_threshold: Optional[Callable[[Union[int, float]], bool]] = None,
) -> Vuzozodov:
    """Wrapper function that allows a user to define and use their own vuzozodov metric.

    The metric is called once per protected and reference group, on that group's rows;
    each protected group's value is then compared with its reference group's value as a
    difference and a ratio, and the threshold callables decide practical significance.

    Args:
        group_data: One row per person and one numeric column per demographic group,
            holding membership as 0/1 or as a probability. Membership must be 0/1 when
            the metric has no ``sample_weight`` parameter.
        protected_groups: The protected group columns.
        reference_groups: The reference group of each protected group, same positions.
        group_categories: The category of each protected and reference pair, same
            positions.
        outcome: The outcome on the row index of ``group_data`` (predictions, scores).
        metric: A function of an outcome, a label and/or a sample weight that returns a
            scalar. Its argument names are like those of scikit-learn's metric functions
            and of this library's metrics: ``outcome``, ``predictions``, ``score``,
            ``y_pred`` or ``y_score`` receive the outcome; ``label``, ``target``,
            ``true_outcome`` or ``y_true`` the label; ``sample_weight`` the group's
            (weighted) membership values on its rows with a present value. Without
            ``sample_weight`` it is called on the rows whose membership is 1.
        label: Optional true outcome; also adds "Total Label" and "Average Label".
            Defaults to None.
        sample_weight: Optional non-negative weight of each row; it multiplies the
            membership columns. Defaults to None.
        difference_calculation: How the difference between protected and reference
            group metrics is taken, or None for no difference. Defaults to reference
            minus protected.
        difference_threshold: A function of the difference between protected and
            reference group metrics that returns whether it is significant; factored
            into practical significance when it is not None. Defaults to a function
            that is true for a difference below 0.0.
        ratio_calculation: How the ratio between protected and reference group metrics
            is taken, or None for no ratio. Defaults to protected over reference.
        ratio_threshold: A function of the ratio between protected and reference group
            metrics that returns whether it is significant; factored into practical
            significance when it is not None. Defaults to None.

    Returns:
        Vuzozodov: the outcome of the calculation.
    """
    call = MetricCall(
        group_data, protected_groups, reference_groups, group_categories, outcome, metric,
        label, sample_weight, difference_calculation, difference_threshold, ratio_calculation,
        ratio_threshold,
    )
    # The two warnings of the checks point at the caller of this function.
    checked = check_custom_metric(call, stacklevel=3)
    arguments = argument_dictionary(checked.keys, outcome, label, metric)
    values = evaluate_groups(checked.groups.columns, sample_weight, checked.keys, arguments, metric)
    if checked.tally is not None:
        counts = checked.tally.table
    else:
        counts = group_tally(
            checked.groups.columns,
            weight=sample_weight,
            label=None if label is None else numeric_column(label, "label"),
        )
    return custom_metric_record(call, checked, counts, values)


def argument_dictionary(
    keys, outcome: Series, label: Optional[Series], metric: Callable
) -> Dict[str, Series]:
    """The outcome and the label under each name the metric declares for them. A metric
    that asks for the label when none is given is refused here, before any group is
    evaluated."""
    arguments = {key: outcome for key in OUTCOME_PARAMETERS if key in keys}
    for key in LABEL_PARAMETERS:
        if key in keys:
            if label is None:
                raise ValueError(
                    f"label is None but {metric.__name__} declares the parameter {key}, "
                    "which receives the label."
                )
            arguments[key] = label
    return arguments


def evaluate_groups(
    columns: List[Series],
    sample_weight: Optional[Series],
    keys,
    arguments: Dict[str, Series],
    metric: Callable,
) -> Series:
    """The metric's value for each group column, the metric called once per column in
    column order."""
    if "sample_weight" in keys:

        def evaluate(group: Series, arguments: Dict[str, Series]) -> Union[int, float]:
            # Every row with a present (weighted) membership, weighted by it.
            mask = group.notna()
            every = bool(mask.all())
            sample_weight = _rows(group, mask, every)
            if sample_weight.shape[0] == 0:
                return np.nan
            cuts = {key: _rows(value, mask, every) for key, value in arguments.items()}
            return metric(sample_weight=sample_weight, **cuts)

    else:

        def evaluate(group: Series, arguments: Dict[str, Series]) -> Union[int, float]:
            # The group's members: the rows whose membership equals 1.
            mask = group == 1
            every = bool(mask.all())
            return metric(**{key: _rows(value, mask, every) for key, value in arguments.items()})

    # pandas cannot cut a column stored in the other byte order: the metric gets the same
    # values in the machine's order.
    arguments = {key: native(value) for key, value in arguments.items()}

    def evaluate_partial(group: Series) -> Union[int, float]:
        return evaluate(group=group, arguments=arguments)

    values = []
    for column in columns:
        group = column if sample_weight is None else weighted_membership(column, sample_weight)
        values.append(evaluate_partial(native(group)))
    return Series(values, index=[column.name for column in columns])


def _rows(series: Series, mask: Series, every: bool) -> Series:
    """The rows of ``series`` where ``mask`` holds, as a new Series. When it holds on every
    row that is a copy, made without pandas' boolean indexing (which finds and checks the
    positions of every row, several times slower)."""
    return series.copy() if every else series.loc[mask]


def weighted_membership(column: Series, sample_weight: Series) -> Series:
    """The group column times the weights, row by row, in pandas' own types where pandas
    can multiply the two. It cannot multiply an Arrow or sparse column with most other
    types, nor half floats with its nullable types: such a pair is multiplied as 64-bit
    floats, missing values NaN."""
    dtypes = (column.dtype, sample_weight.dtype)
    mixed = any(isinstance(dtype, (ArrowDtype, SparseDtype)) for dtype in dtypes) or (
        np.dtype(np.float16) in dtypes and not all(isinstance(d, np.dtype) for d in dtypes)
    )
    if mixed:
        left = column.to_numpy(dtype=np.float64, na_value=np.nan)
        right = sample_weight.reindex(column.index).to_numpy(dtype=np.float64, na_value=np.nan)
        with np.errstate(invalid="ignore"):  # 0 times an infinite weight: NaN, as in pandas
            product = left * right
        return Series(product, index=column.index, name=column.name)
    return native(column).mul(native(sample_weight)).rename(column.name)


@validate_arguments(config=dict(arbitrary_types_allowed=True, smart_union=True))
def resample(
    data: Union[DataFrame, Series],
    resamples: int = const.RESAMPLES,
    # NumPy integers are counts too: without their own member the validator would turn
    # them into floats, which mean fractions.
    sample: Union[float, int, np.integer] = const.SAMPLE,
    seed: Optional[int] = None,
    replace: bool = True,
) -> DataFrame:
    """Row positions of ``resamples`` resamples of ``data``, for bootstrapping.

    Args:
        data: The table (only its number of rows is read).
        resamples: The number of resamples. Defaults to 500.
        sample: Rows per resample: a float is a fraction of the rows in (0, 1], an
            integer (a NumPy integer included) a number of rows. Defaults to 0.5.
        seed: Seed of the random generator; None draws fresh entropy. Defaults to None.
        replace: Whether to draw with replacement. Defaults to True.

    Returns:
        An array of shape (sample, resamples) whose column j holds the zero-based row
        positions of resample j.
    """
    rows = data.shape[0]
    if isinstance(sample, float):
        if not 0.0 < sample <= 1.0:
            raise ValueError("sample fraction must be in the interval (0, 1]")
        sample = int(sample * rows)
    else:
        sample = int(sample)
    generator = default_rng(seed=seed)
    if replace:
        positions = generator.choice(
            a=np.arange(rows, dtype=int), size=(sample, resamples), replace=True
        )
    else:
        draws = generator.random((resamples, rows))
        positions = np.argpartition(draws, kth=sample - 1, axis=-1)
        positions = positions[:, :sample].flatten(order="C").reshape(
            (resamples, sample), order="C"
        ).T
    if positions.shape != (sample, resamples):
        raise AssertionError
    return positions


def _process_sample(
    sampled_group_data: DataFrame,
    evaluate: Callable,
    evaluate_arguments: Dict[str, Union[Series, DataFrame]],
) -> Series:
    """The evaluation function's value for every group column of a sampled group frame,
    each argument cut to the sample's rows (repeats kept)."""
    results = []
    for j in range(sampled_group_data.shape[1]):
        group = sampled_group_data.iloc[:, j]
        arguments = {
            key: value.loc[sampled_group_data.index] for key, value in evaluate_arguments.items()
        }
        results.append(evaluate(group=group, arguments=arguments))
    return Series(results, index=sampled_group_data.columns)
