"""Speed and memory of the minority estimate against plain pandas.

Synthetic reference tables (ZIP+4 tables of 200,000 codes in the layout of the race
benchmark, and a census headcount table of 3,000 tracts with their block groups) are
written into a temporary cache folder; 10^5, 10^6 and 10^7 synthetic people with ZIP+4
codes (some with blanks around them, 2% missing, 2% malformed, 3% valid but unknown) are
estimated with `MinorityEstimation(...).estimate()` and with `minority_estimation` (which
adds the left merge onto the input table and the report table), and with the same steps
written in pandas (whole-column text operations and joins). The library never downloads
anything here: its data server address points at a closed port on this machine, so a
table missing from the folder would fail the run instead. Results go to
benchmarks/minority_estimation.md.

Run with `make bench`, or after `make install`:
    .venv/bin/python benchmarks/minority_estimation.py [--sizes 100000 1000000]
"""
import argparse
import gc
import os
import platform
import socket
import tempfile
import warnings
from pathlib import Path

import numpy as np
import pandas as pd

from nalvo_vuzozodov import const
from nalvo_vuzozodov.demographic_estimation import MinorityEstimation, _cache, minority_estimation
from race_estimation import Reference, frame_bytes, peak, seconds

SIZES = [10**5, 10**6, 10**7]
RESULTS = Path(__file__).with_name("minority_estimation.md")
YEAR = 2021
TRACT_KEY = ["STATE", "COUNTY", "TRACT"]
HEADCOUNTS = ["TOTAL", "NHISP_TOTAL", "NHISP_WHITE", "NHISP_BLACK", "NHISP_AMIND", "NHISP_ASIAN",
              "NHISP_NHPI", "NHISP_OTHER", "NHISP_MULTI", "HISPA_TOTAL", "HISPA_WHITE", "HISPA_BLACK",
              "HISPA_AMIND", "HISPA_ASIAN", "HISPA_NHPI", "HISPA_OTHER", "HISPA_MULTI"]
LABELS = ["State", "County", "Tract", "Minority Proportion", "Total", "Non-Hispanic Total",
          "Non-Hispanic White", "Non-Hispanic Black", "Non-Hispanic AI/AN", "Non-Hispanic Asian",
          "Non-Hispanic PI", "Non-Hispanic Other", "Non-Hispanic Multi-Race", "Hispanic Total",
          "Hispanic White", "Hispanic Black", "Hispanic AI/AN", "Hispanic Asian", "Hispanic PI",
          "Hispanic Other", "Hispanic Multi-Race"]
VALID = r"[0-9]{5}\-[0-9]{2}[0-9N][0-9D]"


def closed_port() -> str:
    """An address on this machine where nothing listens."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"http://127.0.0.1:{port}"


def write_headcounts(folder, tracts, seed=17):
    """Tract rows (some empty, a few repeated) and block-group rows, which the estimate
    must leave aside."""
    rng = np.random.default_rng(seed)
    rows = [("140", s, c, t, None) for s, c, t in tracts] + [("150", s, c, t, "1") for s, c, t in tracts]
    table = pd.DataFrame(rows, columns=["SUMLEV", "STATE", "COUNTY", "TRACT", "BLKGRP"])
    table["ZCTA5"] = None
    counts = rng.integers(0, 3000, (len(table), len(HEADCOUNTS)))
    counts[:, 0] = counts[:, 1:].sum(axis=1)
    counts[rng.random(len(table)) < 0.01] = 0  # empty tracts: no proportion
    table[HEADCOUNTS] = counts
    Reference._write(folder, f"geo_headcounts_{YEAR}.csv.gz", table)


def people(reference, rows, seed=23):
    rng = np.random.default_rng(seed)
    codes = reference.zip9[rng.integers(0, len(reference.zip9), rows)]
    kind = rng.random(rows)
    codes[kind < 0.05] = " " + codes[kind < 0.05] + " "
    codes[(kind >= 0.05) & (kind < 0.08)] = [c[:6] + "9999" for c in codes[(kind >= 0.05) & (kind < 0.08)]]
    codes[(kind >= 0.08) & (kind < 0.10)] = "12-34"
    codes[(kind >= 0.10) & (kind < 0.12)] = None
    return pd.DataFrame({"id": rng.permutation(rows), "zip9": codes})


# --- the plain pandas version of the same steps ---------------------------------------

def pandas_minority(data, folder):
    codes = data["zip9"].str.strip()
    valid = codes.str.fullmatch(VALID).fillna(False).astype(bool)
    frame = pd.DataFrame({"id": data.loc[valid, "id"], "ZIP9": codes[valid]})
    prefixes = sorted(frame["ZIP9"].str[:2].unique())
    tables = [pd.read_csv(os.path.join(folder, "zip9", f"ZIP{p}.csv.gz"), dtype=str) for p in prefixes]
    table = pd.concat(tables).drop_duplicates("ZIP9").set_index("ZIP9")[["STATE20", "COUNTY20", "TRACT20"]]
    table.columns = TRACT_KEY
    frame = frame.join(table, on="ZIP9")
    heads = pd.read_csv(os.path.join(folder, f"geo_headcounts_{YEAR}.csv.gz"),
                        dtype={c: str for c in ["SUMLEV", *TRACT_KEY, "BLKGRP", "ZCTA5"]})
    tracts = heads[heads["SUMLEV"] == "140"].drop_duplicates(TRACT_KEY).set_index(TRACT_KEY)[HEADCOUNTS]
    frame = frame.join(tracts, on=TRACT_KEY)
    frame.insert(5, "proportion", (frame["TOTAL"] - frame["NHISP_WHITE"]) / frame["TOTAL"])
    frame.loc[frame["proportion"].isna(), TRACT_KEY] = None
    frame = frame.drop(columns="ZIP9")
    frame.columns = ["id", *LABELS]
    return frame.sort_values("id").reset_index(drop=True)


def pandas_front_end(data, folder):
    return data.merge(pandas_minority(data, folder), on="id", how="left")


# --- the library ----------------------------------------------------------------------

def ours(data):
    return MinorityEstimation(data, "id", "zip9", census_year=YEAR).estimate()[0]


def ours_front_end(data):
    return minority_estimation(data, "id", "zip9", census_year=YEAR).output


def check_same(mine, theirs):
    mine, theirs = mine.copy(), theirs.copy()
    for frame in (mine, theirs):  # None and NaN alike: both mean "no tract"
        frame[["State", "County", "Tract"]] = frame[["State", "County", "Tract"]].astype(object).where(
            frame["Minority Proportion"].notna(), None)
    pd.testing.assert_frame_equal(mine, theirs, check_dtype=False, rtol=1e-9)


NOTES = [
    "- At 10^5 people the time is mostly reading the reference tables (the ZIP+4 files of "
    "every prefix met and the headcount table), which costs the same at any size.",
    "- Where the time goes at 10^6 people (cProfile, about 1.0 s): the engine's look-ups of "
    "the codes in the ZIP+4 tables and of the tracts (about 0.1 s), reading the tables "
    "(about 0.1 s), and pandas' whole-column work on the estimate: building the 22-column "
    "frame, sorting it by the id and taking its rows in that order (about 0.35 s together), "
    "missing-value tests of the text columns (0.07 s). No pass over the people runs in the "
    "interpreter.",
    "- Mended on the way: the codes were stripped of blanks by pandas' text method, a loop of "
    "the interpreter over every person (0.37 s of 1.38 s at 10^6 people); they are now "
    "stripped by the engine as the race estimate does (0.03 s). The sorted estimate was also "
    "copied twice more after its rows were taken (1.20 s and a peak of 712 MB before, at 10^6 "
    "people).",
]


CALLS = {
    "MinorityEstimation.estimate": (ours, pandas_minority),
    "minority_estimation": (ours_front_end, pandas_front_end),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="*", default=SIZES)
    parser.add_argument("--pandas-peak-max", type=int, default=10**6,
                        help="largest size whose pandas peak is traced (tracing 10^7 text "
                             "values takes minutes)")
    parser.add_argument("--output", type=Path, default=RESULTS)
    arguments = parser.parse_args()
    # The malformed codes are there on purpose: their warning, once per call, is expected.
    warnings.filterwarnings("ignore", message="(?s).*did not match expected format", category=UserWarning)
    const.DI_DATA_BASE_URL = closed_port()
    folder = tempfile.mkdtemp(prefix="minority_bench_")
    _cache.CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR = folder
    reference = Reference(folder, surnames=10)
    write_headcounts(folder, reference.tracts)

    header = ("| people | call | ours (s) | pandas (s) | speed-up | ours peak (MB) | pandas peak (MB) "
              "| input (MB) | output (MB) |")
    lines = [header, "|---:|:---|---:|---:|---:|---:|---:|---:|---:|"]
    print("\n".join(lines), flush=True)
    measured = {}
    for rows in arguments.sizes:
        data = people(reference, rows)
        repeats = 5 if rows <= 10**5 else (3 if rows <= 10**6 else 1)
        for name, (mine, theirs) in CALLS.items():
            result = mine(data)  # warm-up, and the result for the comparison
            check_same(result, theirs(data, folder))
            ours_time = seconds(lambda: mine(data), repeats)
            pandas_time = seconds(lambda: theirs(data, folder), repeats)
            ours_peak, _ = peak(lambda: mine(data))
            pandas_peak = float("nan")
            if rows <= arguments.pandas_peak_max:
                pandas_peak = peak(lambda: theirs(data, folder))[0]
            measured[(rows, name)] = (ours_time, pandas_time)
            mb = 2**20
            line = (f"| {rows:,} | {name} | {ours_time:.3f} | {pandas_time:.3f} "
                    f"| {pandas_time / ours_time:.1f}x | {ours_peak / mb:.0f} | {pandas_peak / mb:.0f} "
                    f"| {frame_bytes(data) / mb:.0f} | {frame_bytes(result) / mb:.0f} |")
            lines.append(line)
            print(line, flush=True)
            del result
        del data
        gc.collect()

    sizes = sorted(arguments.sizes)
    growth = ["| call | implementation | " + " | ".join(f"{a:,} to {b:,}" for a, b in zip(sizes, sizes[1:])) + " |",
              "|:---|:---|" + "---:|" * (len(sizes) - 1)]
    for name in CALLS:
        for which, label in ((0, "ours"), (1, "pandas")):
            steps = [measured[(b, name)][which] / measured[(a, name)][which] for a, b in zip(sizes, sizes[1:])]
            growth.append(f"| {name} | {label} | " + " | ".join(f"{g:.1f}x" for g in steps) + " |")
    text = [
        "# Benchmark of the minority estimate",
        "",
        f"Machine: {platform.processor() or platform.machine()}, Python {platform.python_version()}, "
        f"pandas {pd.__version__}; shared with another job while this ran, so times can be a "
        "little high. Reference tables: 200,000 ZIP+4 codes in one file per two-digit prefix, a headcount "
        "table of 3,000 tracts (1% of them empty) and as many block groups. People: ZIP+4 "
        "codes, 5% with blanks around them, 3% valid but not in the tables, 2% malformed, 2% "
        "missing. Times are medians of whole calls (reading the tables included); peaks are "
        "the most memory a call holds at once beyond its input (tracemalloc; the pandas peak "
        f"is traced up to {arguments.pandas_peak_max:,} people, since tracing every text value "
        "at 10^7 takes minutes); input and output are their deep sizes. The pandas version "
        "gives the same frame (checked at every size). The library's data server address "
        "points at a closed port on this machine: nothing is downloaded.",
        "",
        *lines,
        "",
        "## How the time grows with the people",
        "",
        *growth,
        "",
        "## Notes",
        "",
        *NOTES,
    ]
    arguments.output.write_text("\n".join(text) + "\n")
    print("\n".join(["", *growth, f"\nWritten to {arguments.output}"]))


if __name__ == "__main__":
    main()
