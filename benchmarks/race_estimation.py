"""Speed and memory of the race estimate (BISG) against plain pandas.

Synthetic reference tables (a surname table, a geographic proportion table of block
groups, tracts and ZCTAs, ZIP+4 tables) are written into a temporary cache folder, and
10^5, 10^6 and 10^7 synthetic people with surnames, GEOIDs and ZIP+4 codes are estimated
by GEOID and by ZIP+4 with `RaceEstimation`, and with the same steps written in pandas
(merges and whole-column arithmetic) below. The pandas version runs up to 10^6 people
unless --pandas-max says otherwise. Results go to benchmarks/race_results.md.

Run with `make bench`, or after `make install`:
    .venv/bin/python benchmarks/race_estimation.py [--sizes 100000 1000000]
"""
import argparse
import gc
import gzip
import os
import platform
import statistics
import tempfile
import time
import tracemalloc
from pathlib import Path

import numpy as np
import pandas as pd

from nalvo_vuzozodov.demographic_estimation import RaceEstimation, _cache

SIZES = [10**5, 10**6, 10**7]
RESULTS = Path(__file__).with_name("race_results.md")
S = ["WHITE_S", "BLACK_S", "ASIAN_S", "AMIND_S", "MULTI_S", "HISPA_S"]
G = ["WHITE_G", "BLACK_G", "ASIAN_G", "AMIND_G", "MULTI_G", "HISPA_G"]
RACES = ["White", "Black", "Asian/PI", "AI/AN", "Multi-Race", "Hispanic"]
PATTERNS = ["^[0-9]{17}$", "^[0-9]{12}[ ]{5}$", "^[0-9]{11}[ ][0-9]{5}$", "^[0-9]{11}[ ][ ]{5}$",
            "^[ ]{11}[ ][0-9]{5}$"]
SUFFIX = r"\s+(I|II|III|IV|V|SR|JR|MD|DDS|PHD)$"
ATTEMPTS = [(r"[^\w]+", None, False), (r"[^a-zA-Z]+", "-", False), (r"[^a-zA-Z]+", " ", False),
            (r"[^a-zA-Z]+", " ", True)]
TARGET_SPEEDUP, TARGET_GROWTH, TARGET_MEMORY = 10.0, 11.0, 0.5


# --- synthetic reference data and people ---------------------------------------------

class Reference:
    def __init__(self, folder, seed=11, surnames=160_000, tracts=3000, zctas=2000):
        rng = np.random.default_rng(seed)
        letters = np.array(list("ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        names = {"".join(rng.choice(letters, rng.integers(3, 11))) for _ in range(surnames)}
        self.surnames = sorted(names)
        proportions = rng.dirichlet(np.ones(6), len(self.surnames) + 1)
        table = pd.DataFrame(proportions, columns=S)
        table.insert(0, "SURNAME", self.surnames + ["<DEFAULT>"])
        self._write(folder, "surname_2010_proportion.csv.gz", table)

        # Tracts of 3 block groups in 20 counties of 10 states; ZCTAs.
        self.tracts = [(f"{1 + t % 10:02d}", f"{1 + t % 20:03d}", f"{100 + t:06d}") for t in range(tracts)]
        self.zctas = [f"{10000 + 7 * z:05d}" for z in range(zctas)]
        rows = []
        for state, county, tract in self.tracts:
            for group in "123":
                rows.append(("150", state, county, tract, group, None))
            rows.append(("140", state, county, tract, None, None))
        rows += [("860", None, None, None, None, zcta) for zcta in self.zctas]
        geo = pd.DataFrame(rows, columns=["SUMLEV", "STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5"])
        values = rng.dirichlet(np.ones(6), len(geo))
        values[rng.random(len(geo)) < 0.05] = 0.0  # some unusable areas
        geo[G] = values
        self._write(folder, "bisg_geo_proportion_2021.csv.gz", geo)

        # ZIP+4 codes: 100 per ZCTA, each in a block group.
        codes, geography = [], []
        for z, zcta in enumerate(self.zctas):
            for k in range(100):
                state, county, tract = self.tracts[(z * 100 + k) % len(self.tracts)]
                codes.append(f"{zcta}-{k:04d}")
                geography.append((state, county, tract, "123"[k % 3]))
        self.zip9 = np.array(codes, dtype=object)
        zip_table = pd.DataFrame(geography, columns=["STATE20", "COUNTY20", "TRACT20", "BLKGRP20"])
        zip_table.insert(0, "ZIP9", self.zip9)
        for column in ["STATE10", "COUNTY10", "TRACT10", "BLKGRP10"]:
            zip_table[column] = zip_table[column.replace("10", "20")]
        os.makedirs(os.path.join(folder, "zip9"), exist_ok=True)
        for prefix, part in zip_table.groupby(zip_table["ZIP9"].str[:2]):
            self._write(os.path.join(folder, "zip9"), f"ZIP{prefix}.csv.gz", part)

    @staticmethod
    def _write(folder, name, frame):
        with gzip.open(os.path.join(folder, name), "wt", compresslevel=1) as file:
            frame.to_csv(file, index=False)

    def people(self, rows, seed=5):
        rng = np.random.default_rng(seed)
        surnames = np.array(self.surnames, dtype=object)[rng.integers(0, len(self.surnames), rows)]
        form = rng.random(rows)
        last = surnames.copy()
        lower = form < 0.3
        last[lower] = [name.lower() for name in surnames[lower]]
        suffixed = (form >= 0.3) & (form < 0.35)
        last[suffixed] = surnames[suffixed] + " JR"
        joined = (form >= 0.35) & (form < 0.4)
        last[joined] = surnames[joined] + "-" + surnames[np.roll(joined, 1)][: joined.sum()]
        last[form >= 0.97] = "XQZWV"
        tract = rng.integers(0, len(self.tracts), rows)
        group = rng.integers(1, 5, rows)  # block group 4 does not exist: tract level
        zcta = np.array(self.zctas, dtype=object)[rng.integers(0, len(self.zctas), rows)]
        geoid = np.array(
            [s + c + t for s, c, t in self.tracts], dtype=object)[tract] + group.astype(str).astype(object) + zcta
        shape = rng.random(rows)
        geoid[shape < 0.05] = "           " + " " + zcta[shape < 0.05]
        geoid[(shape >= 0.05) & (shape < 0.07)] = "bad"
        zip9 = self.zip9[rng.integers(0, len(self.zip9), rows)]
        zip9[rng.random(rows) < 0.02] = None
        frame = pd.DataFrame({"id": rng.permutation(rows), "last": last, "geoid": geoid, "zip9": zip9})
        return frame


# --- the plain pandas version of the same steps ---------------------------------------

def pandas_clean(names):
    names = names.fillna("").str.upper().str.strip().str.replace(r"[^A-Z \-]", "", regex=True)
    return names.str.replace(SUFFIX, "", regex=True)


def pandas_surnames(frame, table):
    table = table[~table.index.duplicated()]
    joined = frame.join(table, on="SURNAME")
    joined["CLEAN_NAME"] = joined["SURNAME"].where(joined["WHITE_S"].notna())
    for regex, split, last in ATTEMPTS:
        rest = joined["WHITE_S"].isna()
        key = joined.loc[rest, "SURNAME"]
        if split:
            pieces = key.str.split(split, regex=False)
            key = pieces.str[-1] if last else pieces.str[0]
        key = key.str.replace(regex, "", regex=True).str.slice(0, 15)
        found = table.reindex(key.to_numpy())
        hit = found["WHITE_S"].notna().to_numpy()
        rows = joined.index[rest][hit]
        joined.loc[rows, S] = found[S].to_numpy()[hit]
        joined.loc[rows, "CLEAN_NAME"] = key.to_numpy()[hit]
    rest = joined["WHITE_S"].isna()
    joined.loc[rest, S] = table.loc["<DEFAULT>", S].to_numpy()
    joined.loc[rest, "CLEAN_NAME"] = "<DEFAULT>"
    return joined


def pandas_geography(frame, geo):
    frame = frame.copy()
    frame[G] = np.nan
    frame["SUMLEV"] = None
    for code, keys, name in [("150", ["STATE", "COUNTY", "TRACT", "BLKGRP"], "BLKGRP"),
                             ("140", ["STATE", "COUNTY", "TRACT"], "TRACT"), ("860", ["ZCTA5"], "ZCTA")]:
        rest = frame["SUMLEV"].isna()
        lookup = geo[geo["SUMLEV"] == code].drop_duplicates(keys).set_index(keys)[G]
        joined = frame.loc[rest, keys].join(lookup, on=keys)
        usable = joined["WHITE_G"].notna() & (joined[G].sum(axis=1, skipna=False) > 0)
        if name == "ZCTA":
            frame.loc[rest, G] = joined[G].to_numpy()
        frame.loc[joined.index[usable], G] = joined.loc[usable, G].to_numpy()
        frame.loc[joined.index[usable], "SUMLEV"] = name
    return frame


def pandas_bisg(frame, surnames, geo):
    frame = pandas_geography(pandas_surnames(frame, surnames), geo)
    with np.errstate(invalid="ignore", divide="ignore"):
        return _pandas_products(frame)


def _pandas_products(frame):
    products = frame[S].to_numpy() * frame[G].to_numpy()
    denominator = frame[S[0]] * frame[G[0]]
    for s, g in zip(S[1:], G[1:]):
        denominator = denominator + frame[s] * frame[g]
    result = pd.DataFrame(products / denominator.to_numpy()[:, None], columns=RACES, index=frame.index)
    result.insert(0, "id", frame["id"])
    result.insert(1, "Cleaned Name", frame["CLEAN_NAME"])
    result.insert(2, "Summary Level", frame["SUMLEV"])
    return result.sort_values("id")


def pandas_by_geoid(people, folder):
    surnames, geo = pandas_tables(folder)
    people = people.reset_index(drop=True)
    frame = people[["id"]].copy()
    frame["SURNAME"] = pandas_clean(people["last"])
    geoid = people["geoid"].fillna("")
    valid = geoid.str.match("|".join(PATTERNS))
    for column, (start, end) in zip(["STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5"],
                                    [(0, 2), (2, 5), (5, 11), (11, 12), (12, 17)]):
        frame[column] = geoid.str.slice(start, end).where(valid, "")
    return pandas_bisg(frame, surnames, geo)


def pandas_by_zip9(people, folder):
    surnames, geo = pandas_tables(folder)
    people = people.reset_index(drop=True)
    codes = people["zip9"].str.strip()
    valid = codes.str.fullmatch(r"[0-9]{5}\-[0-9]{2}[0-9N][0-9D]").fillna(False).astype(bool)
    frame = people.loc[valid, ["id"]].copy()
    frame["SURNAME"] = pandas_clean(people.loc[valid, "last"])
    frame["ZIP9"] = codes[valid]
    tables = [pd.read_csv(os.path.join(folder, "zip9", f"ZIP{p}.csv.gz"), dtype=str)
              for p in sorted(frame["ZIP9"].str[:2].unique())]
    table = pd.concat(tables).drop_duplicates("ZIP9").set_index("ZIP9")
    table = table[["STATE20", "COUNTY20", "TRACT20", "BLKGRP20"]]
    table.columns = ["STATE", "COUNTY", "TRACT", "BLKGRP"]
    frame = frame.join(table, on="ZIP9")
    frame[["STATE", "COUNTY", "TRACT", "BLKGRP"]] = frame[["STATE", "COUNTY", "TRACT", "BLKGRP"]].fillna("")
    frame["ZCTA5"] = frame["ZIP9"].str[:5]
    return pandas_bisg(frame.drop(columns="ZIP9"), surnames, geo)


def pandas_tables(folder):
    # Only an empty cell is a missing value: NAN and NULL are surnames.
    surnames = pd.read_csv(os.path.join(folder, "surname_2010_proportion.csv.gz"), keep_default_na=False,
                           na_values={column: [""] for column in ["SURNAME"] + S},
                           dtype={column: "float64" for column in S}).set_index("SURNAME")
    geo = pd.read_csv(os.path.join(folder, "bisg_geo_proportion_2021.csv.gz"),
                      dtype={c: str for c in ["SUMLEV", "STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5"]})
    geo[["STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5"]] = geo[["STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5"]].fillna("")
    return surnames, geo


# --- the library ----------------------------------------------------------------------

def ours(people, path):
    arguments = {"geoid_column": "geoid"} if path == "GEOID" else {"zip9_column": "zip9"}
    estimate, _report = RaceEstimation(people, "id", "last", **arguments).estimate()
    return estimate


# --- measuring ------------------------------------------------------------------------

def seconds(function, repeats):
    times = []
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def peak(function):
    gc.collect()
    tracemalloc.start()
    try:
        result = function()
        return tracemalloc.get_traced_memory()[1], result
    finally:
        tracemalloc.stop()


def profile_lines(function, top=12):
    import cProfile
    import io
    import pstats

    profiler = cProfile.Profile()
    profiler.enable()
    function()
    profiler.disable()
    stats = pstats.Stats(profiler, stream=io.StringIO())
    total = stats.total_tt
    rows = sorted(stats.stats.items(), key=lambda item: item[1][2], reverse=True)[:top]
    lines = [f"{total:.3f} s in all.", "", "| function | own seconds | share |", "|:---|---:|---:|"]
    for (filename, line, name), (_cc, _nc, own, _cum, _callers) in rows:
        where = name if filename == "~" else f"{Path(filename).name}:{line} {name}"
        lines.append(f"| `{where}` | {own:.3f} | {own / total:.0%} |")
    return lines


def frame_bytes(frame):
    return int(frame.memory_usage(index=True, deep=True).sum())


def check_same(mine, theirs):
    mine = mine.drop(columns="Geo Basis").reset_index(drop=True)
    theirs = theirs.reset_index(drop=True)
    pd.testing.assert_frame_equal(mine, theirs, check_dtype=False, rtol=1e-12)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="*", default=SIZES)
    parser.add_argument("--pandas-max", type=int, default=10**6)
    parser.add_argument("--output", type=Path, default=RESULTS)
    arguments = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="race_bench_")
    _cache.CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR = folder
    reference = Reference(folder)
    header = ("| people | path | ours (s) | pandas (s) | speed-up | ours peak (MB) | input (MB) "
              "| output (MB) | (input + peak) / (input + output) |")
    lines = [header, "|---:|:---|---:|---:|---:|---:|---:|---:|---:|"]
    print("\n".join(lines), flush=True)
    measured = {}
    for rows in arguments.sizes:
        people = reference.people(rows)
        input_bytes = frame_bytes(people)
        repeats = 5 if rows <= 10**5 else (3 if rows <= 10**6 else 1)
        for path in ("GEOID", "ZIP+4"):
            result = ours(people, path)  # warm-up, and the result for the comparison
            mine = seconds(lambda: ours(people, path), repeats)
            high, _ = peak(lambda: ours(people, path))
            output_bytes = frame_bytes(result)
            theirs = float("nan")
            if rows <= arguments.pandas_max:
                function = pandas_by_geoid if path == "GEOID" else pandas_by_zip9
                check_same(result, function(people, folder))
                theirs = seconds(lambda: function(people, folder), max(1, repeats - 2))
            measured[(rows, path)] = (mine, theirs, high, input_bytes, output_bytes)
            mb = 2**20
            line = (f"| {rows:,} | {path} | {mine:.3f} | {theirs:.3f} | {theirs / mine:.1f}x | "
                    f"{high / mb:.0f} | {input_bytes / mb:.0f} | {output_bytes / mb:.0f} | "
                    f"{(input_bytes + high) / (input_bytes + output_bytes):.2f} |")
            lines.append(line)
            print(line, flush=True)
            del result
        del people
        gc.collect()

    profiles = []
    profile_rows = 10**6 if 10**6 in arguments.sizes else min(arguments.sizes)
    people = reference.people(profile_rows)
    for path in ("GEOID", "ZIP+4"):
        profiles += [f"### {path}, {profile_rows:,} people", "", *profile_lines(lambda: ours(people, path)), ""]
    del people

    targets = []
    for path in ("GEOID", "ZIP+4"):
        if (10**6, path) in measured:
            mine, theirs, high, inp, out = measured[(10**6, path)]
            ratio = theirs / mine
            targets.append(f"- {path}, 10^6 people, at least {TARGET_SPEEDUP:.0f}x faster than pandas: "
                           f"{ratio:.1f}x ({'met' if ratio >= TARGET_SPEEDUP else 'MISSED'})")
            total = (inp + high) / (inp + out)
            targets.append(f"- {path}, 10^6 people, peak (input + the call's own) below (input + output) "
                           f"x {1 + TARGET_MEMORY:.1f}: {total:.2f}x ({'met' if total < 1 + TARGET_MEMORY else 'MISSED'})")
        sizes = sorted(rows for rows, p in measured if p == path)
        for small, large in zip(sizes, sizes[1:]):
            growth = measured[(large, path)][0] / measured[(small, path)][0]
            factor = large / small
            targets.append(f"- {path}, {small:,} to {large:,} people ({factor:.0f}x): time {growth:.1f}x "
                           f"({'met' if growth <= TARGET_GROWTH * factor / 10 else 'MISSED'})")
    text = [
        "# Benchmark of the race estimate (BISG)",
        "",
        f"Machine: {platform.processor() or platform.machine()}, Python {platform.python_version()}, "
        f"pandas {pd.__version__}. Reference tables: 160,000 surnames, 9,000 block groups, 3,000 "
        "tracts, 2,000 ZCTAs, 200,000 ZIP+4 codes. People: surnames in upper and lower case, "
        "with suffixes and double names, 3% unknown; GEOIDs of every shape, 2% invalid; ZIP+4 "
        "codes, 2% missing. Times are medians of whole `estimate()` calls (reading the "
        "reference tables included); the peak is the most memory a call holds at once beyond "
        "its input (tracemalloc); input and output are their deep sizes. The pandas version "
        "gives the same frame (checked at every size where it runs).",
        "",
        *lines,
        "",
        "## Targets",
        "",
        *targets,
        "",
        "## Where the time goes",
        "",
        "The calls' own time by function (cProfile, one call each; the engine's kernels are "
        "the `_engine` entries, reading the reference tables is the CSV reader's and the "
        "decompression's share; the wait for the parts of the people that the engine works "
        "on several threads at once is the lock's `acquire`).",
        "",
        *profiles,
    ]
    arguments.output.write_text("\n".join(text) + "\n")
    print("\n".join(["", *targets, f"\nWritten to {arguments.output}"]))


if __name__ == "__main__":
    main()
