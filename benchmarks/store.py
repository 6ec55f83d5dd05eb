"""The store's cost: saves and reads of records through the shared session.

On an SQLite file (and on a PostgreSQL database when its URL is given), this times per
record: the first save of a new log entry, a second save of the same entry after a
change, a read (`LogEntry.get`) of an entry that no caller holds, and `Log.tail(20)`. It
also counts the SQL statements that each step sends and the connections that the reads
open. Each step's time is the median over the repeats of its mean per record.

Other versions of the package can be measured beside this one: `--baseline FOLDER`
names the root of another checkout (its `nalvo_shared` is imported instead of the
installed one; the store is pure Python). Each version runs in a process of its own.
The results go to benchmarks/store.md.

Run with `make bench`, or after `make install`:
    .venv/bin/python benchmarks/store.py [--records 300] [--repeats 5]
        [--postgres postgresql://user:password@host:port/empty_database]
        [--baseline /path/to/other/checkout ...]
"""
import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

RESULTS = Path(__file__).with_name("store.md")
STEPS = ["first save", "second save", "read of a record not held", "Log.tail(20)"]


def measure(url: str, records: int, repeats: int) -> dict:
    """Runs in a process of its own, whose store is at ``url`` (set before the import)."""
    import gc
    import time

    from sqlalchemy import event

    from nalvo_shared import db
    from nalvo_shared.types import Log, LogEntry

    engine = db.engine
    sent, opened = [], []
    event.listen(engine, "before_cursor_execute", lambda *_: sent.append(1))
    event.listen(engine, "connect", lambda *_: opened.append(1))
    times = {step: [] for step in STEPS}
    counts = {step: [] for step in STEPS}
    connections = []
    tails = max(1, records // 10)

    def timed(step, work, count):
        gc.collect()
        del sent[:]
        start = time.perf_counter()
        work()
        elapsed = time.perf_counter() - start
        times[step].append(elapsed / count * 1000.0)
        counts[step].append(len(sent) / count)

    for _ in range(repeats):
        with engine.begin() as connection:
            connection.exec_driver_sql("DELETE FROM log")
        entries = [LogEntry(f"entry {i}", nalvo_id="BENCH") for i in range(records)]
        timed("first save", lambda: [entry.save() for entry in entries], records)

        def second():
            for entry in entries:
                entry.text = entry.text + " changed"
                entry.save()

        timed("second save", second, records)
        ids = [entry.id for entry in entries]
        del entries
        db.session.expunge_all()  # no record is held any more
        gc.collect()
        del opened[:]
        timed("read of a record not held", lambda: [LogEntry.get(id) for id in ids], records)
        connections.append(len(opened))
        db.session.expunge_all()
        timed("Log.tail(20)", lambda: [Log.tail(20) for _ in range(tails)], tails)
    return {
        "ms": {step: statistics.median(times[step]) for step in STEPS},
        "statements": {step: statistics.median(counts[step]) for step in STEPS},
        "connections": statistics.median(connections),
    }


def run_version(source, url: str, records: int, repeats: int) -> dict:
    """``measure`` in a new process, on the package at ``source`` (None: the installed
    one)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("NALVO_")}
    env["NALVO_DB_ENGINE_URL"] = url
    if source is not None:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [source, env.get("PYTHONPATH")]))
    code = (
        "import json, sys; sys.path.insert(0, sys.argv[1]); import store; "
        "print(json.dumps(store.measure(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))))"
    )
    with tempfile.TemporaryDirectory() as folder:  # the working directory: no settings
        done = subprocess.run(
            [sys.executable, "-c", code, str(Path(__file__).parent), url, str(records),
             str(repeats)],
            env=env, cwd=folder, capture_output=True, text=True, check=False,
        )
    if done.returncode != 0:
        raise SystemExit(f"the measurement failed ({source or 'installed'}):\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def git_label(source) -> str:
    folder = source or str(Path(__file__).parent.parent)
    try:
        commit = subprocess.run(["git", "-C", folder, "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        commit = "?"
    if source is None:
        dirty = subprocess.run(["git", "-C", folder, "status", "--porcelain", "nalvo_shared"],
                               capture_output=True, text=True).stdout.strip()
        return f"this tree ({commit}{' + changes' if dirty else ''})"
    return commit


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--records", type=int, default=300)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--postgres", help="URL of an empty PostgreSQL database")
    parser.add_argument("--baseline", action="append", default=[],
                        help="root folder of another checkout to measure beside this one")
    args = parser.parse_args()

    sources = [None] + [str(Path(folder).resolve()) for folder in args.baseline]
    labels = [git_label(source) for source in sources]
    lines = [
        "# The store's cost",
        "",
        f"Machine: {platform.machine()}, Python {platform.python_version()}. "
        f"{args.records} log entries per repeat, medians of {args.repeats} repeats; "
        "times per record (per call for `Log.tail(20)`); statements sent per record; "
        "connections opened by the reads of one repeat.",
    ]
    databases = [("SQLite file", None)]
    if args.postgres:
        databases.append(("PostgreSQL", args.postgres))
    for name, url in databases:
        results = []
        for source in sources:
            if url is None:
                with tempfile.TemporaryDirectory() as folder:
                    db_url = f"sqlite+pysqlite:///{folder}/store.db"
                    results.append(run_version(source, db_url, args.records, args.repeats))
            else:
                with_tables_dropped(url)
                results.append(run_version(source, url, args.records, args.repeats))
        lines += ["", f"## {name}", "",
                  "| step | " + " | ".join(f"{label} ms / statements" for label in labels) + " |",
                  "|:---|" + "---:|" * len(labels)]
        for step in STEPS:
            cells = [f"{r['ms'][step]:.3f} / {r['statements'][step]:g}" for r in results]
            lines.append(f"| {step} | " + " | ".join(cells) + " |")
        lines.append("| connections opened by the reads | "
                     + " | ".join(f"{r['connections']:g}" for r in results) + " |")
    text = "\n".join(lines) + "\n"
    RESULTS.write_text(text)
    print(text)


def with_tables_dropped(url: str) -> None:
    # Each version builds its own tables on the server database.
    from sqlalchemy import create_engine, inspect

    engine = create_engine(url)
    try:
        with engine.begin() as connection:
            for table in inspect(connection).get_table_names():
                connection.exec_driver_sql(f'DROP TABLE IF EXISTS "{table}" CASCADE')
    finally:
        engine.dispose()


if __name__ == "__main__":
    main()
