"""The store's cost: saves and reads of records through the shared session.

On an SQLite file (and on a PostgreSQL database when its URL is given), this times per
record: the first save of a new log entry, a second save of the same entry after a
change, a read (`LogEntry.get`) of an entry that no caller holds, and `Log.tail(20)`. It
also counts the SQL statements that each step sends and the connections that the reads
open. Each step's time is the median over the repeats of its mean per record.

It also saves a record of a persisted type of its own that holds a pickled table (a
pandas DataFrame of 10^5 rows by default, in a PickleType column): its first save, a
second save with nothing changed, and a second save after one cell of the table changed
in place, each timed per save, and whether the database then holds the changed table.

Other versions of the package can be measured beside this one: `--baseline FOLDER`
names the root of another checkout (its `nalvo_shared` is imported instead of the
installed one; the store is pure Python). Each version runs in a process of its own.
The results go to benchmarks/store.md.

Run with `make bench`, or after `make install`:
    .venv/bin/python benchmarks/store.py [--records 300] [--repeats 5] [--table-rows 100000]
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
TABLE_STEPS = [
    "first save", "second save, nothing changed", "second save, a cell changed in place"
]
TABLE_SAVES = 3  # of each second save, per repeat


def measure(url: str, records: int, repeats: int, table_rows: int) -> dict:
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
        "table": measure_table(table_rows, repeats, sent),
    }


def measure_table(rows: int, repeats: int, sent: list) -> dict:
    """The saves of a record that holds a pickled table of ``rows`` rows (see the top)."""
    import gc
    import time

    import attr
    import numpy as np
    import pandas as pd
    from sqlalchemy import Column, PickleType, Table, select
    from sqlalchemy.orm import registry

    from nalvo_shared import db
    from nalvo_shared.types import NalvoType

    own = registry()

    @own.mapped
    @attr.s
    class TableRecord(NalvoType):
        __table__ = Table(
            "bench_table", own.metadata, *NalvoType.id_columns(),
            Column("frame", PickleType()), *NalvoType.common_columns(),
        )
        frame: pd.DataFrame = attr.ib()

    own.metadata.create_all(db.engine)
    times = {step: [] for step in TABLE_STEPS}
    counts = {step: [] for step in TABLE_STEPS}
    written = []

    def timed(step, work, count):
        gc.collect()
        del sent[:]
        start = time.perf_counter()
        for _ in range(count):
            work()
        times[step].append((time.perf_counter() - start) / count * 1000.0)
        counts[step].append(len(sent) / count)

    random = np.random.default_rng(7)
    for repeat in range(repeats):
        frame = pd.DataFrame({
            "id": np.arange(rows),
            "value": random.random(rows),
            "weight": random.random(rows),
            "group": [f"group {i % 97}" for i in range(rows)],
        })
        record = TableRecord(frame)
        timed(TABLE_STEPS[0], record.save, 1)
        timed(TABLE_STEPS[1], record.save, TABLE_SAVES)

        def change_and_save():
            record.frame.loc[0, "value"] += 1.0
            record.save()

        timed(TABLE_STEPS[2], change_and_save, TABLE_SAVES)
        column = TableRecord.__table__.c.frame
        with db.engine.connect() as connection:
            stored = connection.execute(
                select(column).where(TableRecord.__table__.c.id == record.id)
            ).scalar()
        written.append(bool(stored.equals(record.frame)))
    return {
        "rows": rows,
        "ms": {step: statistics.median(times[step]) for step in TABLE_STEPS},
        "statements": {step: statistics.median(counts[step]) for step in TABLE_STEPS},
        "written": all(written),
    }


def run_version(source, url: str, records: int, repeats: int, table_rows: int) -> dict:
    """``measure`` in a new process, on the package at ``source`` (None: the installed
    one)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("NALVO_")}
    env["NALVO_DB_ENGINE_URL"] = url
    if source is not None:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [source, env.get("PYTHONPATH")]))
    code = (
        "import json, sys; sys.path.insert(0, sys.argv[1]); import store; "
        "print(json.dumps(store.measure(sys.argv[2], *map(int, sys.argv[3:6]))))"
    )
    with tempfile.TemporaryDirectory() as folder:  # the working directory: no settings
        done = subprocess.run(
            [sys.executable, "-c", code, str(Path(__file__).parent), url, str(records),
             str(repeats), str(table_rows)],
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
    parser.add_argument("--table-rows", type=int, default=100_000)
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
                    results.append(run_version(source, db_url, args.records, args.repeats,
                                               args.table_rows))
            else:
                with_tables_dropped(url)
                results.append(run_version(source, url, args.records, args.repeats,
                                           args.table_rows))
        lines += ["", f"## {name}", "",
                  "| step | " + " | ".join(f"{label} ms / statements" for label in labels) + " |",
                  "|:---|" + "---:|" * len(labels)]
        for step in STEPS:
            cells = [f"{r['ms'][step]:.3f} / {r['statements'][step]:g}" for r in results]
            lines.append(f"| {step} | " + " | ".join(cells) + " |")
        lines.append("| connections opened by the reads | "
                     + " | ".join(f"{r['connections']:g}" for r in results) + " |")
        rows = results[0]["table"]["rows"]
        lines += ["", f"A record holding a pickled table of {rows} rows: times per save.", "",
                  "| step | " + " | ".join(f"{label} ms / statements" for label in labels) + " |",
                  "|:---|" + "---:|" * len(labels)]
        for step in TABLE_STEPS:
            cells = [f"{r['table']['ms'][step]:.1f} / {r['table']['statements'][step]:g}"
                     for r in results]
            lines.append(f"| {step} | " + " | ".join(cells) + " |")
        lines.append("| the changed table is in the database | "
                     + " | ".join("yes" if r["table"]["written"] else "no" for r in results)
                     + " |")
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
