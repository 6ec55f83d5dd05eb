"""The public metrics and group tests under hostile input, keyed by function name.

Each entry holds where the function is published, a generator of valid arguments from
one drawn input (inputs.py), the roles of its arguments, the faults it documents
(faults.py), a check of a returned result against an independent pandas computation
(references.py, via the checks modules), and, where the function refuses some valid-looking
data with a documented message, that refusal. A new metric slots in with one entry.
"""
from typing import Callable, Dict, NamedTuple, Optional

import numpy as np

import checks_means as means
import checks_rates as rates
import faults

import nalvo_vuzozodov.statistical_significance as tests_package
import nalvo_vuzozodov.vuzozodov as metrics_package


class Case(NamedTuple):
    module: object  # where the function is published
    arguments: Callable  # (draw, Drawn) -> keyword arguments
    roles: dict  # the Series arguments, the outcome-like one faults aim at, message overrides
    faults: Dict[str, faults.Fault]
    check: Callable  # (result, kwargs) -> None: asserts against the reference
    refusal: Optional[Callable] = None  # (kwargs) -> the message of a documented refusal


def roles(outcome="outcome", series=("outcome", "label", "sample_weight"), messages=None):
    return dict(series=list(series), outcome=(outcome, outcome), messages=messages or {})


def threshold_fault(name: str, value, message: str, **also) -> faults.Fault:
    def fault(kwargs, _roles):
        kwargs[name] = value
        kwargs.update(also)
        return message

    return fault


def with_faults(base, **more):
    return dict(base, **more)


RESIDUAL_LENGTHS = (
    "Mismatching lengths:\n\tgroup_data length {rows} \n\tprediction length {length} "
    "\n\tlabel length {rows}."
)
LOWER_SMD = ("With a lower score favorable, a positive smd threshold is expected. However, "
             "the smd threshold was set to -0.5.")
LOWER_RESIDUAL = ("With a lower score favorable, a positive residual SMD threshold is expected. "
                  "However, the residual SMD threshold was set to -0.5.")

CASES: Dict[str, Case] = {
    "adverse_impact_ratio": Case(
        metrics_package, rates.air_arguments, roles(),
        with_faults(faults.BOOLEAN_OUTCOME, **{"negative threshold": threshold_fault(
            "air_threshold", -0.5, "air_threshold -0.5 is negative.")}),
        rates.air_check,
    ),
    "odds_ratio": Case(
        metrics_package, rates.odds_arguments, roles(),
        with_faults(faults.BOOLEAN_OUTCOME, **{"negative threshold": threshold_fault(
            "odds_ratio_threshold", -0.5, "odds_ratio_threshold -0.5 is negative.")}),
        rates.odds_check,
    ),
    "relative_rate": Case(
        metrics_package, rates.rate_arguments, roles(),
        with_faults(faults.BOOLEAN_OUTCOME, **{"threshold below 1": threshold_fault(
            "ratio_threshold", 0.5, "ratio_threshold 0.5 is less than 1.0.")}),
        rates.rate_check,
    ),
    "standardized_mean_difference": Case(
        metrics_package, means.smd_arguments, roles(),
        with_faults(faults.COMMON, **{"threshold of the wrong sign": threshold_fault(
            "smd_threshold", -0.5, LOWER_SMD, lower_score_favorable=True)}),
        means.smd_check,
    ),
    "residual_standardized_mean_difference": Case(
        metrics_package, means.residual_arguments,
        roles("prediction", ("prediction", "label", "sample_weight"),
              {"group_data length {rows} does not match {name} length {length}.": RESIDUAL_LENGTHS}),
        with_faults(faults.COMMON, **{"threshold of the wrong sign": threshold_fault(
            "residual_smd_threshold", -0.5, LOWER_RESIDUAL, lower_score_favorable=True)}),
        means.residual_check, means.residual_refusal,
    ),
    "fishers_or_chi_squared": Case(
        tests_package, means.two_by_two_arguments(), roles(), faults.COMMON,
        means.two_by_two_check(),
    ),
    "fishers_exact": Case(
        tests_package, means.two_by_two_arguments(np.inf), roles(), faults.COMMON,
        means.two_by_two_check(np.inf),
    ),
    "chi_squared_test": Case(
        tests_package, means.two_by_two_arguments(-np.inf), roles(), faults.COMMON,
        means.two_by_two_check(-np.inf),
    ),
    # The stacked regression checks nothing of its own: it is given valid data only.
    "stacked_regression": Case(
        tests_package, means.stacked_arguments, roles(), {}, means.stacked_check,
        means.stacked_refusal,
    ),
}


def published(name: str):
    """The function of the entry ``name``, looked up where the entry says it is published;
    a missing one fails."""
    function = getattr(CASES[name].module, name, None)
    assert function is not None, f"{name} is not published in {CASES[name].module.__name__}"
    return function


# The custom metric and the confusion-matrix rates, whose documented warnings (infinite
# weights; a false positive rate's ratio threshold above 1) are expected where they apply.
import checks_classification as classification  # noqa: E402


def _warning_roles(expected):
    return dict(roles(series=("outcome", "label", "sample_weight")), warnings=expected)


CASES["custom_vuzozodov_metric"] = Case(
    metrics_package, classification.custom_arguments,
    _warning_roles(classification.custom_warnings), faults.COMMON,
    classification.custom_check, classification.custom_refusal,
)
for _name in classification.RATES:
    CASES[_name] = Case(
        metrics_package, classification.rate_arguments,
        _warning_roles(classification.rate_warnings(_name)), classification.rate_faults(),
        classification.rate_check(_name),
    )

# The adverse impact ratio at quantiles of a score.
import checks_variants as variants  # noqa: E402

CASES["adverse_impact_ratio_by_quantile"] = Case(
    metrics_package, variants.quantile_arguments, roles(), variants.quantile_faults(),
    variants.quantile_check,
)

# The adverse impact ratio per segment and across segments.
import checks_segments as segments  # noqa: E402

CASES["segmented_adverse_impact_ratio"] = Case(
    metrics_package, segments.segment_arguments,
    roles(series=("outcome", "label", "sample_weight", "segment")), segments.segment_faults(),
    segments.segment_check,
)

# The impact-ratio reports of a score split at its median and of a selection.
import checks_impact as impact  # noqa: E402

for _name, _scoring in [("scoring_impact_ratio", True), ("selection_impact_ratio", False)]:
    CASES[_name] = Case(
        metrics_package, impact.impact_arguments(_scoring), roles(series=("outcome", "sample_weight")),
        impact.impact_faults(_scoring), impact.impact_check(_scoring), impact.impact_refusal(_scoring),
    )

# The adverse impact ratio of an outcome in ranked categories, one block per category.
import checks_categorical as categorical  # noqa: E402

CASES["categorical_adverse_impact_ratio"] = Case(
    metrics_package, categorical.categorical_arguments, roles(), categorical.categorical_faults(),
    categorical.categorical_check,
)
