import copy
import types as pytypes

import attr
import numpy as np
import pandas as pd
import pytest

import nalvo_vuzozodov
from nalvo_vuzozodov.types import (
    DemographicEstimation,
    ResidualSMDDenominator,
    ShortfallMethod,
    SMDDenominator,
    StatSig,
    StatSigTest,
    Vuzozodov,
    VuzozodovCalculation,
)

ODDS = VuzozodovCalculation.ODDS_RATIO


def table(value=0.5):
    return pd.DataFrame({"AIR": [value, np.nan]}, index=pd.Index(["B", "W"], name="Group"))


def test_defaults():
    record = Vuzozodov(ODDS)
    assert record.summary_table.empty and record.small_group_table.empty and record.unknown_table.empty
    assert record.protected_groups == [] and record.reference_groups == [] and record.group_categories == []
    assert record.statistical_significance is None and record.metric is None
    assert record.smd_denominator is SMDDenominator.POPULATION
    assert record.residual_smd_denominator is ResidualSMDDenominator.POPULATION
    assert record.shortfall_method is ShortfallMethod.TO_REFERENCE_MEAN
    assert (record.lower_score_favorable, record.shift_zeros, record.drop_small_groups) == (True, True, True)
    assert record.max_for_fishers == 100 and record.p_value_threshold == 0.05
    assert [f.name for f in attr.fields(Vuzozodov)][:2] == ["vuzozodov_type", "summary_table"]
    assert len(attr.fields(Vuzozodov)) == 28
    other = Vuzozodov(ODDS)
    record.protected_groups.append("B")
    assert other.protected_groups == [] and record.summary_table is not other.summary_table


def test_equality_by_table_content():
    assert Vuzozodov(ODDS, table()) == Vuzozodov(ODDS, table())
    assert Vuzozodov(ODDS, table()) != Vuzozodov(ODDS, table(0.6))
    assert Vuzozodov(ODDS, None) != Vuzozodov(ODDS)
    assert Vuzozodov(ODDS, None) == Vuzozodov(ODDS, None)
    assert Vuzozodov("odds_ratio") == Vuzozodov(ODDS)
    assert Vuzozodov(ODDS, metric=lambda: 1) != Vuzozodov(ODDS, metric=lambda: 1)

    class Sub(Vuzozodov):
        pass

    assert Vuzozodov(ODDS) != Sub(ODDS)
    left = Vuzozodov(ODDS, statistical_significance=StatSig(StatSigTest.FISHERS_EXACT, table()))
    right = Vuzozodov(ODDS, statistical_significance=StatSig(StatSigTest.FISHERS_EXACT, table(0.7)))
    assert left != right


def test_hash_order_and_repr():
    record = Vuzozodov(ODDS)
    with pytest.raises(TypeError):
        hash(record)
    with pytest.raises(TypeError):
        {record}
    assert Vuzozodov("adverse_impact_ratio") < Vuzozodov(ODDS)
    with pytest.raises(TypeError):
        Vuzozodov(ODDS, table()) < Vuzozodov(ODDS, table(0.6))
    text = repr(record)
    assert text.startswith("Vuzozodov(vuzozodov_type=")
    positions = [text.index(("(" if i == 0 else ", ") + f.name + "=") for i, f in enumerate(attr.fields(Vuzozodov))]
    assert positions == sorted(positions)
    record.ratio_threshold = 0.8
    assert record != Vuzozodov(ODDS)


def test_stat_sig():
    one, two = StatSig(StatSigTest.FISHERS_EXACT), StatSig(StatSigTest.FISHERS_EXACT)
    assert one == two and one.summary_table is not two.summary_table
    assert StatSig("fishers_exact", table()) == StatSig(StatSigTest.FISHERS_EXACT, table())
    assert StatSig(StatSigTest.FISHERS_EXACT, table()) != StatSig(StatSigTest.FISHERS_EXACT, table(0.1))
    assert StatSig(StatSigTest.FISHERS_EXACT, None) != one
    one.stat_sig_test = StatSigTest.CHI_SQUARED_TEST
    with pytest.raises(AttributeError):
        one.other = 1
    with pytest.raises(TypeError):
        hash(one)
    with pytest.raises(TypeError):
        one < two
    assert copy.deepcopy(one) == one


def test_demographic_estimation():
    record, other = DemographicEstimation(), DemographicEstimation()
    assert record.output.empty and record.report == "" and record.output is not other.output
    frame, styled = pd.DataFrame({"a": [1]}), object()
    stored = DemographicEstimation(frame, styled)
    assert stored.output is frame and stored.report is styled
    with pytest.raises(TypeError):
        hash(record)
    assert DemographicEstimation(pd.DataFrame({"a": [1]})) == DemographicEstimation(pd.DataFrame({"a": [1]}))
    assert DemographicEstimation(pd.DataFrame({"a": [1]})) != DemographicEstimation(pd.DataFrame({"a": [2]}))


@pytest.fixture
def fake_plots(monkeypatch):
    calls = []

    def plot_odds_ratio(vuzozodov, column="Odds Ratio"):
        """Draw it."""
        calls.append((vuzozodov, column))
        return "figure"

    module = pytypes.SimpleNamespace(plot_odds_ratio=plot_odds_ratio)
    monkeypatch.setattr(nalvo_vuzozodov, "plots", module, raising=False)
    return calls


def test_plot_lookup_caches_and_wraps(fake_plots):
    record, other = Vuzozodov("odds_ratio"), Vuzozodov(ODDS)
    plot = record.plot
    assert plot is record.plot and plot is not other.plot
    assert plot.__name__ == "plot_odds_ratio" and plot.__doc__ == "Draw it."
    assert plot() == "figure" and fake_plots[-1] == (record, "Odds Ratio")
    plot(column="x")
    assert fake_plots[-1] == (record, "x")
    with pytest.raises(TypeError):
        plot(vuzozodov=record)
    assert record == other
    record.vuzozodov_type = VuzozodovCalculation.NOT_SET
    assert record.plot is plot
    record.plot = None
    with pytest.raises(AttributeError):
        record.plot
    assert "_plot" not in vars(record) or not record._plot
    record.plot = 1
    assert record.plot == 1
