"""Speed and memory of the segmented adverse impact ratio.

At 10^7 rows by 8 membership columns, with row weights, this times
`segmented_adverse_impact_ratio` with 10, 100 and 1,000 segments against one
`adverse_impact_ratio` call over the same rows and against the same computation written
with pandas (one groupby over segment for every group column, the per-segment AIR and
2x2 chi-squared tests with whole-array NumPy operations, the adjusted AIR and the
stratified tests with statsmodels). Segments are text labels, as a table read from a
file holds them; 100 segments are also timed as 64-bit integers and as a categorical
column. At 10^5 and 10^6 rows by 7 membership columns (the data of fixed_cost.py), with
row weights, it times 100 and 1,000 text segments the same way: there the segments are
small, many of their 2x2 tables fall to Fisher's exact test, and the cost of the tables
and tests of every segment shows against the one pass over the rows. A segmented call
and its one AIR call run one after the other in every repeat. The results, the targets
and a breakdown of one call go to benchmarks/segmented_air.md.

Run after `make install`:
    .venv/bin/python benchmarks/segmented_air.py [--sizes 100000 1000000 10000000] [--repeats 7]
"""
import argparse
import platform
from pathlib import Path
from typing import List, NamedTuple

import numpy as np
import pandas as pd
from scipy.stats import chi2
from statsmodels.stats.contingency_tables import StratifiedTable

import nalvo_vuzozodov as nv
from nalvo_vuzozodov._engine_api.keyed import checked_keyed_tally, factorize

from nalvo_vuzozodov.vuzozodov._prologue import prologue
import fixed_cost
from run import median_seconds, peak_extra_bytes

PROTECTED = ["Black", "Hispanic", "Asian", "Female", "Older"]
REFERENCE = ["White", "White", "White", "Male", "Younger"]
CATEGORIES = ["Race", "Race", "Race", "Gender", "Age"]
GROUPS = ["Black", "Hispanic", "Asian", "White", "Female", "Male", "Older", "Younger"]
SEGMENT_COUNTS = [10, 100, 1000]
RESULTS = Path(__file__).with_name("segmented_air.md")

TARGET_TO_AIR = 3.0  # with 100 segments, at most this many times one AIR call
TARGET_SPEEDUP = 10.0  # with 100 segments, at least this many times faster than pandas
TARGET_FLAT = 1.5  # 1,000 segments at most this many times 10 segments
TARGET_MANY_TO_AIR = 10.0  # with 1,000 segments, at most this many times one AIR call
# The two targets above hold at 10^5 and 10^6 rows. At 10^7 rows, where one AIR call now
# runs on every core, 100 text segments must take no longer than they did before the
# 2x2 tests were batched and the passes split over the cores: 0.091 s on this machine.
TARGET_LARGE_SECONDS = 0.091
SIZES = [10**5, 10**6, 10**7]
# The largest size keeps the 8-column data and cases it has always been timed on.
LARGE = 10**7


class Setup(NamedTuple):
    """The groups of a benchmark's data and their comparison."""

    groups: List[str]
    protected: List[str]
    reference: List[str]
    categories: List[str]


EIGHT = Setup(GROUPS, PROTECTED, REFERENCE, CATEGORIES)
SEVEN = Setup(fixed_cost.GROUPS, fixed_cost.PROTECTED, fixed_cost.REFERENCE, fixed_cost.CATEGORIES)


def make_data(rows: int, seed: int = 2024):
    """Race as probabilities (four columns summing to 1), gender and age as 0/1 with
    some people of unknown gender, a boolean outcome and row weights."""
    rng = np.random.default_rng(seed)
    race = rng.standard_gamma(1.0, (4, rows))
    race /= race.sum(axis=0)
    male = (rng.random(rows) < 0.5).astype(np.float64)
    male[rng.random(rows) < 0.02] = np.nan
    older = (rng.random(rows) < 0.3).astype(np.float64)
    frame = pd.DataFrame(
        {
            "White": race[0].copy(), "Black": race[1].copy(), "Hispanic": race[2].copy(),
            "Asian": race[3].copy(), "Male": male, "Female": 1.0 - male,
            "Younger": 1.0 - older, "Older": older,
        }
    )
    outcome = pd.Series(rng.random(rows) < 0.35 + 0.2 * frame["White"].to_numpy())
    weight = pd.Series(rng.uniform(0.5, 2.0, rows))
    return frame, outcome, weight


def make_segment(rows: int, segments: int, kind: str, seed: int = 7) -> pd.Series:
    codes = np.random.default_rng(seed + segments).integers(0, segments, rows)
    if kind == "int64":
        return pd.Series(codes.astype(np.int64) * 10 + 3)
    labels = np.array([f"segment-{k:04d}" for k in range(segments)], dtype=object)
    text = pd.Series(labels[codes])
    return text.astype("category") if kind == "category" else text


def ours(frame, outcome, weight, segment, setup=EIGHT):
    return nv.segmented_adverse_impact_ratio(
        frame, setup.protected, setup.reference, setup.categories, outcome, 0.8, 0.0, 0.05,
        segment, sample_weight=weight,
    )


def one_air(frame, outcome, weight, setup=EIGHT):
    return nv.adverse_impact_ratio(
        frame, setup.protected, setup.reference, setup.categories, outcome, 0.8, 0.0,
        sample_weight=weight,
    )


def pandas_segmented(frame, outcome, weight, segment, setup=EIGHT):
    """The same table with pandas: per-segment counts, totals and favourable sums by
    groupby, the per-segment AIR and Yates-corrected chi-squared tests as whole-array
    operations, the adjusted AIR and the stratified tests per protected group."""
    protected, reference = setup.protected, setup.reference
    members = frame[setup.groups].mul(weight, axis=0)
    favorable_rows = members.mul(outcome, axis=0)
    by_segment = members.groupby(segment, sort=False, observed=True)
    count = by_segment.count()
    total = by_segment.sum(min_count=1)
    favorable = favorable_rows.groupby(segment, sort=False, observed=True).sum(min_count=1)
    rows = segment.value_counts(sort=False)
    missing = 1.0 - count.div(rows, axis=0)
    rate = favorable / total
    p_rate, r_rate = rate[protected].to_numpy(), rate[reference].to_numpy()
    air = p_rate / r_rate
    difference = r_rate - p_rate
    a, c = favorable[protected].to_numpy(), favorable[reference].to_numpy()
    b, d = total[protected].to_numpy() - a, total[reference].to_numpy() - c
    n = a + b + c + d
    statistic = n * np.maximum(np.abs(a * d - b * c) - n / 2, 0) ** 2 / (
        (a + b) * (c + d) * (a + c) * (b + d)
    )
    p_values = chi2.sf(statistic, 1)
    tests = []
    for i, (p, r) in enumerate(zip(protected, reference)):
        share = total[p] / total[p].sum()
        reference_favorable = (share * rate[r] * total[r].sum()).sum()
        reference_all = (share * total[r].sum()).sum()
        adjusted = (favorable[p].sum() / total[p].sum()) / (reference_favorable / reference_all)
        strata = np.stack([[a[:, i], b[:, i]], [c[:, i], d[:, i]]])
        table = StratifiedTable(strata, shift_zeros=True)
        tests.append(
            (adjusted, table.test_null_odds(correction=True).pvalue,
             table.test_equal_odds(adjust=True).pvalue)
        )
    return missing, air, difference, p_values, tests


def peak_extra_mb(function) -> float:
    return peak_extra_bytes(function) / 2**20


def breakdown(frame, outcome, weight, segment, repeats):
    """Where the time of one call goes: the segment's factorisation, the argument checks
    together with the keyed tally (one pass over the rows), and the rest (the tables,
    the 2x2 and the stratified tests)."""
    coded = factorize(segment)

    def keyed_pass(columns, categories, weight, outcome, label):
        return checked_keyed_tally(
            columns, categories, coded.codes, len(coded.keys), weight, outcome, label
        )

    def checks_and_tally():
        return prologue(frame, PROTECTED, REFERENCE, CATEGORIES, outcome, "boolean",
                        lambda: None, None, weight, check_pass=keyed_pass)

    parts = {
        "segment factorisation": median_seconds(lambda: factorize(segment), repeats),
        "argument checks and keyed tally (one pass)": median_seconds(checks_and_tally, repeats),
    }
    whole = median_seconds(lambda: ours(frame, outcome, weight, segment), repeats)
    parts["tables, 2x2 and stratified tests"] = max(whole - sum(parts.values()), 0.0)
    return whole, parts


def paired_seconds(segmented, air, repeats: int):
    """Median seconds of the segmented call and of the one AIR call, run one after the
    other in every repeat."""
    times = ([], [])
    for _ in range(repeats):
        for function, spent in zip((segmented, air), times):
            spent.append(median_seconds(function, 1))
    return float(np.median(times[0])), float(np.median(times[1]))


TABLE_HEADER = [
    "| segments | segment type | ours (s) | ours / one AIR | pandas (s) | speed-up | "
    "ours peak (MB) | pandas peak (MB) |",
    "|---:|:---|---:|---:|---:|---:|---:|---:|",
]


def measure_size(rows: int, repeats: int):
    """The table of one size: its AIR time (median over the cases), the table's lines and
    each case's (ours, one AIR, pandas) seconds."""
    if rows >= LARGE:
        setup, (frame, outcome, weight) = EIGHT, make_data(rows)
        cases = [(s, "text") for s in SEGMENT_COUNTS] + [(100, "int64"), (100, "category")]
    else:
        setup = SEVEN
        frame, outcome, _, weight = fixed_cost.make_seven(rows)
        cases = [(100, "text"), (1000, "text")]
    one_air(frame, outcome, weight, setup)
    lines, times, air_times = list(TABLE_HEADER), {}, []
    for segments, kind in cases:
        segment = make_segment(rows, segments, kind)
        ours(frame, outcome, weight, segment, setup)
        ours_time, air_time = paired_seconds(
            lambda: ours(frame, outcome, weight, segment, setup),
            lambda: one_air(frame, outcome, weight, setup),
            repeats,
        )
        air_times.append(air_time)
        pandas_time = median_seconds(
            lambda: pandas_segmented(frame, outcome, weight, segment, setup), max(1, repeats // 3)
        )
        ours_peak = peak_extra_mb(lambda: ours(frame, outcome, weight, segment, setup))
        pandas_peak = peak_extra_mb(
            lambda: pandas_segmented(frame, outcome, weight, segment, setup)
        )
        times[segments, kind] = (ours_time, air_time, pandas_time)
        lines.append(
            f"| {segments:,} | {kind} | {ours_time:.3f} | {ours_time / air_time:.2f}x | "
            f"{pandas_time:.3f} | {pandas_time / ours_time:.1f}x | {ours_peak:.1f} | "
            f"{pandas_peak:.1f} |"
        )
        print(f"{rows:,} rows: {lines[-1]}", flush=True)
    extra = (frame, outcome, weight) if rows >= LARGE else None
    return float(np.median(air_times)), lines, times, extra


def verdict(ok):
    return "met" if ok else "MISSED"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="*", default=SIZES)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--output", type=Path, default=RESULTS)
    args = parser.parse_args()
    repeats = args.repeats

    text = [
        "# Benchmark of the segmented adverse impact ratio",
        "",
        f"Machine: {platform.machine()}, Python {platform.python_version()}, pandas "
        f"{pd.__version__}, NumPy {np.__version__}. Times are medians, each segmented call "
        "timed beside one `adverse_impact_ratio` call over the same rows; peaks are the "
        "memory a call holds at once beyond its input.",
    ]
    targets = []
    for rows in args.sizes:
        air_time, lines, times, extra = measure_size(rows, repeats)
        if rows >= LARGE:
            data = (
                "8 membership columns (4 race probabilities, gender 0/1 with 2% unknown, age "
                "0/1), a boolean outcome, uniform weights; 5 protected groups."
            )
        else:
            data = (
                "7 membership columns (5 race probabilities, gender 0/1 with 2% unknown), a "
                "boolean outcome, uniform weights; 5 protected groups."
            )
        text += [
            "",
            f"## {rows:,} rows",
            "",
            f"{data} One `adverse_impact_ratio` call over the same rows: {air_time:.3f} s.",
            "",
            *lines,
        ]
        for segments, limit in ((100, TARGET_TO_AIR), (1000, TARGET_MANY_TO_AIR)):
            if (segments, "text") in times and rows < LARGE:
                ours_time, paired_air, _ = times[segments, "text"]
                ratio = ours_time / paired_air
                targets.append(
                    f"- {rows:,} rows, {segments:,} segments within {limit:.0f}x of one AIR "
                    f"call: {ratio:.2f}x ({verdict(ratio <= limit)})"
                )
        if extra is not None:
            hundred, _, hundred_pandas = times[100, "text"]
            # Each against the AIR call timed beside it, so that a change in the load of
            # the machine between the two cases does not count.
            many, many_air, _ = times[1000, "text"]
            few, few_air, _ = times[10, "text"]
            flat = (many / many_air) / (few / few_air)
            targets += [
                f"- {rows:,} rows, 100 segments no slower than before ({TARGET_LARGE_SECONDS:.3f} "
                f"s): {hundred:.3f} s ({verdict(hundred <= TARGET_LARGE_SECONDS)})",
                f"- {rows:,} rows, 100 segments at least {TARGET_SPEEDUP:.0f}x faster than "
                f"pandas: {hundred_pandas / hundred:.1f}x "
                f"({verdict(hundred_pandas >= TARGET_SPEEDUP * hundred)})",
                f"- {rows:,} rows, nearly flat in the number of segments (1,000 within "
                f"{TARGET_FLAT}x of 10): {flat:.2f}x ({verdict(flat <= TARGET_FLAT)})",
            ]
            whole, parts = breakdown(*extra, make_segment(rows, 100, "text"), repeats)
            profile = [
                f"## Where the time goes ({rows:,} rows, 100 text segments, {whole:.3f} s)",
                "",
                "| step | seconds | share |",
                "|:---|---:|---:|",
            ] + [
                f"| {name} | {seconds:.3f} | {seconds / whole:.0%} |"
                for name, seconds in parts.items()
            ]
    text += ["", "## Targets", "", *targets]
    if LARGE in args.sizes:
        text += ["", *profile]
    args.output.write_text("\n".join(text) + "\n")
    print("\n".join(text))


if __name__ == "__main__":
    main()
