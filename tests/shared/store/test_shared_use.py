"""One store used by several threads and processes at once, a shared session that
outlives a failed query, and what a record's save writes: on SQLite and on a PostgreSQL
server."""
import copy
import gc
import os
import subprocess
import sys
import textwrap
import threading
import time
import weakref

import attr
import pandas as pd
import pytest
from sqlalchemy import JSON, Column, PickleType, Table, select
from sqlalchemy.exc import DBAPIError, IntegrityError
from sqlalchemy.orm import registry

import nalvo_shared
from nalvo_shared import orm
from nalvo_shared.types import Log, LogEntry, NalvoType, _nalvo_type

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


def test_threads_holding_sessions_of_their_own_all_save_to_an_sqlite_file(
    tmp_path, make_db, monkeypatch
):
    # Each thread holds a connection through a session of its own while it saves: the
    # file's engine opens as many connections as they need, and no save waits for one.
    from sqlalchemy import text

    store = make_db(f"sqlite+pysqlite:///{tmp_path / 'store.db'}")
    monkeypatch.setattr(nalvo_shared, "db", store)
    monkeypatch.setattr(_nalvo_type, "db", store)
    holders = 20
    all_holding = threading.Barrier(holders, timeout=20)
    all_saved = threading.Barrier(holders, timeout=20)

    def work(k):
        session = store.new_session()
        try:
            session.execute(text("SELECT COUNT(*) FROM log")).scalar()
            all_holding.wait()
            LogEntry(f"holder {k}").save()
            all_saved.wait()  # every session is held until all have saved
        finally:
            session.close()

    assert _in_threads(work, count=holders, timeout=25) == []
    texts = store.sql_to_df("SELECT text FROM log")["text"]
    assert sorted(texts) == sorted(f"holder {k}" for k in range(holders))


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


@pytest.fixture
def statements(shared_db):
    """The SQL statements that the store sends from now on, in order."""
    from sqlalchemy import event

    sent = []
    event.listen(shared_db.engine, "before_cursor_execute",
                 lambda conn, cursor, statement, *rest: sent.append(statement))
    return sent


def _clashing_save(store):
    """A save that the database refuses: its id is stored already."""
    with store.engine.begin() as connection:
        connection.exec_driver_sql("INSERT INTO log (id, text) VALUES ('TAKEN234', 'theirs')")
    clash = LogEntry("ours")
    clash.id = "TAKEN234"
    with pytest.raises(IntegrityError):
        clash.save()
    assert clash.text == "ours"


def _values(entry):
    return (repr(entry), str(entry), entry.text, entry.created, entry.updated, entry.__user__)


def test_records_handed_back_carry_their_values_and_never_reach_the_session(
    shared_db, statements, tmp_path
):
    saved = LogEntry("saved", nalvo_id="H").save()
    del statements[:]
    held = _values(saved)
    assert saved.created is not None and saved.updated is not None
    assert statements == []  # the database's values came with the save
    # The record that a caller holds is the one that a read gives.
    assert Log.get(nalvo_id="H")[0] is saved and LogEntry.get(saved.id) is saved

    _clashing_save(shared_db)  # rolls the shared session back
    del statements[:]
    assert _values(saved) == held and statements == []

    # Saved a second time, the record's changes are written and its times come back.
    saved.text = "changed"
    saved.save()
    rows = shared_db.sql_to_df("SELECT text, updated FROM log WHERE id = :id",
                               params={"id": saved.id})
    assert rows["text"].tolist() == ["changed"] and saved.updated >= held[4]
    del statements[:]
    assert saved.text == "changed" and saved.created == held[3] and statements == []
    assert LogEntry.get(saved.id) is saved

    # A second save that the database refuses leaves the record as it was, change and all.
    saved.text = "refused once"
    with shared_db.engine.begin() as connection:
        connection.exec_driver_sql("ALTER TABLE log RENAME TO log_away")
    with pytest.raises(DBAPIError):
        saved.save()
    with shared_db.engine.begin() as connection:
        connection.exec_driver_sql("ALTER TABLE log_away RENAME TO log")
    del statements[:]
    assert saved.text == "refused once" and saved.created == held[3] and statements == []
    saved.save()
    assert shared_db.sql_to_df("SELECT text FROM log WHERE id = :id",
                               params={"id": saved.id})["text"].tolist() == ["refused once"]

    # Another database leaves the held record as it is.
    shared_db.set_db(f"sqlite+pysqlite:///{tmp_path / 'other.db'}")
    assert saved.created == held[3] and saved.text == "refused once"
    assert LogEntry.get(saved.id) is None


def test_threads_holding_records_while_saves_of_another_thread_fail(shared_db):
    held = [LogEntry(f"held {i}", nalvo_id="R").save() for i in range(50)]
    with shared_db.engine.begin() as connection:
        connection.exec_driver_sql("INSERT INTO log (id, text) VALUES ('TAKEN234', 'theirs')")
    refused = []

    def work(k):
        if k == 0:  # every third save of this thread is refused
            for i in range(60):
                entry = LogEntry(f"saver {i}")
                if i % 3 == 0:
                    entry.id = "TAKEN234"
                try:
                    entry.save()
                except IntegrityError:
                    refused.append(i)
        elif k <= 4:  # readers of the records they hold
            for _ in range(30):
                assert [entry.text for entry in held] == [f"held {i}" for i in range(50)]
                assert all(entry.created is not None for entry in held)
        else:  # each save handed back, then shown
            for i in range(100):
                repr(LogEntry(f"shown {k} {i}").save())

    assert _in_threads(work, count=7) == []
    assert refused == list(range(0, 60, 3))
    count = shared_db.sql_to_df("SELECT COUNT(*) AS n FROM log")["n"][0]
    assert count == 50 + 1 + 40 + 2 * 100


def _fork(work):
    """Starts ``work()`` in a child made by fork. Returns the function that waits for the
    child and fails when ``work`` raised or the child hangs."""
    import tempfile
    import traceback

    report = tempfile.NamedTemporaryFile("r", suffix=".txt")
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            work()
            code = 0
        except BaseException:
            with open(report.name, "w") as file:
                file.write(traceback.format_exc())
        finally:
            os._exit(code)

    def wait(timeout=60):
        with report:
            deadline = time.monotonic() + timeout
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    break
                if time.monotonic() > deadline:
                    os.kill(pid, 9)
                    os.waitpid(pid, 0)
                    pytest.fail("the forked child hangs")
                time.sleep(0.01)
            assert os.waitstatus_to_exitcode(status) == 0, report.read()

    return wait


def test_parent_and_forked_child_save_side_by_side(shared_db):
    LogEntry("before").save()  # the parent's connection waits in its pool
    Log.tail(1)

    def child():
        for i in range(20):
            LogEntry(f"child {i}").save()
        assert len(Log.get(max_records=100)) >= 21

    # Forked with no save under way (a fork while another thread is inside SQLite's own
    # code may leave the child waiting on SQLite's locks), then both write at once.
    wait = _fork(child)
    for i in range(20):
        LogEntry(f"parent {i}").save()
        Log.tail(5)
    wait()
    texts = shared_db.sql_to_df("SELECT text FROM log")["text"]
    expected = ["before"] + [f"{who} {i}" for who in ("child", "parent") for i in range(20)]
    assert sorted(texts) == sorted(expected)


def test_a_fork_start_pool_of_four_saves(shared_db):
    import multiprocessing

    LogEntry("before").save()
    Log.tail(1)
    entries = [LogEntry(f"worker {k}") for k in range(8)]
    with multiprocessing.get_context("fork").Pool(4) as pool:
        saved = pool.map_async(LogEntry.save, entries).get(timeout=120)
    assert [entry.created is not None for entry in saved] == [True] * 8
    texts = shared_db.sql_to_df("SELECT text FROM log")["text"]
    assert sorted(texts) == sorted(["before"] + [f"worker {k}" for k in range(8)])


@pytest.mark.parametrize("earlier_saves", [0, 1], ids=["first-save", "second-save"])
def test_a_thread_reading_a_record_inside_its_save_never_reaches_the_session(
    shared_db, earlier_saves
):
    from sqlalchemy import event

    entry = LogEntry("read while saved")
    for _ in range(earlier_saves):
        entry.save()
        entry.text = "changed"
    senders, seen = [], []
    event.listen(shared_db.engine, "before_cursor_execute",
                 lambda *_: senders.append(threading.get_ident()))

    def reader():
        seen.append((repr(entry), entry.text, entry.created, entry.updated))

    def read_between_write_and_commit(session, *_):
        # The row is written, the times it got not read back yet: another thread shows
        # the record meanwhile.
        thread = threading.Thread(target=reader, daemon=True)
        thread.start()
        thread.join(30)
        seen.append(thread.ident)

    event.listen(shared_db.session, "after_flush", read_between_write_and_commit, once=True)
    entry.save()
    reader_id = seen.pop()
    assert len(seen) == 1 and seen[0][1] == entry.text
    assert reader_id not in senders  # the reader loaded nothing
    assert entry.created is not None and entry.updated is not None


def test_threads_showing_records_that_another_thread_saves(shared_db):
    entries = [LogEntry(f"shown {i}") for i in range(60)]
    done = threading.Event()

    def work(k):
        if k == 0:
            try:
                for entry in entries:
                    entry.save()
            finally:
                done.set()
        else:
            while not done.is_set():
                for entry in entries:
                    repr(entry), entry.created, entry.updated

    assert _in_threads(work, count=3) == []
    assert all(entry.created is not None for entry in entries)
    assert shared_db.sql_to_df("SELECT COUNT(*) AS n FROM log")["n"][0] == 60


@pytest.mark.parametrize("held_for", ["shorter", "longer"])
def test_a_fork_waits_a_bounded_time_for_the_save_under_way(shared_db, monkeypatch, held_for):
    from sqlalchemy import event

    from nalvo_shared import _db

    monkeypatch.setattr(_db, "FORK_WAIT", 5.0 if held_for == "shorter" else 0.2)
    LogEntry("before").save()
    inside, release = threading.Event(), threading.Event()

    def hold(session, *_):
        inside.set()
        release.wait(60)

    event.listen(shared_db.session, "before_flush", hold, once=True)
    forked = threading.Event()
    # The threads stay until the child is done: a thread that ends frees its memory
    # outside the interpreter's lock, which a sanitizer's allocator does not survive in
    # a fork.
    saver = threading.Thread(target=lambda: (LogEntry("parent").save(), forked.wait(60)),
                             daemon=True)
    saver.start()
    assert inside.wait(60)  # the thread is inside its save, holding the store's lock
    # The save ends while the fork waits, or long after the fork's bound.
    releaser = threading.Thread(
        target=lambda: (forked.wait(0.5 if held_for == "shorter" else 30), release.set(),
                        forked.wait(60)),
        daemon=True,
    )
    releaser.start()

    def child():
        found = sorted(entry.text for entry in Log.get())
        # A fork that waited finds the save done; one that waited no longer than its
        # bound finds it not begun, and still saves with a lock of its own.
        assert found == (["before", "parent"] if held_for == "shorter" else ["before"])
        LogEntry("child").save()

    try:
        _fork(child)()
    finally:
        forked.set()
        release.set()
        releaser.join(60)
        saver.join(60)
    texts = shared_db.sql_to_df("SELECT text FROM log")["text"]
    assert sorted(texts) == ["before", "child", "parent"]


def test_forks_while_a_thread_saves_in_a_loop(shared_db):
    LogEntry("before").save()
    stop = threading.Event()
    saved = []

    def saver():
        while not stop.is_set():
            saved.append(LogEntry("parent").save())

    thread = threading.Thread(target=saver, daemon=True)
    thread.start()
    try:
        for k in range(10):
            while len(saved) < 3 * (k + 1):  # the thread is saving when the fork comes
                time.sleep(0.001)
            _fork(lambda: LogEntry(f"child {k}").save())(timeout=30)
    finally:
        stop.set()
        thread.join(60)
    texts = shared_db.sql_to_df("SELECT text FROM log WHERE text <> :parent",
                                params={"parent": "parent"})["text"]
    assert sorted(texts) == sorted(["before"] + [f"child {k}" for k in range(10)])


FORKING = """
import os, sys, threading
from sqlalchemy import event
from nalvo_shared import db
from nalvo_shared.types import LogEntry

LogEntry("before").save()


def fork():
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    os.waitpid(pid, 0)


def forks():
    for _ in range(200):
        fork()


if sys.argv[1] == "inside-a-save":  # each save forks, holding the store's lock
    event.listen(db.session, "before_flush", lambda *_: fork())
stop = threading.Event()


def saves():
    while not stop.is_set():
        LogEntry("saver").save()


sys.setswitchinterval(1e-6)  # the threads change hands as often as they can
saver = threading.Thread(target=saves)
forkers = [threading.Thread(target=forks) for _ in range(4)]
for thread in [saver] + forkers:
    thread.start()
for thread in forkers:
    thread.join()
stop.set()
saver.join()
sys.setswitchinterval(0.005)
LogEntry("after").save()
"""


@pytest.mark.parametrize("where", ["beside-a-save", "inside-a-save"])
def test_threads_forking_at_once_each_give_back_the_locks_they_took(
    db_url, tmp_path, package_root, make_db, where
):
    # Four threads fork 200 times each while a fifth saves (and, in the second case,
    # forks from inside each of its saves); a save after them all finds the store free.
    script = tmp_path / "forks.py"
    script.write_text(textwrap.dedent(FORKING))
    env = {k: v for k, v in os.environ.items() if not k.startswith("NALVO_")}
    env.update(NALVO_DB_ENGINE_URL=db_url, PYTHONPATH=package_root)
    try:
        done = subprocess.run([sys.executable, str(script), where], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("the forking process hangs")
    assert done.returncode == 0, done.stderr[-3000:]
    assert "Exception ignored" not in done.stderr, done.stderr[-3000:]
    texts = make_db(db_url).sql_to_df("SELECT text FROM log WHERE text <> :saver",
                                      params={"saver": "saver"})["text"]
    assert sorted(texts) == ["after", "before"]


def test_a_record_whose_id_changed_saves_as_the_same_row(shared_db):
    entry = LogEntry("a").save()
    old = entry.id
    entry.id = "RENAMED23"
    entry.save()
    entry.text = "b"
    entry.save()
    rows = shared_db.sql_to_df("SELECT id, text FROM log")
    assert rows.to_dict("records") == [{"id": "RENAMED23", "text": "b"}]
    assert LogEntry.get("RENAMED23") is entry and LogEntry.get(old) is None


@pytest.mark.parametrize("how", ["shared-session", "own-session", "sql"])
def test_get_gives_none_once_the_row_is_deleted(shared_db, how):
    entry = LogEntry("deleted").save()
    kept = LogEntry("kept").save()
    if how == "shared-session":
        shared_db.session.delete(entry)
        shared_db.session.commit()
    elif how == "own-session":
        session = shared_db.new_session()
        session.delete(session.get(LogEntry, entry.id))
        session.commit()
        session.close()
    else:
        with shared_db.engine.begin() as connection:
            connection.exec_driver_sql(f"DELETE FROM log WHERE id = '{entry.id}'")
    assert LogEntry.get(entry.id) is None and LogEntry.get(kept.id) is kept
    if how != "shared-session":
        return
    # Saved again, the record deleted through the shared session is stored anew.
    entry.text = "stored again"
    entry.save()
    assert LogEntry.get(entry.id) is entry
    assert sorted(shared_db.sql_to_df("SELECT text FROM log")["text"]) == ["kept", "stored again"]


@pytest.fixture
def other_db_url(db_url, request, tmp_path):
    """The URL of a second new, empty database of the same kind as ``db_url``."""
    if db_url.startswith("sqlite"):
        return f"sqlite+pysqlite:///{tmp_path / 'other.db'}"
    server = request.getfixturevalue("postgres_server")
    return server.url(request.getfixturevalue("new_postgres_database")())


@pytest.mark.parametrize("changed", [False, True], ids=["unchanged", "changed"])
@pytest.mark.parametrize(
    "gone",
    ["deleted-by-sql", "deleted-beside-a-pending-row", "deleted-beside-a-flushed-row",
     "another-store"],
)
def test_a_save_puts_back_the_row_that_the_store_lacks(shared_db, other_db_url, gone, changed):
    entry = LogEntry("saved", nalvo_id="GONE").save()
    kept = LogEntry("kept").save()
    if gone.startswith("deleted"):
        with shared_db.engine.begin() as connection:
            connection.exec_driver_sql("DELETE FROM log WHERE text = 'saved'")
        expected_texts = ["kept"]
    else:
        shared_db.set_db(other_db_url)
        expected_texts = []
    if gone.startswith("deleted-beside"):  # which the save commits with its own
        shared_db.session.add(LogEntry("pending"))
        expected_texts.append("pending")
    if gone == "deleted-beside-a-flushed-row":  # sent already, in a transaction still open
        assert shared_db.session.query(LogEntry).filter_by(text="pending").count() == 1
    if changed:
        entry.text = "changed"
    assert entry.save() is entry
    rows = shared_db.sql_to_df("SELECT id, text, nalvo_id, log_level FROM log ORDER BY text")
    expected_texts = sorted(expected_texts + [entry.text])
    assert rows["text"].tolist() == expected_texts
    row = rows[rows["id"] == entry.id].iloc[0]
    assert (row["text"], row["nalvo_id"], row["log_level"]) == (entry.text, "GONE", 20)
    assert LogEntry.get(entry.id) is entry and entry.created is not None
    # Its row there, the record saves as that row again.
    entry.text = "later"
    entry.save()
    texts = shared_db.sql_to_df("SELECT text FROM log WHERE id = :id", params={"id": entry.id})
    assert texts["text"].tolist() == ["later"]
    if gone == "deleted-by-sql":
        assert LogEntry.get(kept.id) is kept


_own = registry()


@_own.mapped
@attr.s
class Thing(NalvoType):
    """A caller's own persisted type, with pickled and JSON columns."""

    __table__ = Table(
        "thing",
        _own.metadata,
        *NalvoType.id_columns(),
        Column("tags", PickleType()),
        Column("table", PickleType()),
        Column("attrs", JSON()),
        *NalvoType.common_columns(),
    )

    tags: list = attr.ib(factory=list)
    table: pd.DataFrame = attr.ib(factory=lambda: pd.DataFrame({"x": [1, 2, 3]}))
    attrs: dict = attr.ib(factory=dict)


def _append_a_tag(thing):
    thing.tags.append("b")


def _replace_the_tags(thing):
    thing.tags = ["a", "b"]


def _set_a_cell(thing):
    thing.table.loc[0, "x"] = 5


def _add_an_item(thing):
    thing.attrs["b"] = 2


def _append_to_a_nested_list(thing):
    thing.attrs["n"].append(3)


@pytest.mark.parametrize(
    "column, change",
    [
        ("tags", _append_a_tag),
        ("tags", _replace_the_tags),
        ("table", _set_a_cell),
        ("attrs", _add_an_item),
        ("attrs", _append_to_a_nested_list),
    ],
    ids=lambda value: value.__name__.strip("_") if callable(value) else value,
)
@pytest.mark.parametrize("since", ["save", "get"])
def test_a_pickled_or_json_value_changed_in_place_is_written_by_the_next_save(
    shared_db, statements, since, column, change
):
    Thing.__table__.create(shared_db.engine)
    thing = Thing(tags=["a"], attrs={"a": 1, "n": [1, 2]}).save()
    if since == "get":
        id, saved = thing.id, weakref.ref(thing)
        del thing
        gc.collect()
        assert saved() is None  # held no more: the next get reads the row
        thing = Thing.get(id)

    def stored():
        table = Thing.__table__
        with shared_db.engine.connect() as connection:
            query = select(table.c[column]).where(table.c.id == thing.id)
            return connection.execute(query).scalar()

    def updates(save):
        del statements[:]
        save()
        return [statement for statement in statements if statement.split()[0] == "UPDATE"]

    assert updates(thing.save) == []  # nothing changed: nothing written
    change(thing)
    expected = copy.deepcopy(getattr(thing, column))
    assert len(updates(thing.save)) == 1
    found = stored()
    assert found.equals(expected) if column == "table" else found == expected
    assert updates(thing.save) == []  # written once


def test_saves_and_reads_send_only_the_statements_they_need(shared_db, statements):
    from sqlalchemy import event

    opened = []
    event.listen(shared_db.engine, "connect", lambda *_: opened.append(1))

    def sent(work):
        del statements[:]
        work()
        return [statement.split()[0] for statement in statements]

    entry = LogEntry("first")
    assert sent(entry.save) in (["INSERT", "SELECT"], ["INSERT"])
    entry.text = "second"
    assert sent(entry.save) in (["UPDATE", "SELECT"], ["UPDATE"])
    # Nothing changed: nothing to write, only a look that the row is still there.
    assert sent(entry.save) == ["SELECT"]
    ids = [LogEntry(f"not held {i}").save().id for i in range(300)]
    gc.collect()  # the records are held no more
    del opened[:]
    for id in ids:
        assert sent(lambda: LogEntry.get(id)) == ["SELECT"]
    assert sent(lambda: Log.tail(20)) == ["SELECT"]
    assert sent(lambda: Log.get(nalvo_id="nobody")) == ["SELECT"]
    assert len(opened) <= 1  # the store keeps its connection between uses


def _raise_once(error):
    """A listener that raises ``error`` the first time only."""
    raised = []

    def listener(*_):
        if not raised:
            raised.append(error)
            raise error

    return listener


@pytest.mark.parametrize("error", [KeyboardInterrupt, RuntimeError], ids=lambda e: e.__name__)
def test_an_error_inside_the_commit_leaves_the_shared_session_usable(shared_db, error):
    # The commit has reached the database when its listeners run: the session's own
    # transaction is committed and can no longer be rolled back.
    from sqlalchemy import event

    held = LogEntry("before").save()
    event.listen(shared_db.session, "after_commit", _raise_once(error()))
    with pytest.raises(error):
        LogEntry("interrupted").save()
    LogEntry("next").save()
    assert [entry.text for entry in Log.tail(5)][-1] == "next"
    orm.User(username="ana").save(shared_db.session)
    assert LogEntry.get(held.id) is held  # still the record that the caller holds
    assert sorted(shared_db.sql_to_df("SELECT text FROM log")["text"]) == [
        "before", "interrupted", "next"]
    assert shared_db.sql_to_df('SELECT username FROM "user"')["username"].tolist() == ["ana"]


def _interrupt_once(monkeypatch, module, name, record):
    """Replaces ``module.name`` by a function that raises KeyboardInterrupt when first
    called with ``record`` as its first argument (as Ctrl-C would at that moment)."""
    real = getattr(module, name)

    def interrupted(obj, *args):
        if obj is record:
            monkeypatch.setattr(module, name, real)
            raise KeyboardInterrupt
        return real(obj, *args)

    monkeypatch.setattr(module, name, interrupted)


@pytest.mark.parametrize("saved_before", [False, True], ids=["new", "saved-before"])
@pytest.mark.parametrize(
    "moment",
    ["before-taking-the-values", "inside-taking-the-values"],
)
def test_an_interrupt_after_the_commit_leaves_the_record_saved_with_its_key(
    shared_db, monkeypatch, moment, saved_before
):
    from nalvo_shared import _db

    entry = LogEntry("first")
    if saved_before:
        entry.save()
    entry.text = "interrupted"
    if moment == "before-taking-the-values":
        _interrupt_once(monkeypatch, _db, "_take_values", entry)
    else:  # its key cleared while it takes the values, set back once they are taken
        _interrupt_once(monkeypatch, _db, "set_committed_value", entry)
    with pytest.raises(KeyboardInterrupt):
        entry.save()
    assert shared_db.sql_to_df("SELECT text FROM log")["text"].tolist() == ["interrupted"]
    entry.text = "later"
    entry.save()
    rows = shared_db.sql_to_df("SELECT id, text FROM log")
    assert rows.to_dict("records") == [{"id": entry.id, "text": "later"}]
    assert LogEntry.get(entry.id) is entry


@pytest.mark.parametrize("there", ["saved-there", "read-there"])
def test_a_save_back_into_an_earlier_store_writes_the_record_whole(shared_db, tmp_path, there):
    # The earlier store keeps the row of the record's save there; the record changed
    # in another store since.
    first_url, other_url = shared_db.DB_URL, f"sqlite+pysqlite:///{tmp_path / 'other.db'}"
    entry = LogEntry("first", nalvo_id="A")
    entry.save()
    shared_db.set_db(other_url)
    entry.text, entry.nalvo_id = "second", "B"
    entry.save()
    if there == "read-there":
        id, held = entry.id, weakref.ref(entry)
        del entry
        gc.collect()
        assert held() is None  # held no more: the next get reads the row
        entry = LogEntry.get(id)
    shared_db.set_db(first_url)
    entry.save()
    rows = shared_db.sql_to_df("SELECT id, text, nalvo_id FROM log")
    assert rows.to_dict("records") == [{"id": entry.id, "text": "second", "nalvo_id": "B"}]
    assert LogEntry.get(entry.id) is entry and entry.text == "second"
