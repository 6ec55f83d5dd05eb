"""One store used by several threads and processes at once, and a shared session that
outlives a failed query: on SQLite and on a PostgreSQL server."""
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest
from sqlalchemy.exc import DBAPIError

import nalvo_shared
from nalvo_shared import orm
from nalvo_shared.types import Log, LogEntry, _nalvo_type

THREADS, SAVES = 8, 40


@pytest.fixture
def shared_db(db_url, make_db, monkeypatch):
    """A new store of each kind in place of the shared ``db``, its engine not made yet."""
    database = make_db(db_url)
    monkeypatch.setattr(nalvo_shared, "db", database)
    monkeypatch.setattr(_nalvo_type, "db", database)
    return database


def _in_threads(work, count=THREADS, timeout=120):
    """Runs ``work(k)`` for k < count on threads released together; the errors raised."""
    start = threading.Barrier(count)
    errors = []

    def run(k):
        try:
            start.wait()
            work(k)
        except Exception as error:
            errors.append(error)

    threads = [threading.Thread(target=run, args=(k,), daemon=True) for k in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout)
    assert not any(thread.is_alive() for thread in threads), "threads hang"
    return errors


def test_threads_meeting_a_new_store_all_find_its_tables(shared_db):
    engines = []

    def first_use(k):
        engines.append(shared_db.engine)
        with shared_db.engine.connect() as connection:
            connection.exec_driver_sql("SELECT COUNT(*) FROM log").fetchall()
        Log.get(nalvo_id=str(k))

    assert _in_threads(first_use) == []
    assert len(engines) == THREADS and all(engine is engines[0] for engine in engines)


def test_saves_and_reads_of_many_threads_through_the_shared_session(shared_db):
    def work(k):
        for i in range(SAVES):
            entry = LogEntry(f"{k}:{i}", nalvo_id=f"T{k}").save()
            if i % 8 == 0:
                assert LogEntry.get(entry.id) is entry
                assert len(Log.get(nalvo_id=f"T{k}")) == i + 1
                Log.tail(5)
            if i % 10 == 0:
                orm.User(username=f"u{k}-{i}").save(shared_db.session)

    assert _in_threads(work) == []
    texts = shared_db.sql_to_df("SELECT text FROM log")["text"]
    assert sorted(texts) == sorted(f"{k}:{i}" for k in range(THREADS) for i in range(SAVES))
    assert shared_db.sql_to_df('SELECT COUNT(*) AS n FROM "user"')["n"][0] == THREADS * 4


def test_set_db_disposes_of_the_engine_it_replaces(postgres_url, tmp_path, make_db):
    database = make_db(postgres_url)
    replaced = database.engine
    with replaced.connect() as connection:
        connection.exec_driver_sql("SELECT 1")
    pool = replaced.pool
    assert pool.checkedin() == 1
    database.set_db(f"sqlite+pysqlite:///{tmp_path / 'second.db'}")
    assert database.engine is not replaced and pool.checkedin() == 0


@pytest.mark.parametrize(
    "failing_read",
    [
        lambda: Log.get(max_records=-1),  # a negative LIMIT
        lambda: LogEntry.get(12345),  # a number against the text key
        lambda: Log.get(nalvo_id=123),
    ],
    ids=["negative-limit", "number-id", "number-nalvo-id"],
)
def test_a_failed_read_on_a_server_leaves_the_shared_session_usable(
    postgres_url, make_db, monkeypatch, failing_read
):
    database = make_db(postgres_url)
    monkeypatch.setattr(nalvo_shared, "db", database)
    monkeypatch.setattr(_nalvo_type, "db", database)
    kept = LogEntry("kept", nalvo_id="K").save()
    with pytest.raises(DBAPIError):
        failing_read()
    # The next reads and writes through the same session work.
    assert [entry.text for entry in Log.get(nalvo_id="K")] == ["kept"]
    assert LogEntry.get(kept.id) is kept
    LogEntry("after", nalvo_id="K").save()
    assert [entry.text for entry in Log.get(nalvo_id="K")] == ["kept", "after"]


PROCESSES = 12

CHILD = """
import os, sys, time
from nalvo_shared.types import LogEntry
go = sys.argv[1]
open(sys.argv[2], "w").close()
while not os.path.exists(go):
    time.sleep(0.005)
LogEntry("process " + sys.argv[3]).save()
"""


def test_processes_opening_a_new_store_together_all_save(db_url, tmp_path):
    # Each process imports the package first, then all build the schema at once.
    script = tmp_path / "child.py"
    script.write_text(textwrap.dedent(CHILD))
    go = tmp_path / "go"
    env = {k: v for k, v in os.environ.items() if not k.startswith("NALVO_")}
    env["NALVO_DB_ENGINE_URL"] = db_url
    children = [
        subprocess.Popen(
            [sys.executable, str(script), str(go), str(tmp_path / f"ready{k}"), str(k)],
            cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        )
        for k in range(PROCESSES)
    ]
    deadline = time.monotonic() + 120
    while not all((tmp_path / f"ready{k}").exists() for k in range(PROCESSES)):
        assert time.monotonic() < deadline and all(c.poll() is None for c in children)
        time.sleep(0.01)
    go.touch()
    failures = []
    for child in children:
        _out, err = child.communicate(timeout=120)
        if child.returncode != 0:
            failures.append(err[-2000:])
    assert failures == []

    from nalvo_shared import Config, Database

    database = Database(config=Config(DB_ENGINE_URL=db_url), version="3.7.0")
    try:
        texts = database.sql_to_df("SELECT text FROM log")["text"]
        assert sorted(texts) == sorted(f"process {k}" for k in range(PROCESSES))
    finally:
        database.session.close()
        database.engine.dispose()
