"""Speed and memory of the core metrics against plain pandas.

For 10^5, 10^6 and 10^7 rows by 8 membership columns, with and without weights, this
times `adverse_impact_ratio` and `standardized_mean_difference` (each with all of its
checks and its significance test) against the same computation written with
whole-column pandas operations, against one plain NumPy pass over the membership columns
(the floor), and against one single-threaded NumPy read of the call's whole input (every
input column summed with np.sum, one after another: memberships, outcome or score,
weights). It prints a table per size and writes them, with the targets and a breakdown
of the largest adverse impact ratio call, to benchmarks/results.md; then the time and
peak memory of `stacked_regression` at 10^6 rows (bench_stacked.py).

Run with `make bench`, or from a source tree:
    .venv/bin/python benchmarks/run.py [--sizes 100000 1000000]
(after `make install`; the script imports the installed package, never the source tree).
"""
import argparse
import gc
import platform
import statistics
import time
import tracemalloc
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pandas as pd
from scipy.stats import t as t_distribution

import nalvo_vuzozodov as nv
from nalvo_vuzozodov._engine_api.columns import select_columns
from nalvo_vuzozodov._engine_api.tally import checked_group_tally, group_tally

from bench_stacked import ROWS as STACKED_ROWS
from bench_stacked import measure_stacked, stacked_lines
from shuffled_index import HEADER as INDEX_HEADER, RULE as INDEX_RULE, measure_shuffled_index
from nalvo_vuzozodov.vuzozodov._vuzozodov_validations import (
    validate_column_arguments,
    validate_group_arguments,
    validate_sample_weight_arguments,
)

SIZES = [10**5, 10**6, 10**7]
REPEATS = {10**5: 15, 10**6: 7, 10**7: 3}
PROTECTED = ["Black", "Hispanic", "Asian", "Female", "Older"]
REFERENCE = ["White", "White", "White", "Male", "Younger"]
CATEGORIES = ["Race", "Race", "Race", "Gender", "Age"]
GROUPS = ["Black", "Hispanic", "Asian", "White", "Female", "Male", "Older", "Younger"]
RESULTS = Path(__file__).with_name("results.md")

# Targets for the adverse impact ratio at the largest size.
TARGET_SPEEDUP = 5.0
TARGET_FLOOR_RATIO = 3.0
TARGET_MEMORY = 0.25
# Both metrics, with weights, at the largest size: at most this many single-threaded
# NumPy reads of their input.
TARGET_READ_RATIO = 1.0


@dataclass
class Data:
    frame: pd.DataFrame
    outcome: pd.Series
    score: pd.Series
    weight: pd.Series

    def input_bytes(self, weighted: bool, continuous: bool) -> int:
        size = int(self.frame.memory_usage(index=False).sum())
        size += (self.score if continuous else self.outcome).nbytes
        return size + (self.weight.nbytes if weighted else 0)


def make_data(rows: int, seed: int = 2024) -> Data:
    """Race as probabilities (four columns summing to 1), gender and age as 0/1 with
    some people of unknown gender, a boolean outcome, a score and row weights. Every
    column is its own contiguous array, as a table read from a file would hold them."""
    rng = np.random.default_rng(seed)
    race = rng.standard_gamma(1.0, (4, rows))
    race /= race.sum(axis=0)
    male = (rng.random(rows) < 0.5).astype(np.float64)
    male[rng.random(rows) < 0.02] = np.nan
    older = (rng.random(rows) < 0.3).astype(np.float64)
    columns = {
        "White": race[0].copy(),
        "Black": race[1].copy(),
        "Hispanic": race[2].copy(),
        "Asian": race[3].copy(),
        "Male": male,
        "Female": 1.0 - male,
        "Younger": 1.0 - older,
        "Older": older,
    }
    del race
    frame = pd.DataFrame(columns)
    favourable = 0.35 + 0.2 * columns["White"]
    outcome = pd.Series(rng.random(rows) < favourable)
    score = pd.Series(rng.normal(600.0, 50.0, rows) + 15.0 * columns["White"])
    weight = pd.Series(rng.uniform(0.5, 2.0, rows))
    return Data(frame, outcome, score, weight)


# --- the plain pandas computations ---------------------------------------------------


def pandas_air(data: Data, weighted: bool):
    members = data.frame[GROUPS]
    if weighted:
        members = members.mul(data.weight, axis=0)
    count = members.count()
    total = members.sum()
    favorable = members.mul(data.outcome, axis=0).sum()
    rate = favorable / total
    air = rate[PROTECTED].to_numpy() / rate[REFERENCE].to_numpy()
    return count, total, favorable, air


def pandas_smd(data: Data, weighted: bool):
    members = data.frame[GROUPS]
    weight = data.weight if weighted else pd.Series(1.0, index=data.frame.index)
    if weighted:
        members = members.mul(data.weight, axis=0)
    y = data.score
    count = members.count()
    total = members.sum()
    outcome_sum = members.mul(y, axis=0).sum()
    squared_sum = members.mul(y**2, axis=0).sum()
    mean = outcome_sum / total
    numerator = squared_sum - mean * (2 * outcome_sum - mean * total)
    total_p, total_r = total[PROTECTED].to_numpy(), total[REFERENCE].to_numpy()
    dof = total_p + total_r - 2
    difference = mean[PROTECTED].to_numpy() - mean[REFERENCE].to_numpy()
    pooled = (numerator[PROTECTED].to_numpy() + numerator[REFERENCE].to_numpy()) / dof
    t_statistic = difference / np.sqrt(pooled * (1 / total_p + 1 / total_r))
    p_value = 2 * t_distribution.sf(np.abs(t_statistic), dof)
    weights = weight.sum()
    population_mean = (y * weight).sum() / weights
    std = np.sqrt((weight * (y - population_mean) ** 2).sum() / (weights - 1))
    return count, 100 * difference / std, p_value


# --- the library ---------------------------------------------------------------------


def ours_air(data: Data, weighted: bool):
    return nv.adverse_impact_ratio(
        data.frame, PROTECTED, REFERENCE, CATEGORIES, data.outcome, 0.8, 0.0,
        sample_weight=data.weight if weighted else None,
    )


def ours_smd(data: Data, weighted: bool):
    return nv.standardized_mean_difference(
        data.frame, PROTECTED, REFERENCE, CATEGORIES, data.score, 0.0,
        sample_weight=data.weight if weighted else None,
    )


def floor_pass(data: Data, weighted: bool):
    """One plain pass over the membership columns: each summed once."""
    return [data.frame[name].to_numpy().sum() for name in GROUPS]


def input_read(data: Data, weighted: bool, continuous: bool):
    """One single-threaded NumPy read of a call's whole input: every column it reads
    (memberships, the outcome or the score, the weights) summed once, one after another."""
    columns = [data.frame[name].to_numpy() for name in GROUPS]
    columns.append((data.score if continuous else data.outcome).to_numpy())
    if weighted:
        columns.append(data.weight.to_numpy())
    return [np.sum(column) for column in columns]


# --- measuring -----------------------------------------------------------------------


def median_seconds(function, repeats: int) -> float:
    times = []
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def paired_medians(first, second, repeats: int):
    """The median times of two functions run in turns, so that both see the same load of
    a shared machine."""
    times = ([], [])
    for _ in range(repeats):
        for function, taken in zip((first, second), times):
            gc.collect()
            start = time.perf_counter()
            function()
            taken.append(time.perf_counter() - start)
    return statistics.median(times[0]), statistics.median(times[1])


def peak_extra_bytes(function) -> int:
    """The most memory that the call held at once beyond what existed before it (NumPy
    and pandas buffers included, as NumPy reports them to tracemalloc)."""
    gc.collect()
    tracemalloc.start()
    try:
        function()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


@dataclass
class Row:
    rows: int
    weighted: bool
    metric: str
    ours: float
    pandas: float
    floor: float
    read: float
    ours_peak: int
    pandas_peak: int
    input_bytes: int

    @property
    def speedup(self) -> float:
        return self.pandas / self.ours

    @property
    def floor_ratio(self) -> float:
        return self.ours / self.floor

    @property
    def read_ratio(self) -> float:
        return self.ours / self.read


def measure(data: Data, rows: int, weighted: bool, repeats: int):
    floor = median_seconds(lambda: floor_pass(data, weighted), max(repeats, 5))
    results = []
    for metric, ours, theirs, continuous in [
        ("adverse_impact_ratio", ours_air, pandas_air, False),
        ("standardized_mean_difference", ours_smd, pandas_smd, True),
    ]:
        ours(data, weighted)  # warm up: imports, first-call costs
        # The call and the read of its input side by side, in turns.
        read, mine = paired_medians(
            lambda: input_read(data, weighted, continuous), lambda: ours(data, weighted),
            max(repeats, 5),
        )
        results.append(
            Row(
                rows=rows,
                weighted=weighted,
                metric=metric,
                ours=mine,
                pandas=median_seconds(lambda: theirs(data, weighted), repeats),
                floor=floor,
                read=read,
                ours_peak=peak_extra_bytes(lambda: ours(data, weighted)),
                pandas_peak=peak_extra_bytes(lambda: theirs(data, weighted)),
                input_bytes=data.input_bytes(weighted, continuous),
            )
        )
    return results


def breakdown(data: Data, weighted: bool, repeats: int):
    """Where the time of one adverse impact ratio call goes. Its group, outcome and
    weight value checks and its tally share one pass over the rows."""
    weight = data.weight if weighted else None
    selected = select_columns(data.frame, GROUPS)
    categories = ["Race"] * 4 + ["Gender"] * 2 + ["Age"] * 2
    steps = [
        ("checks and tally in one pass (checked_group_tally)",
         lambda: checked_group_tally(
             selected, categories, weight=weight, outcome=data.outcome)),
    ]
    timings = [(name, median_seconds(step, repeats)) for name, step in steps]
    total = median_seconds(lambda: ours_air(data, weighted), repeats)
    timings.append(("other checks, table, 2x2 tests, record (the rest)",
                    total - sum(s for _, s in timings)))
    # For comparison: the same checks and tally as separate passes.
    separate = median_seconds(
        lambda: (
            validate_group_arguments(
                group_data=data.frame, protected_groups=PROTECTED, reference_groups=REFERENCE,
                group_categories=CATEGORIES),
            validate_column_arguments(
                group_data=data.frame, column=data.outcome, column_name="outcome",
                column_type="boolean"),
            validate_sample_weight_arguments(group_data=data.frame, sample_weight=weight),
            group_tally(selected, weight=weight, outcome=data.outcome),
        ),
        repeats,
    )
    return total, timings, separate


# --- reporting -----------------------------------------------------------------------

HEADER = (
    "| rows | weights | metric | ours (s) | pandas (s) | speed-up | floor (s) | ours / floor "
    "| input read (s) | ours / read | ours peak (MB) | pandas peak (MB) | input (MB) |"
)
RULE = "|---:|:---:|:---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"


def table_line(row: Row) -> str:
    mb = 1024 * 1024
    return (
        f"| {row.rows:,} | {'yes' if row.weighted else 'no'} | {row.metric} "
        f"| {row.ours:.4f} | {row.pandas:.4f} | {row.speedup:.1f}x | {row.floor:.4f} "
        f"| {row.floor_ratio:.1f}x | {row.read:.4f} | {row.read_ratio:.2f}x "
        f"| {row.ours_peak / mb:.1f} | {row.pandas_peak / mb:.1f} "
        f"| {row.input_bytes / mb:.1f} |"
    )


def targets(rows_measured):
    largest = max(row.rows for row in rows_measured)
    lines = []
    for row in rows_measured:
        if row.rows == largest and row.weighted:
            met = row.read_ratio <= TARGET_READ_RATIO
            lines.append(
                f"- {row.metric}, {row.rows:,} rows, with weights, at most "
                f"{TARGET_READ_RATIO:.0f}x one NumPy read of its input: {row.read_ratio:.2f}x "
                f"({'met' if met else 'MISSED'})"
            )
    for row in rows_measured:
        if row.metric != "adverse_impact_ratio" or row.rows != largest:
            continue
        memory = row.ours_peak / row.input_bytes
        checks = [
            (f"at least {TARGET_SPEEDUP:.0f}x faster than pandas", row.speedup >= TARGET_SPEEDUP,
             f"{row.speedup:.1f}x"),
            (f"within {TARGET_FLOOR_RATIO:.0f}x of the floor", row.floor_ratio <= TARGET_FLOOR_RATIO,
             f"{row.floor_ratio:.1f}x"),
            (f"peak below input + {TARGET_MEMORY:.0%}", memory < TARGET_MEMORY,
             f"input + {memory:.0%}"),
        ]
        weights = "with weights" if row.weighted else "without weights"
        for label, met, value in checks:
            lines.append(f"- {row.rows:,} rows, {weights}, {label}: {value} ({'met' if met else 'MISSED'})")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="*", default=SIZES)
    parser.add_argument("--output", type=Path, default=RESULTS)
    arguments = parser.parse_args()

    measured = []
    details = None
    print(HEADER)
    print(RULE)
    for rows in arguments.sizes:
        data = make_data(rows)
        repeats = REPEATS.get(rows, 3)
        for weighted in (False, True):
            for row in measure(data, rows, weighted, repeats):
                measured.append(row)
                print(table_line(row), flush=True)
        if rows == max(arguments.sizes):
            details = [breakdown(data, weighted, repeats) for weighted in (False, True)]
            index_lines, index_target = measure_shuffled_index(
                data, rows, repeats, lambda d: ours_air(d, True), median_seconds, peak_extra_bytes
            )
        del data
        gc.collect()

    lines = [
        "# Benchmarks of the core metrics",
        "",
        f"Machine: {platform.processor() or platform.machine()}, Python {platform.python_version()}, "
        f"pandas {pd.__version__}, NumPy {np.__version__}. Synthetic data: 8 membership columns "
        "(4 race probabilities, gender 0/1 with 2% unknown, age 0/1), a boolean outcome, a "
        "normal score, uniform weights. Times are medians; the floor is one NumPy sum of "
        "every membership column; the input read is one single-threaded NumPy sum of every "
        "column the call reads (memberships, outcome or score, weights), timed in turns with "
        "the call; peaks are the memory a call holds at once beyond its input.",
        "",
        HEADER,
        RULE,
        *[table_line(row) for row in measured],
        "",
        "## Targets (largest size)",
        "",
        *targets(measured),
    ]
    if details:
        lines += ["", "## Row index: shuffled int64 against RangeIndex (adverse_impact_ratio, weights)",
                  "", INDEX_HEADER, INDEX_RULE, *index_lines, "", index_target]
        lines += ["", f"## Where the time of adverse_impact_ratio goes ({max(arguments.sizes):,} rows)", ""]
        for weighted, (total, timings, separate) in zip((False, True), details):
            lines += [
                f"{'With' if weighted else 'Without'} weights, {total:.4f} s in all:",
                "",
                "| step | seconds | share |",
                "|:---|---:|---:|",
                *[f"| {name} | {seconds:.4f} | {seconds / total:.0%} |" for name, seconds in timings],
                "",
                f"For comparison, the same checks and tally as separate passes (the group, "
                f"outcome and weight validators, then the tally) take {separate:.4f} s.",
                "",
            ]
    data = make_data(STACKED_ROWS)
    stacked = stacked_lines(measure_stacked(data, median_seconds, peak_extra_bytes))
    del data
    lines += ["", f"## Stacked regression ({STACKED_ROWS:,} rows, 4 groups)", "", *stacked]
    print("\n".join(stacked))
    arguments.output.write_text("\n".join(lines).rstrip() + "\n")
    print()
    print("\n".join(lines[lines.index("## Targets (largest size)"):]))
    print(f"\nWritten to {arguments.output}")


if __name__ == "__main__":
    main()
