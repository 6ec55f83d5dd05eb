"""Argument generators and result checks of the adverse impact ratio by quantile against
references.py: the cut-offs from pandas' quantiles of the scores (statsmodels' weighted
quantiles with weights), then one rate table per cut-off of the outcome it makes."""
import numpy as np
import pandas as pd
from hypothesis import strategies as st

import references as ref
from checks_rates import CUTOFF, RATES, above, assert_close, assert_flags, assert_table, below, both, groups_of
from inputs import as_float

QUANTILE_LISTS = [[0.5], [0.25, 0.5, 0.75], [1.0, 0.1], [0.2, 0.5, 0.3], [0.9, 0.8, 0.7, 0.6]]


def quantile_arguments(draw, d):
    return dict(
        groups_of(d), outcome=d.score,
        air_threshold=draw(st.sampled_from([0.8, 0.0, 1.0])),
        percent_difference_threshold=draw(st.sampled_from([0.0, 0.1])),
        quantiles=draw(st.sampled_from(QUANTILE_LISTS)),
        label=draw(st.sampled_from([None, d.binary_label])),
        sample_weight=d.sample_weight,
        max_for_fishers=draw(st.sampled_from([100, 0])),
        lower_score_favorable=draw(st.booleans()),
        merge_bins=draw(st.booleans()),
    )


def quantile_faults():
    import faults

    def threshold(name, message):
        def fault(kwargs, _roles):
            kwargs[name] = -0.5
            return message
        return fault

    def quantiles(value, message):
        def fault(kwargs, _roles):
            kwargs["quantiles"] = value
            return message
        return fault

    return dict(faults.COMMON, **{
        "negative air threshold": threshold("air_threshold", "air_threshold -0.5 is negative."),
        "negative difference threshold": threshold(
            "percent_difference_threshold", "percent_difference_threshold -0.5 is negative."),
        "quantile 0": quantiles([0.5, 0.0], "AIR is not defined at quantile 0 (non-inclusive). "
                                            "Exclude 0 from the quantiles list."),
        "no quantile": quantiles([], "Quantiles list must contain at least one value."),
        "quantile above 1": quantiles([0.5, 1.5], "Quantiles must be within the interval [0, 1]."),
        "repeated quantile": quantiles([0.5, 0.25, 0.5], "All quantiles must be unique."),
    })


def cutoffs(kw) -> pd.DataFrame:
    """(quantile, cut-off) rows in the order the result lists them; None where the weights
    hold missing or infinite values, for which weighted quantiles have no reference."""
    scores = as_float(kw["outcome"])
    points = [q if kw["lower_score_favorable"] else 1.0 - q for q in kw["quantiles"]]
    if kw["sample_weight"] is None:
        with np.errstate(invalid="ignore"):  # infinite scores: pandas interpolates inf - inf
            values = list(scores.quantile(points))
    else:
        from statsmodels.stats.weightstats import DescrStatsW

        weights = as_float(kw["sample_weight"]).to_numpy()
        if not np.isfinite(weights).all():
            return None
        values = list(DescrStatsW(data=scores.to_numpy(), weights=weights).quantile(points))
    table = pd.DataFrame({"Quantile": kw["quantiles"], "Cutoff": values})
    if kw["merge_bins"]:
        table = table.groupby("Cutoff", sort=False, dropna=False).agg(Quantile=("Quantile", "last"))
        table = table.reset_index()[["Quantile", "Cutoff"]]
    return table


def quantile_check(result, kw):
    protected = kw["protected_groups"]
    scores = as_float(kw["outcome"])
    table = result.summary_table
    tests = result.statistical_significance.summary_table
    plan = cutoffs(kw)
    if plan is None:  # the result's own cut-offs, and every block checked at them
        plan = (table.reset_index().drop_duplicates("Quantile")
                .rename(columns={"Quantile Cutoff": "Cutoff"})[["Quantile", "Cutoff"]])
    assert list(dict.fromkeys(table.index.get_level_values("Quantile"))) == list(plan["Quantile"])
    for quantile, cutoff in zip(plan["Quantile"], plan["Cutoff"]):
        favourable = scores <= cutoff if kw["lower_score_favorable"] else scores >= cutoff
        want = ref.rate_table(kw["group_data"], protected, kw["reference_groups"], favourable,
                              kw["sample_weight"], kw["label"], kw["max_for_fishers"])
        block = table.xs(quantile, level="Quantile")
        assert_close(block["Quantile Cutoff"], [cutoff] * len(block), "Quantile Cutoff")
        columns = dict(RATES, **{"AIR": "Ratio", "P-Values": "P-Values"})
        if kw["label"] is not None:
            columns.update({"Total Label": "Total Label", "Average Label": "Average Label"})
        assert_table(block, want, columns)
        assert_table(tests.xs(quantile, level="Quantile"), want, {"Chi-Squared": "Chi-Squared"})
        decide = lambda row: both(below(row["Ratio"], kw["air_threshold"]), row["P-Values"] < CUTOFF,
                                  above(row["Percent Difference Favorable"], kw["percent_difference_threshold"]))
        assert_flags(block, want, protected, "Ratio", decide)
    assert "Shortfall" not in table.columns
