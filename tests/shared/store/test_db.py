import threading

import pandas as pd
import pytest
from sqlalchemy import inspect
from sqlalchemy.engine import Engine
from sqlalchemy.exc import OperationalError
from sqlalchemy.orm import Session, registry

from nalvo_shared import Config, Database, orm

NOT_SET = "`DB_URL` not set. It must be set via `set_db()`."


def _tables(engine):
    return len(inspect(engine).get_table_names())


def _users(database):
    return database.sql_to_df('SELECT COUNT(*) AS n FROM "user"')["n"].tolist()[0]


@pytest.mark.parametrize(
    "configured, url",
    [
        (None, "sqlite+pysqlite:///nalvo-3.7.0.db"),
        ("", "sqlite+pysqlite:///nalvo-3.7.0.db"),
        ("postgresql://u:p@h/db", "postgresql://u:p@h/db"),
    ],
)
def test_constructor_chooses_the_url_and_touches_nothing(tmp_path, monkeypatch, configured, url):
    monkeypatch.chdir(tmp_path)
    config = Config(DB_ENGINE_URL=configured)
    database = Database(config=config, version="3.7.0")
    assert database.config is config
    assert database.version == "3.7.0"
    assert isinstance(database.mapper_registry, registry)
    assert database.DB_URL == url
    assert database._ENGINE is None and database._SESSION is None
    assert list(tmp_path.iterdir()) == []


def test_constants():
    assert (Database.FN_LEN, Database.ENUM_LEN, Database.LIST_LEN, Database.STR_LEN,
            Database.MED_STR_LEN, Database.LONG_STR_LEN, Database.ID_LEN) == (
        2000, 50, 255, 50, 255, 2000, 25)
    assert Database.CONN_URL_SQLITE_IN_MEM == "sqlite+pysqlite:///:memory:"


def test_url_is_read_at_construction_only():
    config = Config()
    database = Database(config=config, version="9.9.9")
    config.DB_ENGINE_URL = "sqlite:///later.db"
    assert database.DB_URL == "sqlite+pysqlite:///nalvo-9.9.9.db"


def test_default_file_is_made_on_first_use_with_the_schema(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    config = Config()
    database = Database(config=config, version="3.7.0")
    config.DB_ECHO = True  # read when the engine is made, not before
    engine = database.engine
    assert isinstance(engine, Engine) and database.engine is engine
    assert engine.echo is True
    assert [p.name for p in tmp_path.iterdir()] == ["nalvo-3.7.0.db"]
    assert _tables(engine) == 16
    engine.dispose()


@pytest.mark.parametrize("rebuild, users_left", [(False, 1), ("yes", 1), (True, 0), (1, 0)])
def test_rebuild_setting_drops_tables_only_when_it_equals_true(tmp_path, make_db, rebuild,
                                                                users_left):
    url = f"sqlite+pysqlite:///{tmp_path / 'store.db'}"
    orm.User(username="earlier process").save(make_db(url).session)
    later = make_db(url)
    later.config.DB_ALWAYS_REBUILD = rebuild  # unvalidated, as a settings file may leave it
    assert _users(later) == users_left


@pytest.mark.parametrize("argument, users_left", [((True,), 0), (("yes",), 1), ((), 1)])
def test_build_schema_drops_only_on_true_and_always_creates_missing_tables(
    db_url, make_db, argument, users_left
):
    database = make_db(db_url)
    orm.User(username="kept").save(database.session)
    with database.engine.begin() as connection:
        connection.exec_driver_sql("DROP TABLE blob")
    database.build_schema(*argument)
    assert _users(database) == users_left
    assert _tables(database.engine) == 16


def test_sessions(tmp_path, make_db):
    database = make_db(f"sqlite+pysqlite:///{tmp_path / 'store.db'}")
    shared = database.session
    assert database.session is shared
    first, second = database.new_session(), database.new_session()
    assert len({id(shared), id(first), id(second)}) == 3
    for session in (shared, first, second):
        assert isinstance(session, Session)
        assert session.bind is database.engine
        assert session.expire_on_commit is False
    first.close()
    second.close()


def test_set_db_with_the_in_memory_url_builds_the_schema_at_once(make_db):
    database = make_db(None)
    database.set_db(Database.CONN_URL_SQLITE_IN_MEM)
    assert database.DB_URL == "sqlite+pysqlite:///:memory:"
    assert _tables(database._ENGINE) == 16


def test_set_db_moves_the_shared_session_and_queries_to_the_new_database(
    tmp_path, db_url, make_db
):
    database = make_db(f"sqlite+pysqlite:///{tmp_path / 'earlier.db'}")
    shared = database.session
    orm.User(username="in the earlier database").save(shared)
    earlier_engine = database.engine
    database.set_db(db_url)
    assert database.session is shared and shared.bind is database.engine
    assert _users(database) == 0
    orm.User(username="in the new database").save(database.session)
    assert database.new_session().query(orm.User.username).all() == [("in the new database",)]
    with earlier_engine.connect() as connection:
        assert connection.exec_driver_sql('SELECT username FROM "user"').fetchall() == [
            ("in the earlier database",)
        ]


def test_empty_url_is_refused_when_the_engine_is_needed(tmp_path, make_db):
    database = make_db(None)
    with pytest.raises(Exception) as raised:
        database.set_db("")
    assert type(raised.value) is Exception and str(raised.value) == NOT_SET
    assert database.DB_URL == "" and database._ENGINE is None
    for use in (lambda: database.engine, database.new_session, database.build_schema,
                lambda: database.session, lambda: database.sql_to_df("SELECT 1")):
        with pytest.raises(Exception, match="^`DB_URL` not set"):
            use()
    database.optimize()  # nothing to compact: no error, no engine
    assert database._ENGINE is None
    database.set_db(f"sqlite+pysqlite:///{tmp_path / 'later.db'}")
    assert _tables(database.engine) == 16


def test_a_failed_first_schema_build_is_tried_again(tmp_path, make_db):
    folder = tmp_path / "not yet"
    database = make_db(f"sqlite+pysqlite:///{folder / 'store.db'}")
    with pytest.raises(OperationalError):
        database.engine
    assert database._ENGINE is None
    folder.mkdir()
    assert _tables(database.engine) == 16


def test_a_failed_build_on_a_server_is_tried_again(postgres_server, new_postgres_database,
                                                   make_db):
    database = make_db(None)
    with pytest.raises(OperationalError):
        database.set_db(postgres_server.url("store_made_later"))
    new_postgres_database("store_made_later")
    assert _tables(database.engine) == 16


def test_sqlite_connections_may_cross_threads(tmp_path, make_db):
    engine = make_db(f"sqlite+pysqlite:///{tmp_path / 'store.db'}").engine
    connection = engine.connect()
    errors = []

    def use():
        try:
            connection.exec_driver_sql("SELECT COUNT(*) FROM log").fetchall()
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    thread = threading.Thread(target=use)
    thread.start()
    thread.join()
    connection.close()
    assert errors == []


def test_a_server_database_named_like_sqlite_is_a_server_database(
    postgres_server, new_postgres_database, make_db
):
    database = make_db(postgres_server.url(new_postgres_database("mysqlite_archive")))
    assert _tables(database.engine) == 16
    database.optimize()  # no VACUUM sent to the server
    assert _users(database) == 0


def test_optimize_compacts_an_sqlite_file(tmp_path, make_db):
    path = tmp_path / "store.db"
    database = make_db(f"sqlite+pysqlite:///{path}")
    blob = orm.Blob(data=b"\x01" * 2_000_000)
    blob.save(database.session)
    database.session.delete(blob)
    database.session.commit()
    before = path.stat().st_size
    database.optimize()
    assert path.stat().st_size < before - 1_000_000


def test_optimize_leaves_a_server_alone():
    database = Database(config=Config(DB_ENGINE_URL="postgresql://u:p@unreachable/db"),
                        version="3.7.0")
    database.optimize()
    assert database._ENGINE is None


def test_sql_to_df(db_url, make_db):
    database = make_db(db_url)
    for name, level in [("a", 10), ("b", 20), ("c", 30)]:
        orm.Log(text=name, log_level=level, group="g").save(database.session)
    frame = database.sql_to_df('SELECT text, log_level, "group" FROM log ORDER BY log_level')
    expected = pd.DataFrame({"text": ["a", "b", "c"], "log_level": [10, 20, 30],
                             "group": ["g"] * 3})
    pd.testing.assert_frame_equal(frame, expected)
    hostile = "x' OR '1'='1"
    selected = database.sql_to_df("SELECT text FROM log WHERE text = :text OR log_level = :level",
                                  params={"text": hostile, "level": 20})
    assert selected["text"].tolist() == ["b"]
