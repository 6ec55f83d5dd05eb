"""The shared pool's cost on the calls that split their rows, beside other versions.

This times `adverse_impact_ratio` at 10^6 and 10^7 rows (8 membership columns, the data
of run.py) and `segmented_adverse_impact_ratio` with 1,000 text segments at 10^7 rows (the
data of segmented_air.py), each with all of its checks and tests.

Other versions of the package are measured beside this one: `--baseline FOLDER` names
the root of another checkout whose packages hold their built engine (its `_engine` module
in `nalvo_vuzozodov/`); it is imported instead of the installed package. Each version runs
in processes of its own, the versions taking turns round after round so that all of them
see the same load of the machine, and each case's time is the median over all rounds.
The results go to benchmarks/pool.md.

Run with `make bench`, or after `make install`:
    .venv/bin/python benchmarks/pool.py [--rounds 3] [--repeats 5]
        [--baseline /path/to/other/checkout ...]
"""
import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
from pathlib import Path

RESULTS = Path(__file__).with_name("pool.md")
CASES = [
    "adverse impact ratio, 10^6 rows",
    "adverse impact ratio, 10^7 rows",
    "segmented adverse impact ratio, 1,000 segments, 10^7 rows",
]


def measure(repeats: int) -> dict:
    """Runs in a process of its own: each case's times in seconds."""
    import gc
    import time

    import run
    import segmented_air

    small = run.make_data(10**6)
    large = run.make_data(10**7)
    frame, outcome, weight = segmented_air.make_data(10**7)
    segment = segmented_air.make_segment(10**7, 1000, "text")
    calls = {
        CASES[0]: lambda: run.ours_air(small, False),
        CASES[1]: lambda: run.ours_air(large, False),
        CASES[2]: lambda: segmented_air.ours(frame, outcome, weight, segment),
    }
    times = {}
    for case, call in calls.items():
        call()  # the pool and the caches made before the timing
        times[case] = []
        for _ in range(repeats):
            gc.collect()
            start = time.perf_counter()
            call()
            times[case].append(time.perf_counter() - start)
    return times


def run_version(source, repeats: int) -> dict:
    environment = dict(os.environ)
    if source is not None:
        environment["PYTHONPATH"] = os.pathsep.join(
            [source] + [p for p in [environment.get("PYTHONPATH")] if p]
        )
    done = subprocess.run(
        [sys.executable, __file__, "--child", str(repeats)],
        env=environment, capture_output=True, text=True, cwd=str(Path(__file__).parent),
    )
    if done.returncode != 0:
        raise SystemExit(f"the run of {source or 'this tree'} failed:\n{done.stderr[-3000:]}")
    return json.loads(done.stdout.splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--baseline", action="append", default=[],
                        help="root of another checkout with its built engine")
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child is not None:
        sys.path.insert(0, str(Path(__file__).parent))
        print(json.dumps(measure(args.child)))
        return

    sources = [None] + [str(Path(folder).resolve()) for folder in args.baseline]
    names = ["this tree"] + [Path(source).name for source in sources[1:]]
    times = {name: {case: [] for case in CASES} for name in names}
    for round_ in range(args.rounds):
        for name, source in zip(names, sources):
            for case, taken in run_version(source, args.repeats).items():
                times[name][case].extend(taken)
            print(f"round {round_ + 1}: {name} done", flush=True)

    header = "| case | " + " | ".join(f"{name} (ms)" for name in names) + " |"
    rule = "|:---|" + "---:|" * len(names)
    lines = [header, rule]
    for case in CASES:
        cells = [1e3 * statistics.median(times[name][case]) for name in names]
        lines.append(f"| {case} | " + " | ".join(f"{cell:.2f}" for cell in cells) + " |")
    text = "\n".join(
        [
            "# The shared pool's cost",
            "",
            f"Median milliseconds per call over {args.rounds} rounds of {args.repeats} calls, the "
            f"versions taking turns; {os.cpu_count()} CPUs, Python "
            f"{platform.python_version()}, {platform.machine()}.",
            "",
            *lines,
            "",
        ]
    )
    print(text)
    RESULTS.write_text(text)


if __name__ == "__main__":
    main()
