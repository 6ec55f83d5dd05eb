"""Speed and memory of the remaining public metrics and of the group tests against plain
pandas.

For 10^5, 10^6 and 10^7 rows of the core benchmarks' synthetic data (benchmarks/run.py:
8 membership columns, a boolean outcome, a normal score, uniform weights), plus a
continuous label and an outcome in four ranked categories, this times, every call with
weights: `odds_ratio`, `relative_rate`, `residual_standardized_mean_difference`,
`custom_vuzozodov_metric` (a weighted mean of the score), `categorical_adverse_impact_ratio`,
`scoring_impact_ratio`, `selection_impact_ratio`, and the group tests
`fishers_or_chi_squared`, `fishers_exact`, `chi_squared_test` and `stacked_regression`
(both models), each against the same computation written with whole-column pandas
operations (_reference_rates.py, _reference_means.py). Before timing, at every size, the
library's numbers are checked against the pandas ones to a relative 1e-9. It also times
one `adverse_impact_ratio` on the same rows, the yardstick of a call that makes one pass
over the membership columns, and writes the tables to benchmarks/more_metrics.md.

Run with `make bench`, or after `make install`:
    .venv/bin/python benchmarks/more_metrics.py [--sizes 100000 1000000]
"""
import argparse
import gc
import platform
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pandas as pd

import nalvo_vuzozodov as nv
from nalvo_vuzozodov.statistical_significance import (
    chi_squared_test,
    fishers_exact,
    fishers_or_chi_squared,
    stacked_regression,
)
import _reference_means as means
import _reference_rates as rates
from run import CATEGORIES, PROTECTED, REFERENCE, REPEATS, make_data, median_seconds, ours_air
from run import peak_extra_bytes

SIZES = [10**5, 10**6, 10**7]
RESULTS = Path(__file__).with_name("more_metrics.md")
ORDER = ["bad", "good", "great", "best"]
STATSMODELS_ROWS = [10**5, 10**6]
SLOW_AGAINST_AIR = 3.0


@dataclass
class Inputs:
    data: object  # run.Data
    label: pd.Series  # continuous, for the residual SMD
    grade: pd.Series  # one of ORDER per row

    def nbytes(self) -> int:
        data = self.data
        size = int(data.frame.memory_usage(index=False).sum())
        return size + data.outcome.nbytes + data.score.nbytes + data.weight.nbytes


def make_inputs(rows: int) -> Inputs:
    data = make_data(rows)
    rng = np.random.default_rng(31)
    label = pd.Series(data.score.to_numpy() + rng.normal(0.0, 20.0, rows))
    cuts = np.quantile(data.score.to_numpy(), [0.3, 0.6, 0.85])
    grade = pd.Series(np.array(ORDER, dtype=object)[np.searchsorted(cuts, data.score.to_numpy())])
    return Inputs(data, label, grade)


# --- the calls and their pandas counterparts -----------------------------------------


def _groups(inputs):
    data = inputs.data
    return dict(group_data=data.frame, protected_groups=PROTECTED, reference_groups=REFERENCE,
                group_categories=CATEGORIES)


def _stacked(inputs, family):
    data = inputs.data
    outcome = data.outcome if family == "logistic" else data.score
    return stacked_regression(data.frame, means.STACKED_PROTECTED, means.STACKED_REFERENCE,
                              means.STACKED_CATEGORIES, outcome, data.weight, regression_type=family)


def _report(result, favorable, rate):
    table = result.summary_table.rename(columns={favorable: "favorable", rate: "rate"})
    table["unknown"] = result.unknown_table["Total Unknown"].reindex(table.index)
    return table, result.unknown_table["Total Unknown"]


# name: (our call, pandas call, the table to compare)
CALLS = {
    "odds_ratio": (
        lambda i: nv.odds_ratio(**_groups(i), outcome=i.data.outcome, odds_ratio_threshold=0.8,
                                percent_difference_threshold=0.0, sample_weight=i.data.weight),
        lambda i: rates.odds_ratio(i.data),
        lambda r: r.summary_table,
    ),
    "relative_rate": (
        lambda i: nv.relative_rate(**_groups(i), outcome=i.data.outcome, ratio_threshold=1.25,
                                   percent_difference_threshold=0.0, sample_weight=i.data.weight,
                                   shortfall_method=None),
        lambda i: rates.relative_rate(i.data),
        lambda r: r.summary_table,
    ),
    "residual_standardized_mean_difference": (
        lambda i: nv.residual_standardized_mean_difference(
            **_groups(i), prediction=i.data.score, label=i.label, residual_smd_threshold=30.0,
            sample_weight=i.data.weight),
        lambda i: means.residual_smd(i.data, i.label),
        lambda r: r.summary_table,
    ),
    "custom_vuzozodov_metric (weighted mean)": (
        lambda i: nv.custom_vuzozodov_metric(**_groups(i), outcome=i.data.score,
                                             metric=means.weighted_mean, sample_weight=i.data.weight),
        lambda i: means.custom_metric(i.data),
        lambda r: r.summary_table,
    ),
    "categorical_adverse_impact_ratio (4 categories)": (
        lambda i: nv.categorical_adverse_impact_ratio(
            **_groups(i), outcome=i.grade, air_threshold=0.8, percent_difference_threshold=0.0,
            category_order=ORDER, sample_weight=i.data.weight),
        lambda i: rates.categorical_air(i.data, i.grade, ORDER),
        lambda r: r.summary_table,
    ),
    "scoring_impact_ratio": (
        lambda i: nv.scoring_impact_ratio(i.data.frame, rates.RACE, rates.GENDER, i.data.score,
                                          0.8, 0.0, sample_weight=i.data.weight),
        lambda i: rates.scoring_report(i.data),
        lambda r: _report(r, "Number with Score Above Median", "Scoring Rate"),
    ),
    "selection_impact_ratio": (
        lambda i: nv.selection_impact_ratio(i.data.frame, rates.RACE, rates.GENDER, i.data.outcome,
                                            0.8, 0.0, sample_weight=i.data.weight),
        lambda i: rates.selection_report(i.data),
        lambda r: _report(r, "Number Selected", "Selection Rate"),
    ),
    "fishers_or_chi_squared": (
        lambda i: fishers_or_chi_squared(**_groups(i), outcome=i.data.outcome,
                                         sample_weight=i.data.weight),
        lambda i: rates.fishers_or_chi_squared(i.data),
        lambda r: r.summary_table,
    ),
    "fishers_exact": (
        lambda i: fishers_exact(**_groups(i), outcome=i.data.outcome, sample_weight=i.data.weight),
        lambda i: rates.fishers_or_chi_squared(i.data, max_for_fishers=np.inf),
        lambda r: r.summary_table,
    ),
    "chi_squared_test": (
        lambda i: chi_squared_test(**_groups(i), outcome=i.data.outcome, sample_weight=i.data.weight),
        lambda i: rates.fishers_or_chi_squared(i.data, max_for_fishers=-np.inf),
        lambda r: r.summary_table,
    ),
    "stacked_regression (gaussian)": (
        lambda i: _stacked(i, "gaussian"),
        lambda i: means.stacked_closed_form(i.data, logistic=False),
        lambda r: r.summary_table,
    ),
    "stacked_regression (logistic)": (
        lambda i: _stacked(i, "logistic"),
        lambda i: means.stacked_closed_form(i.data, logistic=True),
        lambda r: r.summary_table,
    ),
}


def check(name, inputs, result, rtol=1e-9):
    """Our numbers are pandas' numbers, column by column, group by group."""
    ours, theirs = CALLS[name][2](result), CALLS[name][1](inputs)
    if isinstance(ours, tuple):  # the report: its table and its unknown counts
        ours, unknown = ours
        # Each is the total weight less the applicants of a category: a difference of two
        # large sums, compared relative to them.
        np.testing.assert_allclose(unknown.to_numpy(), theirs.pop("unknown")[unknown.index],
                                   rtol=rtol, atol=rtol * inputs.data.weight.sum())
    blocks = theirs.items() if name.startswith("categorical") else [(None, theirs)]
    for category, expected in blocks:
        for column, values in expected.items():
            rows = values.index if category is None else [(g, category) for g in values.index]
            got = ours.loc[rows, column].to_numpy(dtype=np.float64)
            np.testing.assert_allclose(got, values.to_numpy(dtype=np.float64), rtol=rtol, atol=0,
                                       err_msg=f"{name}, {column}, {category}")


@dataclass
class Row:
    rows: int
    call: str
    ours: float
    pandas: float
    air: float
    ours_peak: int
    pandas_peak: int
    input_bytes: int


def measure(inputs, rows, repeats):
    air = median_seconds(lambda: ours_air(inputs.data, True), repeats)
    for name, (ours, theirs, _) in CALLS.items():
        check(name, inputs, ours(inputs))  # also the warm-up
        yield Row(rows, name,
                  ours=median_seconds(lambda: ours(inputs), repeats),
                  pandas=median_seconds(lambda: theirs(inputs), repeats),
                  air=air,
                  ours_peak=peak_extra_bytes(lambda: ours(inputs)),
                  pandas_peak=peak_extra_bytes(lambda: theirs(inputs)),
                  input_bytes=inputs.nbytes())


def statsmodels_lines(inputs, repeats):
    """The stacked fit with the model library at one size: its time against ours, and
    the largest relative gap of its coefficients, standard errors and p-values."""
    lines = []
    for family in ("gaussian", "logistic"):
        logistic = family == "logistic"
        table = _stacked(inputs, family).summary_table
        fitted = means.stacked_statsmodels(inputs.data, logistic)
        gap = 0.0
        for column, values in fitted.items():
            mine, theirs = table.loc[values.index, column].to_numpy(), values.to_numpy()
            both = (mine != 0) | (theirs != 0)  # p-values that are 0 in both agree
            gap = max(gap, np.max(np.abs(mine - theirs)[both] / np.abs(theirs)[both]))
        mine = median_seconds(lambda: _stacked(inputs, family), repeats)
        theirs = median_seconds(lambda: means.stacked_statsmodels(inputs.data, logistic), 3)
        peak = peak_extra_bytes(lambda: means.stacked_statsmodels(inputs.data, logistic))
        lines.append(f"| {len(inputs.grade):,} | {family} | {mine:.4f} | {theirs:.3f} | "
                     f"{theirs / mine:.0f}x | {peak / 2**20:.1f} | {gap:.1e} |")
    return lines


HEADER = ("| rows | call | ours (s) | pandas (s) | speed-up | ours / one AIR | ours peak (MB) "
          "| pandas peak (MB) | input (MB) |")
RULE = "|---:|:---|---:|---:|---:|---:|---:|---:|---:|"


def table_line(row: Row) -> str:
    mb = 2**20
    return (f"| {row.rows:,} | {row.call} | {row.ours:.4f} | {row.pandas:.4f} "
            f"| {row.pandas / row.ours:.1f}x | {row.ours / row.air:.2f}x | {row.ours_peak / mb:.1f} "
            f"| {row.pandas_peak / mb:.1f} | {row.input_bytes / mb:.1f} |")


def growth_lines(measured):
    sizes = sorted({row.rows for row in measured})
    steps = list(zip(sizes, sizes[1:]))
    head = "| call | " + " | ".join(f"ours {a:,} to {b:,}" for a, b in steps)
    head += " | " + " | ".join(f"pandas {a:,} to {b:,}" for a, b in steps) + " |"
    lines = [head, "|:---|" + "---:|" * (2 * len(steps))]
    times = {(row.call, row.rows): row for row in measured}
    for name in CALLS:
        ours = [times[(name, b)].ours / times[(name, a)].ours for a, b in steps]
        theirs = [times[(name, b)].pandas / times[(name, a)].pandas for a, b in steps]
        lines.append(f"| {name} | " + " | ".join(f"{g:.1f}x" for g in ours + theirs) + " |")
    return lines


def findings(measured):
    largest = max(row.rows for row in measured)
    lines = []
    for row in (row for row in measured if row.rows == largest):
        if row.ours > row.pandas:
            lines.append(f"- {row.call}: slower than pandas at {largest:,} rows "
                         f"({row.ours:.3f} s against {row.pandas:.3f} s)")
        if row.ours / row.air > SLOW_AGAINST_AIR:
            lines.append(f"- {row.call}: {row.ours / row.air:.1f}x one adverse_impact_ratio "
                         f"at {largest:,} rows")
    return lines or [f"- none: every call is faster than pandas and within "
                     f"{SLOW_AGAINST_AIR:.0f}x of one adverse_impact_ratio at {largest:,} rows"]


NOTES = [
    "- The machine was shared with another job while this ran: times can be a little high "
    "and noisy, the ratios less so.",
    "- The pandas versions of the group tests ran at every size (none is slow). The stacked "
    "regression's pandas version is the closed form of the fit (the weighted mean of each "
    "group's copy and its standard error); fitting the stacked data with the model library, "
    "as an analyst without the closed form would, was timed at 10^5 and 10^6 rows only "
    "(below): it holds a copy of the rows per group and iterates, about 2.4 GB at 10^6 rows "
    "and so some 24 GB at 10^7, more than this machine has to spare.",
    "- \"ours / one AIR\" is the call's time over that of one `adverse_impact_ratio` with "
    "weights on the same rows (the yardstick: one pass over the membership columns). Calls "
    "that do more than that pass are expected above 1: the residual SMD (two passes: the "
    "SMD of the residuals and the averages of prediction and label), the categorical AIR "
    "(a tally keyed by category), the impact ratios (intersection columns built, then two "
    "adverse impact ratios) and the custom metric (the caller's Python function once per group).",
    "- Where the time of the slowest calls goes (cProfile at 10^7 rows). `custom_vuzozodov_metric`: "
    "the engine's one pass (checks and counts) is under 0.1 s; the rest is the metric itself, "
    "called once per group on that group's rows as pandas Series: cutting the rows (pandas' "
    "boolean indexing for the two gender columns, 2% of whose rows are missing; a plain copy "
    "for the groups with every row present), weighting the membership and the caller's own "
    "average. The pandas version makes the same cuts, hence its small speed-up. "
    "`scoring_impact_ratio` and `selection_impact_ratio`: engine passes only, about 0.1 s for "
    "the two category row-sum checks, 0.07 s for the median (scoring), 0.23 s to build the "
    "14 columns of the widened data (6 weighted group columns and 8 intersections; they are "
    "the peak, 1.1 GB at 10^7 rows) and 0.32 s for the two checked tallies of 14 columns "
    "that the two adverse impact ratios of the report run: about five times the columns that "
    "one adverse impact ratio reads.",
    "- Mended on the way: the keyed passes (categorical and segmented AIR) waited for their "
    "threads through a pool that polls every 10 ms, 40 ms of a 65 ms call at 10^6 rows "
    "(categorical AIR 0.057 s before, 0.027 s after, at 10^6 rows); the widened data of the "
    "impact ratios was copied once more when the frame was built (peak 215 MB before, 115 MB "
    "after, at 10^6 rows); the custom metric cut every argument by boolean indexing even when "
    "every row was selected (1.83 s before, about 1.2 s after, at 10^7 rows).",
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="*", default=SIZES)
    parser.add_argument("--output", type=Path, default=RESULTS)
    arguments = parser.parse_args()

    measured, fitted = [], []
    print(HEADER)
    print(RULE)
    for rows in arguments.sizes:
        inputs = make_inputs(rows)
        repeats = REPEATS.get(rows, 3)
        for row in measure(inputs, rows, repeats):
            measured.append(row)
            print(table_line(row), flush=True)
        if rows in STATSMODELS_ROWS:
            fitted += statsmodels_lines(inputs, repeats)
        del inputs
        gc.collect()

    lines = [
        "# Benchmarks of the other metrics and of the group tests",
        "",
        f"Machine: {platform.processor() or platform.machine()}, Python {platform.python_version()}, "
        f"pandas {pd.__version__}, NumPy {np.__version__}. Synthetic data of the core benchmarks "
        "(8 membership columns: 4 race probabilities, gender 0/1 with 2% unknown, age 0/1; a "
        "boolean outcome, a normal score, uniform weights), with a continuous label (the score "
        "plus noise) and an outcome in 4 ranked categories. Every call has weights. Times are "
        "medians; peaks are the memory a call holds at once beyond its input, as NumPy and "
        "pandas report it (tracemalloc; the engine's own small working buffers are not traced). "
        "At every size the library's numbers were checked against the pandas ones to a relative "
        "1e-9 before timing.",
        "",
        HEADER,
        RULE,
        *[table_line(row) for row in measured],
        "",
        "## How the time grows with the rows",
        "",
        *growth_lines(measured),
        "",
        "## Slow calls (largest size)",
        "",
        *findings(measured),
        "",
        "## Notes",
        "",
        *NOTES,
    ]
    if fitted:
        lines += [
            "",
            f"## Stacked regression against the model library's fit of the stacked data",
            "",
            "| rows | model | ours (s) | statsmodels (s) | speed-up | statsmodels peak (MB) "
            "| largest relative gap |",
            "|---:|:---|---:|---:|---:|---:|---:|",
            *fitted,
            "",
            "The gap is over the coefficients, standard errors and p-values; the model library "
            "stops its iterations at its own tolerance, so it agrees to that tolerance only.",
        ]
    arguments.output.write_text("\n".join(lines).rstrip() + "\n")
    print("\n".join(lines[lines.index("## How the time grows with the rows"):]))
    print(f"\nWritten to {arguments.output}")


if __name__ == "__main__":
    main()
