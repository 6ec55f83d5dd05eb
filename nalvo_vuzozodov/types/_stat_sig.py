"""Record of one statistical significance test."""
import attr
import pandas as pd

from nalvo_vuzozodov.utils import compare_pandas_objects

from ._stat_sig_test import StatSigTest


def _empty_frame():
    return pd.DataFrame()


@attr.define(auto_attribs=True)
class StatSig:
    stat_sig_test: StatSigTest = attr.field(init=True)
    summary_table: pd.DataFrame = attr.field(
        init=True, factory=_empty_frame, eq=attr.cmp_using(eq=compare_pandas_objects)
    )
