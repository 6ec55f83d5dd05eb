"""Speed and memory of `adverse_impact_ratio_by_quantile` (10 quantiles) against one
`adverse_impact_ratio` call on the same rows, and against the same computation written
with whole-column pandas operations (the pandas or weighted quantiles, then one
favourable-sum pass per cut-off).

For 10^5, 10^6 and 10^7 rows by 8 membership columns (the data of benchmarks/run.py),
without and with weights, it prints a table and writes it, with the target, to
benchmarks/air_by_quantile.md.

Run from a source tree, after `make install`:
    .venv/bin/python benchmarks/air_by_quantile.py [--sizes 100000 1000000]
"""
import argparse
import platform
from pathlib import Path

import numpy as np
import pandas as pd
from statsmodels.stats.weightstats import DescrStatsW

import nalvo_vuzozodov as nv
from run import CATEGORIES, GROUPS, PROTECTED, REFERENCE, make_data, median_seconds, peak_extra_bytes

SIZES = [10**5, 10**6, 10**7]
REPEATS = {10**5: 15, 10**6: 7, 10**7: 5}
QUANTILES = [0.1 * k for k in range(1, 11)]
RESULTS = Path(__file__).with_name("air_by_quantile.md")
# AIR by quantile with 10 quantiles at the largest size, against one AIR call.
TARGET_RATIO = 3.0


def ours(data, weighted):
    return nv.adverse_impact_ratio_by_quantile(
        data.frame, PROTECTED, REFERENCE, CATEGORIES, data.score, 0.8, 0.0, QUANTILES,
        sample_weight=data.weight if weighted else None,
    )


def one_air(data, weighted):
    return nv.adverse_impact_ratio(
        data.frame, PROTECTED, REFERENCE, CATEGORIES, data.outcome, 0.8, 0.0,
        sample_weight=data.weight if weighted else None,
    )


def plain_pandas(data, weighted):
    """The cut-offs, then per cut-off the favourable sums and the AIR of every pair."""
    members = data.frame[GROUPS]
    if weighted:
        members = members.mul(data.weight, axis=0)
        cutoffs = DescrStatsW(data=data.score, weights=data.weight).quantile(QUANTILES)
    else:
        cutoffs = data.score.quantile(QUANTILES)
    total = members.sum()
    airs = []
    for cutoff in cutoffs:
        favorable = members[data.score <= cutoff].sum()
        rate = favorable / total
        airs.append(rate[PROTECTED].to_numpy() / rate[REFERENCE].to_numpy())
    return airs


def measure(rows):
    data = make_data(rows)
    lines, ratios = [], {}
    for weighted in (False, True):
        repeats = REPEATS.get(rows, 3)
        ours(data, weighted)
        ours_time = median_seconds(lambda: ours(data, weighted), repeats)
        air_time = median_seconds(lambda: one_air(data, weighted), repeats)
        pandas_time = median_seconds(lambda: plain_pandas(data, weighted), max(1, repeats // 3))
        peak = peak_extra_bytes(lambda: ours(data, weighted)) / 2**20
        pandas_peak = peak_extra_bytes(lambda: plain_pandas(data, weighted)) / 2**20
        ratio = ours_time / air_time
        ratios[weighted] = ratio
        lines.append(
            f"| {rows:,} | {'yes' if weighted else 'no'} | {ours_time:.4f} | {air_time:.4f} | "
            f"{ratio:.2f}x | {pandas_time:.4f} | {pandas_time / ours_time:.1f}x | "
            f"{peak:.1f} | {pandas_peak:.1f} |"
        )
        print(lines[-1], flush=True)
    return lines, ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=SIZES)
    sizes = parser.parse_args().sizes
    header = [
        "| rows | weights | by quantile (s) | one AIR (s) | ratio to one AIR | pandas (s) | "
        "speed-up over pandas | ours peak (MB) | pandas peak (MB) |",
        "|---:|:---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    print("\n".join(header), flush=True)
    lines, ratios = [], {}
    for rows in sizes:
        more, ratios[rows] = measure(rows)
        lines += more
    largest = max(sizes)
    targets = [
        f"- {largest:,} rows, {'with' if weighted else 'without'} weights, 10 quantiles within "
        f"{TARGET_RATIO:.0f}x of one AIR call: {ratio:.2f}x "
        f"({'met' if ratio <= TARGET_RATIO else 'MISSED'})"
        for weighted, ratio in ratios[largest].items()
    ]
    print("\n".join(targets))
    RESULTS.write_text(
        "# Benchmark of the adverse impact ratio by quantile\n\n"
        f"Machine: {platform.machine()}, Python {platform.python_version()}, pandas "
        f"{pd.__version__}, NumPy {np.__version__}. Synthetic data of benchmarks/run.py: 8 "
        "membership columns (4 race probabilities, gender 0/1 with 2% unknown, age 0/1), a normal "
        f"score, uniform weights; quantiles {', '.join(f'{q:.1f}' for q in QUANTILES)}. Times are "
        "medians. \"one AIR\" is `adverse_impact_ratio` of a boolean outcome on the same rows; "
        "\"pandas\" finds the cut-offs (the table library's quantiles, or the statistics library's "
        "weighted quantiles) and sums the favourable memberships once per cut-off. Peaks are the "
        "memory a call holds at once beyond its input, as NumPy and pandas report it (the engine's "
        "own working buffers, a few MB of bucket counts and gathered values, are not traced).\n\n"
        + "\n".join(header + lines)
        + "\n\n## Target\n\n"
        + "\n".join(targets)
        + "\n"
    )


if __name__ == "__main__":
    main()
