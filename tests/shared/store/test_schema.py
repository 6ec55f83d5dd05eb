import re
import warnings

import pytest
from sqlalchemy import create_mock_engine, inspect
from sqlalchemy.dialects import oracle
from sqlalchemy.types import JSON, Boolean, DateTime, Float, Integer, LargeBinary, String

from nalvo_shared import orm


def _kind(type_):
    """The documented kind of a column type read back from a database."""
    if isinstance(type_, JSON):
        return "J"
    if isinstance(type_, LargeBinary):
        return "P"
    if isinstance(type_, String):
        return "T" if type_.length is None else f"S{type_.length}"
    if isinstance(type_, Boolean):
        return "B"
    if isinstance(type_, Integer):
        return "I"
    if isinstance(type_, Float):
        return "F"
    if isinstance(type_, DateTime):
        return "DT with time zone" if type_.timezone else "DT"
    return repr(type_)


def _read_back(engine):
    inspector = inspect(engine)
    tables = sorted(inspector.get_table_names())
    columns = {t: inspector.get_columns(t) for t in tables}
    return {
        "tables": tables,
        "columns": {t: [(c["name"], _kind(c["type"])) for c in cols] for t, cols in columns.items()},
        "not_null": {(t, c["name"]) for t, cols in columns.items() for c in cols if not c["nullable"]},
        "defaults": {(t, c["name"]) for t, cols in columns.items() for c in cols if c["default"]},
        "primary_keys": {t: inspector.get_pk_constraint(t)["constrained_columns"] for t in tables},
        "foreign_keys": {
            (t, fk["constrained_columns"][0]): (fk["referred_table"], fk["referred_columns"], fk["name"])
            for t in tables
            for fk in inspector.get_foreign_keys(t)
        },
    }


def _expected_foreign_keys(documented):
    return {
        key: (table, ["id"], documented.CYCLE_KEYS.get(key, "any name"))
        for key, table in documented.FOREIGN_KEYS.items()
    }


def _names_of_other_keys_as_any(foreign_keys, documented):
    # Only the four keys of the model/job cycles have names of their own.
    return {
        key: value if key in documented.CYCLE_KEYS else value[:2] + ("any name",)
        for key, value in foreign_keys.items()
    }


def test_metadata_holds_the_sixteen_tables_and_nothing_else(documented):
    assert sorted(orm.metadata.tables) == sorted(documented.COLUMNS)


def test_schema_reads_back_as_documented(db_url, make_db, documented):
    found = _read_back(make_db(db_url).engine)
    assert found["tables"] == sorted(documented.COLUMNS)
    assert found["columns"] == {t: documented.COLUMNS[t] for t in found["tables"]}
    assert found["not_null"] == documented.NOT_NULL
    assert found["defaults"] == set()
    assert found["primary_keys"] == documented.PRIMARY_KEYS
    assert _names_of_other_keys_as_any(found["foreign_keys"], documented) == (
        _expected_foreign_keys(documented)
    )


def test_rebuilding_drops_and_recreates_every_table_without_warnings(db_url, make_db, documented):
    if db_url.startswith("postgresql"):
        db_url += "?options=-c%20lock_timeout%3D10s"  # a drop that waits on a lock fails
    database = make_db(db_url)
    orm.User(username="kept until the rebuild").save(database.session)
    database.session.query(orm.User).all()  # leaves a read transaction open in the session
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        database.build_schema(True)
        database.build_schema(True)
    assert database.sql_to_df('SELECT COUNT(*) AS n FROM "user"')["n"].tolist() == [0]
    found = _read_back(database.engine)
    assert found["columns"] == documented.COLUMNS
    assert _names_of_other_keys_as_any(found["foreign_keys"], documented) == (
        _expected_foreign_keys(documented)
    )


def test_rebuild_setting_drops_every_table_each_time_an_engine_is_made(db_url, make_db):
    orm.User(username="first process").save(make_db(db_url).session)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        rebuilt = make_db(db_url, DB_ALWAYS_REBUILD=True)
        assert rebuilt.sql_to_df('SELECT * FROM "user"').empty


def _ddl(dialect_name):
    statements = []
    engine = create_mock_engine(
        dialect_name + "://",
        lambda sql, *args, **kwargs: statements.append(str(sql.compile(dialect=engine.dialect))),
    )
    orm.metadata.create_all(engine, checkfirst=False)
    orm.metadata.drop_all(engine, checkfirst=False)
    return statements


@pytest.mark.parametrize(
    "dialect_name, fragments",
    [
        ("mysql", ["\tcontent_type LONGTEXT", "\tdata LONGBLOB", "\tcolumn_names JSON",
                   "\t`group` VARCHAR(25)", "\tstate LONGTEXT", "DROP TABLE user"]),
        ("oracle", ["\tcontent_type CLOB", "\tdata BLOB", "\tcolumn_names CLOB",
                    '\t"group" VARCHAR2(25 CHAR)', '\t"__user__" VARCHAR2(50 CHAR)',
                    'DROP TABLE "user"']),
        ("mssql", ["\tcontent_type VARCHAR(max)", "\tcolumn_names NVARCHAR(max)",
                   "\t[group] VARCHAR(25)", "DROP TABLE [user]"]),
    ],
)
def test_other_databases_get_the_schema_ddl(dialect_name, fragments, documented):
    statements = _ddl(dialect_name)
    creates = [s for s in statements if s.strip().startswith("CREATE TABLE")]
    adds = [s for s in statements if "ADD CONSTRAINT" in s]
    drops = [s for s in statements if s.strip().startswith("DROP TABLE")]
    assert len(creates) == 16 and len(drops) == 16
    # The cycle keys are added once all tables exist and removed before any is dropped.
    assert sorted(re.search(r"CONSTRAINT (\w+)", s).group(1) for s in adds) == sorted(
        documented.CYCLE_KEYS.values()
    )
    removals = [i for i, s in enumerate(statements) if "DROP" in s and "fk_" in s]
    assert len(removals) == 4
    assert max(removals) < statements.index(drops[0])
    text = "\n".join(statements)
    # Every text type with a declared size has one (MySQL and Oracle refuse a bare VARCHAR).
    assert re.findall(r"\bN?VARCHAR2?(?![\w(])", text) == []
    for fragment in fragments:
        assert fragment in text


def test_json_columns_on_oracle_are_json_text():
    dialect = oracle.dialect()
    impl = orm.Model.__table__.c.protected_groups.type.dialect_impl(dialect)
    value = ["Black", {"category": "Race/Ethnicity"}, 1.5, None]
    stored = impl.bind_processor(dialect)(value)
    assert stored == '["Black", {"category": "Race/Ethnicity"}, 1.5, null]'
    assert impl.result_processor(dialect, None)(stored) == value
    assert impl.bind_processor(dialect)(None) is None


def test_sqlite_built_after_ddl_for_a_server_keeps_the_cycle_keys(tmp_path, make_db, documented):
    _ddl("mysql")  # adds and drops the cycle keys by ALTER TABLE
    found = _read_back(make_db(f"sqlite+pysqlite:///{tmp_path / 'after.db'}").engine)
    assert {key: found["foreign_keys"][key][2] for key in documented.CYCLE_KEYS} == (
        documented.CYCLE_KEYS
    )
