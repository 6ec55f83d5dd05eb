"""Databases for the store's tests: an SQLite file, and a PostgreSQL server started once per
test session on 127.0.0.1 in a temporary folder (stopped at the end), with a fresh database
per test.

Where no server can be started, the PostgreSQL cases are skipped, unless the environment
variable REQUIRE_POSTGRES_TESTS is "1" (CI sets it): then they fail.
"""
import gc
import glob
import os
import pwd
import secrets
import shlex
import shutil
import socket
import subprocess
import tempfile
from pathlib import Path
from typing import NamedTuple

import pytest

from nalvo_shared import Config, Database


class PostgresServer(NamedTuple):
    port: int
    password: str  # of the superuser "postgres", made for this session

    def url(self, database, user="postgres", password=None):
        password = self.password if password is None else password
        return f"postgresql://{user}:{password}@127.0.0.1:{self.port}/{database}"


def _server_binaries():
    """The folder holding initdb and pg_ctl: Debian's newest server, else the PATH's."""
    found = glob.glob("/usr/lib/postgresql/*/bin/pg_ctl")
    if found:
        newest = max(found, key=lambda path: int(Path(path).parent.parent.name))
        return Path(newest).parent
    pg_ctl, initdb = shutil.which("pg_ctl"), shutil.which("initdb")
    if pg_ctl and initdb:
        return Path(os.path.realpath(pg_ctl)).parent
    return None


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture(scope="session")
def postgres_server():
    required = os.environ.get("REQUIRE_POSTGRES_TESTS") == "1"

    def unavailable(reason):
        if required:
            pytest.fail("PostgreSQL server tests cannot run: " + reason, pytrace=False)
        pytest.skip("no PostgreSQL server: " + reason)

    try:
        import psycopg2  # noqa: F401
    except ImportError:
        unavailable("the psycopg2 driver is not installed")
    binaries = _server_binaries()
    if binaries is None:
        unavailable("initdb and pg_ctl not found")

    folder = Path(tempfile.mkdtemp(prefix="nalvo-pg-"))
    as_owner = []
    owner = None
    if os.geteuid() == 0:  # the server refuses to run as root
        try:
            owner = pwd.getpwnam("postgres")
        except KeyError:
            shutil.rmtree(folder)
            unavailable("running as root and there is no 'postgres' user to run the server")
        os.chown(folder, owner.pw_uid, owner.pw_gid)
        if shutil.which("runuser"):
            as_owner = ["runuser", "-u", "postgres", "--"]

    def run(*command):
        if os.geteuid() == 0 and not as_owner:
            command = ["su", "-s", "/bin/sh", "postgres", "-c", shlex.join(command)]
        else:
            command = as_owner + list(command)
        return subprocess.run(command, capture_output=True, text=True, timeout=120)

    password = secrets.token_hex(16)
    data, log = folder / "data", folder / "server.log"
    pwfile = folder / "pwfile"
    pwfile.write_text(password + "\n")
    if owner is not None:
        os.chown(pwfile, owner.pw_uid, owner.pw_gid)
    pg_ctl = str(binaries / "pg_ctl")
    started = None
    try:
        done = run(
            str(binaries / "initdb"), "-D", str(data), "-U", "postgres", "--pwfile", str(pwfile),
            "--auth-host=scram-sha-256", "--auth-local=trust", "-E", "UTF8", "--locale=C",
            "--no-sync",
        )
        if done.returncode != 0:
            unavailable("initdb failed: " + done.stderr.strip()[-2000:])
        for _ in range(3):  # another process may take the free port first
            port = _free_port()
            options = (
                f"-h 127.0.0.1 -p {port} -k {folder} "
                "-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
            )
            done = run(pg_ctl, "-D", str(data), "-l", str(log), "-o", options, "-w", "-t", "60",
                       "start")
            if done.returncode == 0:
                started = PostgresServer(port, password)
                break
        if started is None:
            text = log.read_text()[-2000:] if log.exists() else done.stderr
            unavailable("the server did not start: " + text)
        yield started
    finally:
        if started is not None:
            run(pg_ctl, "-D", str(data), "-m", "immediate", "-w", "stop")
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="session")
def postgres_admin(postgres_server):
    """A connection of the superuser to the database "postgres", in autocommit mode."""
    import psycopg2

    connection = psycopg2.connect(
        host="127.0.0.1", port=postgres_server.port, user="postgres",
        password=postgres_server.password, dbname="postgres",
    )
    connection.autocommit = True
    yield connection
    connection.close()


@pytest.fixture
def new_postgres_database(postgres_server, postgres_admin):
    """Makes empty databases (named as asked, or uniquely) and drops them after the test."""
    made = []

    def make(name=None):
        name = name or "t_" + secrets.token_hex(6)
        with postgres_admin.cursor() as cursor:
            cursor.execute(f'CREATE DATABASE "{name}"')
        made.append(name)
        return name

    yield make
    with postgres_admin.cursor() as cursor:
        for name in made:
            cursor.execute(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')


@pytest.fixture
def postgres_url(postgres_server, new_postgres_database):
    """The URL of a new, empty PostgreSQL database."""
    return postgres_server.url(new_postgres_database())


@pytest.fixture(params=["sqlite", "postgresql"])
def db_url(request, tmp_path):
    """The URL of a new, empty database of each kind."""
    if request.param == "sqlite":
        return f"sqlite+pysqlite:///{tmp_path / 'store.db'}"
    return request.getfixturevalue("postgres_url")


@pytest.fixture
def make_db():
    """Makes managers (``Database``) on a URL with the given settings; their engines are
    disposed of after the test."""
    made = []

    def make(url, **settings):
        database = Database(config=Config(DB_ENGINE_URL=url, **settings), version="3.7.0")
        made.append(database)
        return database

    yield make
    gc.collect()  # sessions the test let go of give their connections back
    for database in made:
        if database._SESSION is not None:
            database._SESSION.close()
        if database._ENGINE is not None:
            database._ENGINE.dispose()


@pytest.fixture(scope="session")
def documented():
    """The tables as documented (schema_tables.py beside this file)."""
    import importlib.util

    found = importlib.util.spec_from_file_location(
        "store_schema_tables", Path(__file__).with_name("schema_tables.py")
    )
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module
