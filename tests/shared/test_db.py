import sys
import types

import pytest
from sqlalchemy import Column, Integer, MetaData, Table, insert, select
from sqlalchemy.engine import Engine
from sqlalchemy.orm import registry

import nalvo_shared
from nalvo_shared import Config, Database


@pytest.fixture
def schema(monkeypatch):
    """A one-table stand-in for the schema module, so the lazy engine can be exercised."""
    metadata = MetaData()
    table = Table("probe", metadata, Column("id", Integer, primary_key=True))
    module = types.ModuleType("nalvo_shared.orm")
    module.metadata = metadata
    module.probe = table
    monkeypatch.setitem(sys.modules, "nalvo_shared.orm", module)
    monkeypatch.setattr(nalvo_shared, "orm", module, raising=False)
    return table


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


def test_url_is_read_at_construction_only():
    config = Config()
    database = Database(config=config, version="9.9.9")
    config.DB_ENGINE_URL = "sqlite:///later.db"
    assert database.DB_URL == "sqlite+pysqlite:///nalvo-9.9.9.db"


def test_repr_masks_the_password():
    database = Database(config=Config(DB_ENGINE_URL="postgresql://u:hunter2@h/db"), version="3.7.0")
    assert repr(database) == "Database(DB_URL='postgresql://u:***@h/db', version='3.7.0')"
    assert database.DB_URL == "postgresql://u:hunter2@h/db"


def test_engine_is_made_on_first_use_with_the_schema(tmp_path, monkeypatch, schema):
    monkeypatch.chdir(tmp_path)
    config = Config()
    database = Database(config=config, version="0.0.1")
    config.DB_ECHO = True  # read when the engine is made, not before
    engine = database.engine
    assert isinstance(engine, Engine)
    assert database.engine is engine
    assert engine.echo is True
    assert (tmp_path / "nalvo-0.0.1.db").exists()
    with engine.connect() as connection:
        assert connection.execute(select(schema)).fetchall() == []


@pytest.mark.parametrize("rebuild, rows_left", [(False, 1), ("yes", 1), (True, 0)])
def test_rebuild_setting_drops_tables_only_when_it_equals_true(
    tmp_path, monkeypatch, schema, rebuild, rows_left
):
    monkeypatch.chdir(tmp_path)
    first = Database(config=Config(), version="0.0.2")
    with first.engine.begin() as connection:
        connection.execute(insert(schema).values(id=1))
    config = Config()
    config.DB_ALWAYS_REBUILD = rebuild
    second = Database(config=config, version="0.0.2")
    with second.engine.connect() as connection:
        assert len(connection.execute(select(schema)).fetchall()) == rows_left


def test_sqlite_connections_may_cross_threads(tmp_path, monkeypatch, schema):
    import threading

    monkeypatch.chdir(tmp_path)
    engine = Database(config=Config(), version="0.0.3").engine
    connection = engine.connect()
    errors = []

    def use():
        try:
            connection.execute(select(schema)).fetchall()
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    thread = threading.Thread(target=use)
    thread.start()
    thread.join()
    connection.close()
    assert errors == []


def test_empty_url_is_refused_when_the_engine_is_needed():
    database = Database(config=Config(), version="3.7.0")
    database.DB_URL = ""
    with pytest.raises(Exception) as raised:
        database.engine
    assert type(raised.value) is Exception
    assert str(raised.value) == "`DB_URL` not set. It must be set via `set_db()`."
