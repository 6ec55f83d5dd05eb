from nalvo_vuzozodov.vuzozodov._confusion_rates import FALSE_POSITIVE, rate_function

false_positive_rate = rate_function(
    FALSE_POSITIVE,
    __name__,
    summary="""False positive rate (fall-out) of each group: fp / (fp + tn), the share of the true
    negatives predicted 1 (NaN for a group without weight on them).

    A higher rate is worse for a group: the difference is the protected group's rate minus
    its reference group's, the ratio the reference group's rate over the protected
    group's. A protected group is practically significant when the difference is above
    ``difference_threshold`` and the ratio below ``ratio_threshold``.

    A ``ratio_threshold`` above 1 draws a warning: a ratio between 1 and the threshold
    means the protected group is treated favourably, yet it is not flagged.
""",
    above_one_warning=(
        "The ratio_threshold is greater than 1. Protected groups with an FPR ratio between 1 "
        "and {ratio_threshold: 0.2f} is indicative of favorable treatment for the protected "
        "group and will not be considered practically significant despite being below the "
        "threshold."
    ),
)
