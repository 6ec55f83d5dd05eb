"""Argument generator and result check of the segmented adverse impact ratio: each
segment's rows against references.py's rate table, the adjusted AIR by its definition,
and the Cochran-Mantel-Haenszel and Breslow-Day tests from statsmodels' stratified table."""
import warnings

import numpy as np
import pandas as pd
from hypothesis import strategies as st

import faults
import references as ref
from checks_rates import RATES, assert_close, assert_table, groups_of, near
from inputs import as_float

SEGMENTS = ["north", "south", "east"]


def segment_arguments(draw, d):
    rows = len(d.group_data)
    labels = draw(st.lists(st.sampled_from(SEGMENTS[:draw(st.integers(1, 3))]), min_size=rows, max_size=rows))
    return dict(
        groups_of(d), outcome=d.binary,
        air_threshold=draw(st.sampled_from([0.8, 0.0, 1.0])),
        percent_difference_threshold=draw(st.sampled_from([0.0, 0.1])),
        fdr_threshold=draw(st.sampled_from([0.05, 0.0, 1.0])),
        label=draw(st.sampled_from([None, d.binary_label])),
        sample_weight=d.sample_weight,
        max_for_fishers=draw(st.sampled_from([100, 0])),
        shift_zeros=draw(st.booleans()),
        segment=pd.Series(labels, index=d.group_data.index),
    )


def segment_faults():
    def fdr(kwargs, _roles):
        kwargs["fdr_threshold"] = 1.5
        return "fdr_threshold must be in the interval [0, 1]."

    def negative(kwargs, _roles):
        kwargs["air_threshold"] = -0.5
        return "air_threshold -0.5 is negative."

    return dict(faults.BOOLEAN_OUTCOME, **{"fdr threshold above 1": fdr, "negative threshold": negative})


def _stratified(strata, shift_zeros):
    from statsmodels.stats.contingency_tables import StratifiedTable

    if not strata:
        return np.nan, np.nan
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        table = StratifiedTable(strata, shift_zeros=shift_zeros)
        return table.test_null_odds(correction=True).pvalue, table.test_equal_odds(adjust=True).pvalue


def segment_check(result, kw):
    protected, references = kw["protected_groups"], kw["reference_groups"]
    table = result.summary_table
    keys = list(dict.fromkeys(kw["segment"]))
    blocks = {}
    # Float copies: pandas cannot cut columns stored in the other byte order.
    frame = pd.DataFrame({g: as_float(kw["group_data"][g]) for g in dict.fromkeys(protected + references)})
    for key in keys:
        rows = (kw["segment"] == key).to_numpy()
        cut = lambda s: None if s is None else as_float(s)[rows]
        blocks[key] = ref.rate_table(frame[rows], protected, references, cut(kw["outcome"]),
                                     cut(kw["sample_weight"]), cut(kw["label"]), kw["max_for_fishers"])
        columns = dict(RATES, **{"AIR": "Ratio", "P-Values": "P-Values"})
        if kw["label"] is not None:
            columns.update({"Total Label": "Total Label", "Average Label": "Average Label"})
        assert_table(table.xs(key, level="Segment"), blocks[key], columns)
    groups = ref.ordered(protected, references)
    expected_rows = [(g, k) for g in groups for k in keys]
    expected_rows += [(p, t) for p in protected for t in ["CMH Test", "Breslow-Day Test"]]
    assert list(table.index) == expected_rows
    rows_total = len(kw["group_data"])
    for p, r in zip(protected, references):
        total = lambda g: pd.Series([blocks[k].at[g, "Total"] for k in keys]).sum(min_count=1)
        with np.errstate(all="ignore"):
            share = np.array([blocks[k].at[p, "Total"] for k in keys]) / total(p)
            rate_r = np.array([blocks[k].at[r, "Percent Favorable"] for k in keys])
            rf, ru = share * rate_r * total(r), share * (1 - rate_r) * total(r)
            favourable = pd.Series([blocks[k].at[p, "Favorable"] for k in keys]).sum(min_count=1)
            adjusted = (favourable / total(p)) / (pd.Series(rf).sum(min_count=1) / pd.Series(rf + ru).sum(min_count=1))
        strata = []
        for k in keys:
            with np.errstate(invalid="ignore"):  # infinite totals
                cells = np.array([[blocks[k].at[g, "Favorable"], blocks[k].at[g, "Total"] - blocks[k].at[g, "Favorable"]]
                                  for g in (p, r)], dtype=np.float64)
            if not np.isnan(cells).all():
                strata.append(cells)
        cmh, breslow_day = _stratified(strata, kw["shift_zeros"])
        observations = sum(blocks[k].at[p, "Observations"] for k in keys)
        tests = table.loc[[(p, "CMH Test"), (p, "Breslow-Day Test")]]
        assert_close(tests["Observations"], [observations] * 2, "Observations")
        assert_close(tests["Percent Missing"], [1.0 - observations / rows_total] * 2, "Percent Missing")
        assert_close(tests["Total"], [total(p)] * 2, "Total")
        assert_close(tests["AIR"], [adjusted, np.nan], "adjusted AIR")
        if not strata or np.isfinite(np.concatenate(strata)).all():
            assert_close(tests["P-Values"], [cmh, breslow_day], "CMH and Breslow-Day p-values", rtol=1e-6)
        else:
            continue  # infinite totals: the stratified tests have no reference
        if np.isnan(adjusted):
            assert table.at[(p, "CMH Test"), "Practically Significant"] == ""
        elif not (near(adjusted, kw["air_threshold"]) or near(cmh, 0.05)):
            cmh_decision = bool(cmh < 0.05 and adjusted < kw["air_threshold"])
            assert table.at[(p, "CMH Test"), "Practically Significant"] == ("Yes" if cmh_decision else "No")
        assert table.at[(p, "Breslow-Day Test"), "Practically Significant"] == ""
        segment_rows = table.loc[[(p, k) for k in keys]]
        if near(breslow_day, 0.05):
            continue
        if breslow_day < 0.05:
            ranks = segment_rows["P-Values"].rank(method="average").to_numpy()
            assert_close(segment_rows["BH Critical Value"], kw["fdr_threshold"] * ranks / len(keys), "BH")
        else:
            assert segment_rows["BH Critical Value"].isna().all()
