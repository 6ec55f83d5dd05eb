from nalvo_vuzozodov.vuzozodov._confusion_rates import FALSE_NEGATIVE, rate_function

false_negative_rate = rate_function(
    FALSE_NEGATIVE,
    __name__,
    summary="""False negative rate (miss rate) of each group: fn / (tp + fn), the share of the
    true positives predicted 0 (NaN for a group without weight on them).

    A higher rate is worse for a group: the difference is the protected group's rate minus
    its reference group's, the ratio the reference group's rate over the protected
    group's. A protected group is practically significant when the difference is above
    ``difference_threshold`` and the ratio below ``ratio_threshold``.
""",
)
