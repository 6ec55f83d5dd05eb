"""Speed and memory of gender estimation against plain pandas.

For 10^5, 10^6 and 10^7 synthetic first names (mixed case, some of two words, some
hyphenated, some with apostrophes, some unknown or missing) and a forename table of
100,000 names, this times `GenderEstimation.estimate` (the table read included) against
the same three matching strategies written with whole-column pandas operations and
merges, as a careful analyst would, reading the table the same way. It prints a table,
checks the targets (at least 10x faster than pandas at 10^6 names; 10x the names in at
most 11x the time; peak memory below input plus output plus 50% from 10^6 names up) and writes them to
benchmarks/gender_estimation.md.

Peak memory is measured in a fresh process per size and implementation: the peak resident
set during one call (reset before it through /proc/self/clear_refs) beyond the resident
set before it, so the engine's own buffers count too. That process has blocks from
128 KiB up mapped one by one and unmapped when freed (mallopt), so that a call cannot hide
its memory in blocks that an earlier call freed; a first call warms it up. Times are
taken in this process, with the allocator as it is.

Run with `make bench`, or from a source tree after `make install`:
    .venv/bin/python benchmarks/gender_estimation.py [--sizes 100000 1000000]
"""
import argparse
import ctypes
import ctypes.util
import gc
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd
from pandas._libs.parsers import STR_NA_VALUES

from nalvo_vuzozodov.demographic_estimation import GenderEstimation, _cache
from run import median_seconds

SIZES = [10**5, 10**6, 10**7]
REPEATS = {10**5: 7, 10**6: 3, 10**7: 1}
TABLE_NAMES = 100_000
TARGET_SPEEDUP = 10.0
TARGET_GROWTH = 11.0
TARGET_MEMORY = 0.5
RESULTS = Path(__file__).with_name("gender_estimation.md")
STRATEGIES = [("[' \\-]", " ", False), ("['\\-]", " ", True), ("[' ]", "-", True)]


def forename_table(rng):
    letters = np.array(list("ABCDEFGHIJKLMNOPRSTUVWY"))
    lengths = rng.integers(3, 10, TABLE_NAMES)
    names = ["".join(rng.choice(letters, n)) for n in lengths]
    return pd.DataFrame({"FORENAME": names, "FEMALE_PCT": rng.random(TABLE_NAMES).round(4)})


def people(rows, table, rng):
    """First names as a caller's table holds them: one str object per row."""
    known = table["FORENAME"].to_numpy(dtype=str)
    pick = lambda: known[rng.integers(0, len(known), rows)]  # noqa: E731
    kind = rng.random(rows)
    title = np.char.capitalize(pick())
    names = np.where(kind < 0.55, title, np.char.lower(pick()))
    names = np.where((kind >= 0.65) & (kind < 0.78), np.char.add(np.char.add(title, " "), pick()), names)
    names = np.where((kind >= 0.78) & (kind < 0.86), np.char.add(np.char.add(title, "-"), pick()), names)
    names = np.where((kind >= 0.86) & (kind < 0.90), np.char.add("D'", pick()), names)
    names = np.where((kind >= 0.90) & (kind < 0.97), np.char.add("Zz", pick()), names)
    names = names.astype(object)
    names[kind >= 0.97] = None
    return pd.DataFrame({"id": np.arange(rows, dtype=np.int64), "first": names})


def pandas_gender(data, path):
    """The three strategies with whole-column string operations and merges."""
    na = {"FORENAME": [""], "FEMALE_PCT": sorted(STR_NA_VALUES)}
    table = pd.read_csv(path, dtype={"FORENAME": str, "FEMALE_PCT": "float64"},
                        keep_default_na=False, na_values=na)
    table = table.dropna(subset=["FORENAME"]).drop_duplicates("FORENAME")
    pool = pd.DataFrame({"row": np.arange(len(data)), "id": data["id"].to_numpy(),
                         "upper": data["first"].str.upper()})
    pieces = []
    for pattern, split, first in STRATEGIES:
        if pool.empty:
            break
        key = pool["upper"].str.replace(pattern, "", regex=True)
        if first:
            key = key.str.split(split, n=1).str[0]
        matched = pool[["row", "id"]].assign(key=key).merge(
            table, left_on="key", right_on="FORENAME", how="inner"
        )
        # The merge groups rows by key: back to the people's order.
        matched = matched.sort_values("row", kind="stable")
        pieces.append(matched[["id", "FEMALE_PCT"]])
        pool = pool[~pool["row"].isin(matched["row"])]
    pieces.append(pool[["id"]].assign(FEMALE_PCT=np.nan))
    return pd.concat(pieces, ignore_index=True).rename(columns={"FEMALE_PCT": "Female Pct"})


def ours(data):
    return GenderEstimation(data, "id", "first").estimate()


def _status(field):
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024
    raise RuntimeError(field + " not found")


def peak_extra_bytes(function):
    """The peak resident memory during the call beyond the resident memory before it."""
    gc.collect()
    Path("/proc/self/clear_refs").write_text("5")  # resets the peak to the current size
    before = _status("VmRSS")
    result = function()
    peak = _status("VmHWM") - before
    del result
    return peak


def peak_in_fresh_process(rows, implementation):
    """Runs this script as a new process that measures one call's peak and prints it."""
    answer = subprocess.run(
        [sys.executable, __file__, "--peak", str(rows), implementation],
        check=True, capture_output=True, text=True,
    )
    return int(answer.stdout.split()[-1])


def measure_peak(rows, implementation):
    map_large_blocks()
    rng = np.random.default_rng(13)
    table = forename_table(rng)
    with tempfile.TemporaryDirectory() as cache_dir:
        _cache.CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR = cache_dir
        path = Path(cache_dir) / "forename_gender_proportion_2020.csv.gz"
        table.to_csv(path, index=False)
        data = people(rows, table, rng)
        call = (lambda: ours(data)) if implementation == "ours" else (lambda: pandas_gender(data, path))
        call()  # warm up: imports, the upper-case map
        print(peak_extra_bytes(call))


def map_large_blocks():
    """Blocks from 128 KiB up are mapped on their own and unmapped when freed."""
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    m_trim_threshold, m_mmap_threshold = -1, -3
    libc.mallopt(m_mmap_threshold, 128 * 1024)
    libc.mallopt(m_trim_threshold, 128 * 1024)


def deep_bytes(frame):
    return int(frame.memory_usage(index=False, deep=True).sum())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="*", default=SIZES)
    parser.add_argument("--output", type=Path, default=RESULTS)
    parser.add_argument("--peak", nargs=2, metavar=("ROWS", "IMPLEMENTATION"), help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.peak:
        measure_peak(int(arguments.peak[0]), arguments.peak[1])
        return

    rng = np.random.default_rng(13)
    table = forename_table(rng)
    header = ("| names | ours (s) | pandas (s) | speed-up | ours peak (MB) | pandas peak (MB) "
              "| input (MB) | output (MB) | peak / (input + output) |")
    lines = ["| ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"]
    print(header)
    print(lines[0])
    measured = {}
    with tempfile.TemporaryDirectory() as cache_dir:
        _cache.CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR = cache_dir
        path = Path(cache_dir) / "forename_gender_proportion_2020.csv.gz"
        table.to_csv(path, index=False)
        for rows in arguments.sizes:
            data = people(rows, table, rng)
            repeats = REPEATS.get(rows, 1)
            result, _report = ours(data)
            expected = pandas_gender(data, path)
            # Same people, same shares, same order of the strategies' groups.
            assert result["id"].tolist() == expected["id"].tolist()
            np.testing.assert_array_equal(result["Female Pct"], expected["Female Pct"])
            del expected
            mine = median_seconds(lambda: ours(data), repeats)
            theirs = median_seconds(lambda: pandas_gender(data, path), repeats)
            input_bytes, output_bytes = deep_bytes(data), deep_bytes(result)
            peak = peak_in_fresh_process(rows, "ours")
            pandas_peak = peak_in_fresh_process(rows, "pandas")
            share = (input_bytes + peak) / (input_bytes + output_bytes) - 1
            measured[rows] = (mine, theirs, share)
            mb = 1024 * 1024
            line = (f"| {rows:,} | {mine:.3f} | {theirs:.3f} | {theirs / mine:.1f}x | {peak / mb:.1f} "
                    f"| {pandas_peak / mb:.1f} | {input_bytes / mb:.1f} | {output_bytes / mb:.1f} "
                    f"| {share:+.0%} |")
            lines.append(line)
            print(line, flush=True)
            del data, result
            gc.collect()

    checks = []
    if 10**6 in measured:
        mine, theirs, share = measured[10**6]
        checks.append(f"- 1,000,000 names, at least {TARGET_SPEEDUP:.0f}x faster than pandas: "
                      f"{theirs / mine:.1f}x ({'met' if theirs / mine >= TARGET_SPEEDUP else 'MISSED'})")
    sizes = sorted(measured)
    for small, large in zip(sizes, sizes[1:]):
        growth = measured[large][0] / measured[small][0]
        checks.append(f"- {small:,} to {large:,} names, time grows at most {TARGET_GROWTH:.0f}x: "
                      f"{growth:.1f}x ({'met' if growth <= TARGET_GROWTH else 'MISSED'})")
    for rows in sizes:
        share = measured[rows][2]
        if rows < 10**6:
            # The forename table (and its index) is as large as such an input.
            checks.append(f"- {rows:,} names, peak: input + output {share:+.0%} (no target below "
                          f"1,000,000 names: the table of {TABLE_NAMES:,} names is as large as the input)")
            continue
        checks.append(f"- {rows:,} names, peak below input + output + {TARGET_MEMORY:.0%}: "
                      f"{share:+.0%} ({'met' if share < TARGET_MEMORY else 'MISSED'})")
    report = [
        "# Gender estimation (benchmarks/gender_estimation.py)",
        "",
        f"A forename table of {TABLE_NAMES:,} names; first names 55% known in title case, 10% in "
        "lower case, 13% two words, 8% hyphenated, 4% with an apostrophe, 7% unknown, 3% missing. "
        "Times are medians of whole `estimate` calls, the table read included; peaks are the "
        "resident memory a call adds at its height; the last column is (input + peak) over "
        "(input + output), less 1.",
        "",
        header,
        *lines,
        "",
        *checks,
    ]
    print("\n".join(checks))
    arguments.output.write_text("\n".join(report) + "\n")
    print(f"\nWritten to {arguments.output}")


if __name__ == "__main__":
    main()
