from nalvo_vuzozodov.vuzozodov._confusion_rates import PRECISION, rate_function

precision = rate_function(
    PRECISION,
    __name__,
    summary="""Precision (positive predictive value) of each group: tp / (tp + fp), the share of
    the predicted positives whose true class is 1 (NaN for a group without weight on
    them).

    A lower rate is worse for a group: the difference is the reference group's rate minus
    the protected group's, the ratio the protected group's rate over the reference
    group's. A protected group is practically significant when the difference is above
    ``difference_threshold`` and the ratio below ``ratio_threshold``.
""",
)
