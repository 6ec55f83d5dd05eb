import attr
from pandas import DataFrame


def _empty_frame():
    return DataFrame()


@attr.s
class DemographicEstimation:
    output: DataFrame = attr.ib(init=True, default=attr.Factory(_empty_frame))
    report: str = attr.ib(init=True, default="")
