from nalvo_vuzozodov.vuzozodov._confusion_rates import TRUE_POSITIVE, rate_function

true_positive_rate = rate_function(
    TRUE_POSITIVE,
    __name__,
    summary="""True positive rate (sensitivity, recall) of each group: tp / (tp + fn), the share of
    the true positives predicted 1 (NaN for a group without weight on them).

    A lower rate is worse for a group: the difference is the reference group's rate minus
    the protected group's, the ratio the protected group's rate over the reference
    group's. A protected group is practically significant when the difference is above
    ``difference_threshold`` and the ratio below ``ratio_threshold``.
""",
)
