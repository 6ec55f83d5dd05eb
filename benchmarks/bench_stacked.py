"""Speed and memory of `stacked_regression` at 10^6 rows.

Four race groups held as probabilities (three protected, one reference), the Gaussian
model on a normal score and the logistic model on a boolean outcome, with and without
weights. The fit is computed from per-group weighted moments in one pass over the rows,
so the call should hold little beyond its input: the target is an extra peak below a
quarter of the input.
"""
from dataclasses import dataclass

from nalvo_vuzozodov.statistical_significance import stacked_regression

ROWS = 10**6
REPEATS = 7
PROTECTED = ["Black", "Hispanic", "Asian"]
REFERENCE = ["White"] * 3
CATEGORIES = ["Race"] * 3
TARGET_MEMORY = 0.25


@dataclass
class StackedRow:
    rows: int
    weighted: bool
    family: str
    seconds: float
    peak: int
    input_bytes: int


def measure_stacked(data, median_seconds, peak_extra_bytes):
    """Rows of the table, with the benchmark's data and its two measuring helpers."""
    results = []
    frame = data.frame  # eight columns, four of them in the fit
    used = PROTECTED + ["White"]
    for family, outcome in (("gaussian", data.score), ("logistic", data.outcome)):
        for weighted in (False, True):
            weight = data.weight if weighted else None

            def call():
                return stacked_regression(
                    frame, PROTECTED, REFERENCE, CATEGORIES, outcome, weight,
                    regression_type=family,
                )

            call()  # warm up
            input_bytes = int(frame[used].memory_usage(index=False).sum()) + outcome.nbytes
            input_bytes += weight.nbytes if weighted else 0
            results.append(
                StackedRow(
                    rows=len(frame),
                    weighted=weighted,
                    family=family,
                    seconds=median_seconds(call, REPEATS),
                    peak=peak_extra_bytes(call),
                    input_bytes=input_bytes,
                )
            )
    return results


def stacked_lines(results):
    mb = 1024 * 1024
    lines = [
        "| rows | weights | model | ours (s) | ours peak (MB) | input (MB) | peak / input |",
        "|---:|:---:|:---|---:|---:|---:|---:|",
    ]
    for row in results:
        share = row.peak / row.input_bytes
        lines.append(
            f"| {row.rows:,} | {'yes' if row.weighted else 'no'} | {row.family} "
            f"| {row.seconds:.4f} | {row.peak / mb:.2f} | {row.input_bytes / mb:.1f} "
            f"| {share:.1%} ({'met' if share < TARGET_MEMORY else 'MISSED'}) |"
        )
    return lines
