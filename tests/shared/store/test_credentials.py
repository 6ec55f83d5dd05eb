import logging
import secrets
import traceback

import pytest
from sqlalchemy.engine import make_url
from sqlalchemy.exc import ArgumentError, OperationalError

from nalvo_shared import Config, Database, orm

BUILDERS = [
    ("conn_url_posgresql", "postgresql://"),
    ("conn_url_mysql", "mysql://"),
    ("conn_url_oracle", "oracle://"),
    ("conn_url_mssql", "mssql+pymssql://"),
]


@pytest.mark.parametrize("method, scheme", BUILDERS)
def test_url_builders_join_plain_parts_unchanged(method, scheme):
    build = getattr(Database, method)
    assert build("analyst", "Pass_word-1.x~", "db.example.com:5432", "models") == (
        scheme + "analyst:Pass_word-1.x~@db.example.com:5432/models"
    )
    assert build("u", 1234, "10.0.0.7", 7) == scheme + "u:1234@10.0.0.7/7"


@pytest.mark.parametrize("method, scheme", BUILDERS)
@pytest.mark.parametrize(
    "user, password",
    [("analyst", "p@ss:w/rd"), ("corp\\ana@dept", "100% #?&=+ é"), ("a:b", "@@//::")],
)
def test_url_builders_keep_any_user_and_password_apart_from_the_host(
    method, scheme, user, password
):
    url = make_url(getattr(Database, method)(user, password, "db.example.com:5432", "models"))
    assert (url.username, url.password, url.host, url.port, url.database) == (
        user, password, "db.example.com", 5432, "models"
    )


def test_repr_masks_the_password():
    database = Database(config=Config(DB_ENGINE_URL="postgresql://u:hunter2@h/db"), version="3.7.0")
    assert repr(database) == "Database(DB_URL='postgresql://u:***@h/db', version='3.7.0')"
    assert str(database) == repr(database)
    assert database.DB_URL == "postgresql://u:hunter2@h/db"


def _everything_said(error):
    return "".join(traceback.format_exception(type(error), error, error.__traceback__))


SECRET = "Hunter2-" + secrets.token_hex(4)


@pytest.mark.parametrize(
    "url, error, message",
    [
        ("postgresql//analyst:" + SECRET + "@db.example.com/models", ArgumentError,
         "Could not parse SQLAlchemy URL from string '***@db.example.com/models'"),
        ("postgresql://analyst:" + SECRET + "@db.example.com:port/models", ValueError,
         "invalid literal for int() with base 10: 'port'"),
    ],
)
def test_an_unreadable_url_is_reported_without_its_password(make_db, url, error, message):
    database = make_db(url)
    with pytest.raises(error) as raised:
        database.engine
    assert str(raised.value) == message
    assert SECRET not in _everything_said(raised.value)
    assert SECRET not in repr(database)


def test_a_server_login_with_url_characters_in_the_password(
    postgres_server, postgres_admin, new_postgres_database, make_db, caplog, capsys
):
    from psycopg2 import sql

    role = "analyst_" + secrets.token_hex(4)
    password = "p@ss:w/rd%?#" + secrets.token_hex(4)
    database_name = new_postgres_database()
    with postgres_admin.cursor() as cursor:
        cursor.execute(sql.SQL("CREATE ROLE {} LOGIN PASSWORD {}").format(
            sql.Identifier(role), sql.Literal(password)))
        cursor.execute(sql.SQL("ALTER DATABASE {} OWNER TO {}").format(
            sql.Identifier(database_name), sql.Identifier(role)))
    url = Database.conn_url_posgresql(role, password, f"127.0.0.1:{postgres_server.port}",
                                      database_name)
    written = url.split("@")[0].split(":")[-1]  # the password as the URL holds it

    caplog.set_level(logging.DEBUG)
    database = make_db(url, DB_ECHO=True)
    orm.User(username="analyst").save(database.session)
    assert database.sql_to_df("SELECT current_user AS who")["who"].tolist() == [role]
    shown = [repr(database), str(database), repr(database.engine), capsys.readouterr().out]
    shown += [record.getMessage() for record in caplog.records]
    assert any("INSERT INTO" in text for text in shown)  # the echo was captured
    assert [text for text in shown if password in text or written in text] == []

    wrong = "Wrong-" + secrets.token_hex(6)
    refused = make_db(Database.conn_url_posgresql(
        role, wrong, f"127.0.0.1:{postgres_server.port}", database_name))
    with pytest.raises(OperationalError) as raised:
        refused.engine
    assert "password authentication failed" in str(raised.value)
    assert wrong not in _everything_said(raised.value)
