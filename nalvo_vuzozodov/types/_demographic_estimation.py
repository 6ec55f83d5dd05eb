import attr
from pandas import DataFrame

from nalvo_vuzozodov.utils import compare_pandas_objects


def _empty_frame():
    return DataFrame()


@attr.s
class DemographicEstimation:
    # Output frames compare by content, so two records can be compared at all.
    output: DataFrame = attr.ib(
        init=True, default=attr.Factory(_empty_frame), eq=attr.cmp_using(eq=compare_pandas_objects)
    )
    report: str = attr.ib(init=True, default="")
