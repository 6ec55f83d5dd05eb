from nalvo_vuzozodov.vuzozodov._confusion_rates import TRUE_NEGATIVE, rate_function

true_negative_rate = rate_function(
    TRUE_NEGATIVE,
    __name__,
    summary="""True negative rate (specificity) of each group: tn / (tn + fp), the share of the
    true negatives predicted 0 (NaN for a group without weight on them).

    A lower rate is worse for a group: the difference is the reference group's rate minus
    the protected group's, the ratio the protected group's rate over the reference
    group's. A protected group is practically significant when the difference is above
    ``difference_threshold`` and the ratio below ``ratio_threshold``.
""",
)
