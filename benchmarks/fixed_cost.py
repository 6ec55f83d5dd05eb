"""The fixed cost of one metric call against plain pandas.

At 10^5 rows by 7 membership columns (5 race probabilities summing to 1, gender 0/1 with
2% unknown), with row weights, this times `adverse_impact_ratio` (all of its checks, its
2x2 tests and its two result tables) against pandas computing only the weighted
favourable rates of the same groups and the ratios of the pairs: a weighted sum per
group column, as a groupby over the groups would give it. At this size the pass over
the rows is short, so what the call costs beyond it is mostly the assembling of its
result tables. `odds_ratio` and `relative_rate` (the same rates, other closing steps)
are timed against the same pandas computation, and `standardized_mean_difference`
against pandas computing only the weighted means of the groups and their differences.

Each repeat runs the library call and its pandas counterpart one after the other, so
both see the same load on the machine; the times are medians. The results go to
benchmarks/fixed_cost.md.

Run with `make bench`, or after `make install`:
    .venv/bin/python benchmarks/fixed_cost.py [--rows 100000] [--repeats 201]
"""
import argparse
import gc
import platform
import statistics
import time
from pathlib import Path

import numpy as np
import pandas as pd

import nalvo_vuzozodov as nv

RACES = ["White", "Black", "Hispanic", "Asian", "Other"]
GROUPS = RACES + ["Male", "Female"]
PROTECTED = ["Black", "Hispanic", "Asian", "Other", "Female"]
REFERENCE = ["White", "White", "White", "White", "Male"]
CATEGORIES = ["Race", "Race", "Race", "Race", "Gender"]
RESULTS = Path(__file__).with_name("fixed_cost.md")

# One adverse impact ratio call at most this many times the pandas rates and ratios.
TARGET = 1.0


def make_seven(rows: int, seed: int = 2024):
    """Race as 5 probabilities summing to 1, gender 0/1 with 2% unknown, a boolean
    outcome that favours the "White" membership, and uniform row weights; every column
    its own contiguous array."""
    rng = np.random.default_rng(seed)
    race = rng.standard_gamma(1.0, (len(RACES), rows))
    race /= race.sum(axis=0)
    male = (rng.random(rows) < 0.5).astype(np.float64)
    male[rng.random(rows) < 0.02] = np.nan
    columns = {name: race[j].copy() for j, name in enumerate(RACES)}
    columns.update({"Male": male, "Female": 1.0 - male})
    frame = pd.DataFrame(columns)
    outcome = pd.Series(rng.random(rows) < 0.35 + 0.2 * columns["White"])
    score = pd.Series(rng.normal(600.0, 50.0, rows) + 15.0 * columns["White"])
    weight = pd.Series(rng.uniform(0.5, 2.0, rows))
    return frame, outcome, score, weight


def pandas_rates(frame, outcome, weight):
    """The weighted favourable rate of every group and the ratio of every pair."""
    members = frame[GROUPS].mul(weight, axis=0)
    rate = members.mul(outcome, axis=0).sum() / members.sum()
    return rate[PROTECTED].to_numpy() / rate[REFERENCE].to_numpy()


def pandas_means(frame, score, weight):
    """The weighted mean score of every group and the difference of every pair."""
    members = frame[GROUPS].mul(weight, axis=0)
    mean = members.mul(score, axis=0).sum() / members.sum()
    return mean[PROTECTED].to_numpy() - mean[REFERENCE].to_numpy()


def side_by_side(ours, theirs, repeats: int):
    """Median seconds of ``ours`` and of ``theirs``, each repeat running both."""
    ours(), theirs()  # warm up: imports, first-call costs
    times = ([], [])
    for _ in range(repeats):
        gc.collect()
        for function, spent in zip((ours, theirs), times):
            start = time.perf_counter()
            function()
            spent.append(time.perf_counter() - start)
    return statistics.median(times[0]), statistics.median(times[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10**5)
    parser.add_argument("--repeats", type=int, default=201)
    parser.add_argument("--output", type=Path, default=RESULTS)
    args = parser.parse_args()
    frame, outcome, score, weight = make_seven(args.rows)
    pairs = (PROTECTED, REFERENCE, CATEGORIES)

    cases = [
        ("adverse_impact_ratio", "rates and ratios",
         lambda: nv.adverse_impact_ratio(frame, *pairs, outcome, 0.8, 0.0, sample_weight=weight),
         lambda: pandas_rates(frame, outcome, weight)),
        ("odds_ratio", "rates and ratios",
         lambda: nv.odds_ratio(frame, *pairs, outcome, 0.8, 0.0, sample_weight=weight),
         lambda: pandas_rates(frame, outcome, weight)),
        ("relative_rate", "rates and ratios",
         lambda: nv.relative_rate(frame, *pairs, outcome, 1.25, 0.0, sample_weight=weight),
         lambda: pandas_rates(frame, outcome, weight)),
        ("standardized_mean_difference", "means and differences",
         lambda: nv.standardized_mean_difference(frame, *pairs, score, 0.0, sample_weight=weight),
         lambda: pandas_means(frame, score, weight)),
    ]
    lines = [
        "| metric | ours (ms) | pandas computes | pandas (ms) | ours / pandas |",
        "|:---|---:|:---|---:|---:|",
    ]
    ratios = {}
    for metric, what, ours, theirs in cases:
        ours_time, pandas_time = side_by_side(ours, theirs, args.repeats)
        ratios[metric] = ours_time / pandas_time
        lines.append(
            f"| {metric} | {ours_time * 1e3:.2f} | weighted {what} | {pandas_time * 1e3:.2f} "
            f"| {ratios[metric]:.2f}x |"
        )
        print(lines[-1], flush=True)

    air = ratios["adverse_impact_ratio"]
    text = "\n".join(
        [
            "# The fixed cost of one call",
            "",
            f"Machine: {platform.machine()}, Python {platform.python_version()}, pandas "
            f"{pd.__version__}, NumPy {np.__version__}. {args.rows:,} rows, 7 membership columns "
            "(5 race probabilities, gender 0/1 with 2% unknown), a boolean outcome, a normal "
            "score, uniform weights; 5 protected groups. Each call is timed beside its pandas "
            f"counterpart in the same repeat; medians of {args.repeats} repeats.",
            "",
            *lines,
            "",
            "## Target",
            "",
            f"- one `adverse_impact_ratio` call at most {TARGET:.0f}x pandas computing only the "
            f"weighted rates and the ratios: {air:.2f}x ({'met' if air <= TARGET else 'MISSED'})",
            "",
        ]
    )
    args.output.write_text(text)
    print(text)


if __name__ == "__main__":
    main()
