"""The adverse impact ratio on a table whose row index is a shuffled int64 index, against
the same table with a RangeIndex: the index checks (unique labels, aligned Series) must
cost about what the tally costs, not a hidden pass of their own."""
import numpy as np
import pandas as pd

HEADER = "| rows | index | ours (s) | peak (MB) | ratio to RangeIndex |"
RULE = "|---:|:---|---:|---:|---:|"
TARGET = 2.0


def measure_shuffled_index(data, rows, repeats, air, median_seconds, peak_extra_bytes):
    """Rows of the table and a target line; ``air(data)`` runs the metric."""
    shuffled = pd.Index(np.random.default_rng(5).permutation(rows).astype(np.int64))
    # Separate objects on equal labels, as a caller who read them apart would have.
    other = type(data)(
        frame=data.frame.set_axis(shuffled),
        outcome=data.outcome.set_axis(shuffled.copy()),
        score=data.score.set_axis(shuffled.copy()),
        weight=data.weight.set_axis(shuffled.copy()),
    )
    lines, times = [], {}
    for name, table in (("RangeIndex", data), ("shuffled int64", other)):
        air(table)
        times[name] = median_seconds(lambda: air(table), repeats)
        peak = peak_extra_bytes(lambda: air(table)) / 2**20
        ratio = times[name] / times["RangeIndex"]
        lines.append(f"| {rows:,} | {name} | {times[name]:.4f} | {peak:.1f} | {ratio:.2f}x |")
    ratio = times["shuffled int64"] / times["RangeIndex"]
    verdict = "met" if ratio <= TARGET else "MISSED"
    target = f"- shuffled int64 index within {TARGET:.0f}x of the RangeIndex: {ratio:.2f}x ({verdict})"
    return lines, target
