"""Speed and memory of the classification-rate metrics against plain pandas.

For 10^6 and 10^7 rows by 8 membership columns, with row weights, this times
`false_positive_rate` and `true_positive_rate` (each with all of its checks) against the
same confusion cells, counts and totals written with whole-column pandas operations, and
against one single-threaded NumPy read of the input (every membership column, the
weights, the predictions and the labels summed with np.sum, one after another) as the
floor, timed in turns with each call. It writes the table, the targets
and where the time of the largest call goes to benchmarks/classification_rates.md.

Run after `make install`:
    .venv/bin/python benchmarks/classification_rates.py [--sizes 1000000 10000000]
"""
import argparse
import gc
import platform
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pandas as pd

import nalvo_vuzozodov as nv
from nalvo_vuzozodov._engine_api.columns import select_columns
from nalvo_vuzozodov._engine_api.confusion import confusion_tally

from run import (
    CATEGORIES,
    GROUPS,
    PROTECTED,
    REFERENCE,
    make_data,
    median_seconds,
    paired_medians,
    peak_extra_bytes,
)

SIZES = [10**6, 10**7]
REPEATS = {10**6: 7, 10**7: 3}
RESULTS = Path(__file__).with_name("classification_rates.md")
TARGET_SPEEDUP = 5.0
TARGET_FLOOR_RATIO = 3.0
# false_positive_rate at the largest size: at most this many reads of its input.
TARGET_READ_RATIO = 1.0
TARGET_MEMORY = 0.25
# function, numerator, denominator, whether a higher rate is worse for a group
METRICS = {
    "false_positive_rate": (nv.false_positive_rate, "fp", ("fp", "tn"), True),
    "true_positive_rate": (nv.true_positive_rate, "tp", ("tp", "fn"), False),
}


@dataclass
class Inputs:
    frame: pd.DataFrame
    prediction: pd.Series
    label: pd.Series
    weight: pd.Series

    def nbytes(self) -> int:
        size = int(self.frame.memory_usage(index=False).sum())
        return size + self.prediction.nbytes + self.label.nbytes + self.weight.nbytes


def make_inputs(rows: int) -> Inputs:
    """The core benchmark's table and weights, its boolean outcome as the prediction, and
    a boolean label that agrees with the prediction three times in four."""
    data = make_data(rows)
    rng = np.random.default_rng(7)
    agree = rng.random(rows) < 0.75
    label = pd.Series(np.where(agree, data.outcome.to_numpy(), ~data.outcome.to_numpy()))
    return Inputs(data.frame, data.outcome, label, data.weight)


def pandas_rate(inputs: Inputs, numerator: str, denominator, higher_is_worse: bool):
    """The same numbers as a careful analyst would get them with pandas."""
    members = inputs.frame[GROUPS].mul(inputs.weight, axis=0)
    y_pred = inputs.prediction.to_numpy()
    y_true = inputs.label.to_numpy()
    cells = {
        "tn": members[~y_true & ~y_pred].sum(),
        "fp": members[~y_true & y_pred].sum(),
        "fn": members[y_true & ~y_pred].sum(),
        "tp": members[y_true & y_pred].sum(),
    }
    count = members.count()
    total = members.sum()
    total_label = members.mul(inputs.label, axis=0).sum()
    rate = cells[numerator] / (cells[denominator[0]] + cells[denominator[1]])
    protected, reference = rate[PROTECTED].to_numpy(), rate[REFERENCE].to_numpy()
    if higher_is_worse:
        return count, total, total_label, protected - reference, reference / protected
    return count, total, total_label, reference - protected, protected / reference


def ours(inputs: Inputs, name: str):
    return METRICS[name][0](
        inputs.frame, PROTECTED, REFERENCE, CATEGORIES, inputs.prediction, inputs.label, 0.8, 0.05,
        sample_weight=inputs.weight,
    )


def floor_pass(inputs: Inputs):
    """One plain pass over the input: every column summed once."""
    columns = [inputs.frame[name].to_numpy() for name in GROUPS]
    columns += [inputs.weight.to_numpy(), inputs.prediction.to_numpy(), inputs.label.to_numpy()]
    return [np.sum(column) for column in columns]


@dataclass
class Row:
    rows: int
    metric: str
    ours: float
    pandas: float
    floor: float
    ours_peak: int
    pandas_peak: int
    input_bytes: int


def check(inputs: Inputs, name: str) -> None:
    """Our numbers are pandas' numbers."""
    table = ours(inputs, name).summary_table
    count, total, total_label, difference, ratio = pandas_rate(inputs, *METRICS[name][1:])
    np.testing.assert_array_equal(table.loc[GROUPS, "Observations"], count[GROUPS])
    np.testing.assert_allclose(table.loc[GROUPS, "Total"], total[GROUPS], rtol=1e-10)
    np.testing.assert_allclose(table.loc[GROUPS, "Total Label"], total_label[GROUPS], rtol=1e-10)
    np.testing.assert_allclose(table.loc[PROTECTED, "Difference"], difference, rtol=1e-8, atol=1e-12)
    np.testing.assert_allclose(table.loc[PROTECTED, "Ratio"], ratio, rtol=1e-10)


def measure(inputs: Inputs, rows: int, repeats: int):
    results = []
    for name, (_, *cells) in METRICS.items():
        check(inputs, name)  # also the warm-up
        floor, mine = paired_medians(
            lambda: floor_pass(inputs), lambda: ours(inputs, name), max(repeats, 5)
        )
        results.append(
            Row(
                rows=rows,
                metric=name,
                ours=mine,
                pandas=median_seconds(lambda: pandas_rate(inputs, *cells), repeats),
                floor=floor,
                ours_peak=peak_extra_bytes(lambda: ours(inputs, name)),
                pandas_peak=peak_extra_bytes(lambda: pandas_rate(inputs, *cells)),
                input_bytes=inputs.nbytes(),
            )
        )
    return results


def breakdown(inputs: Inputs, repeats: int):
    """Where the time of one false_positive_rate call goes: its checks and the confusion
    tally share one pass over the rows; the rest is the small table and the record."""
    columns = select_columns(inputs.frame, GROUPS)
    categories = ["Race"] * 4 + ["Gender"] * 2 + ["Age"] * 2
    one_pass = median_seconds(
        lambda: confusion_tally(
            columns, categories, inputs.prediction, inputs.label, weight=inputs.weight
        ),
        repeats,
    )
    total = median_seconds(lambda: ours(inputs, "false_positive_rate"), repeats)
    return total, [
        ("checks and confusion tally in one pass (confusion_tally)", one_pass),
        ("other checks, table, record (the rest)", total - one_pass),
    ]


HEADER = (
    "| rows | metric | ours (s) | pandas (s) | speed-up | floor (s) | ours / floor "
    "| ours peak (MB) | pandas peak (MB) | input (MB) |"
)
RULE = "|---:|:---|---:|---:|---:|---:|---:|---:|---:|---:|"


def table_line(row: Row) -> str:
    mb = 1024 * 1024
    return (
        f"| {row.rows:,} | {row.metric} | {row.ours:.4f} | {row.pandas:.4f} "
        f"| {row.pandas / row.ours:.1f}x | {row.floor:.4f} | {row.ours / row.floor:.2f}x "
        f"| {row.ours_peak / mb:.1f} | {row.pandas_peak / mb:.1f} | {row.input_bytes / mb:.1f} |"
    )


def targets(measured):
    largest = max(row.rows for row in measured)
    lines = []
    for row in (row for row in measured if row.rows == largest):
        speedup, floor_ratio = row.pandas / row.ours, row.ours / row.floor
        memory = row.ours_peak / row.input_bytes
        for label, met, value in [
            (f"at least {TARGET_SPEEDUP:.0f}x faster than pandas", speedup >= TARGET_SPEEDUP, f"{speedup:.1f}x"),
            (f"within {TARGET_FLOOR_RATIO:.0f}x of one pass", floor_ratio <= TARGET_FLOOR_RATIO,
             f"{floor_ratio:.2f}x"),
            (f"peak below input + {TARGET_MEMORY:.0%}", memory < TARGET_MEMORY, f"input + {memory:.1%}"),
        ]:
            verdict = "met" if met else "MISSED"
            lines.append(f"- {row.metric}, {row.rows:,} rows, with weights, {label}: {value} ({verdict})")
        if row.metric == "false_positive_rate":
            met = floor_ratio <= TARGET_READ_RATIO
            lines.append(
                f"- {row.metric}, {row.rows:,} rows, with weights, at most "
                f"{TARGET_READ_RATIO:.0f}x one NumPy read of its input: {floor_ratio:.2f}x "
                f"({'met' if met else 'MISSED'})"
            )
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="*", default=SIZES)
    parser.add_argument("--output", type=Path, default=RESULTS)
    arguments = parser.parse_args()

    measured, details = [], None
    print(HEADER)
    print(RULE)
    for rows in arguments.sizes:
        inputs = make_inputs(rows)
        repeats = REPEATS.get(rows, 3)
        for row in measure(inputs, rows, repeats):
            measured.append(row)
            print(table_line(row), flush=True)
        if rows == max(arguments.sizes):
            details = breakdown(inputs, repeats)
        del inputs
        gc.collect()

    lines = [
        "# Benchmarks of the classification-rate metrics",
        "",
        f"Machine: {platform.processor() or platform.machine()}, Python {platform.python_version()}, "
        f"pandas {pd.__version__}, NumPy {np.__version__}. Synthetic data of the core benchmarks "
        "(8 membership columns: 4 race probabilities, gender 0/1 with 2% unknown, age 0/1; "
        "uniform weights), its boolean outcome as the prediction and a boolean label. Every "
        "call has weights. Times are medians; the floor is one single-threaded NumPy read of the "
        "input (np.sum of every input column, one after another), timed in turns with the call; "
        "peaks are the memory a call holds at once beyond its input.",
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
        total, steps = details
        lines += [
            "",
            f"## Where the time of false_positive_rate goes ({max(arguments.sizes):,} rows)",
            "",
            f"{total:.4f} s in all:",
            "",
            "| step | seconds | share |",
            "|:---|---:|---:|",
            *[f"| {name} | {seconds:.4f} | {seconds / total:.0%} |" for name, seconds in steps],
        ]
    arguments.output.write_text("\n".join(lines).rstrip() + "\n")
    print()
    print("\n".join(lines[lines.index("## Targets (largest size)"):]))
    print(f"\nWritten to {arguments.output}")


if __name__ == "__main__":
    main()
