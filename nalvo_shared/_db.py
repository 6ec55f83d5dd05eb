from typing import Optional
from urllib.parse import quote

import pandas as pd
from sqlalchemy import create_engine, text
from sqlalchemy.engine import Engine, make_url
from sqlalchemy.exc import ArgumentError
from sqlalchemy.orm import Session, registry

from nalvo_shared._config import Config, mask_url


def _url_part(value) -> str:
    # User names and passwords may hold any character: percent-escape everything that a
    # URL gives a meaning to (":", "@", "/", "%", ...). Letters, digits and "_.-~" stay.
    return quote(str(value), safe="")


def _conn_url(scheme: str, user, pw, network_path, database) -> str:
    return f"{scheme}{_url_part(user)}:{_url_part(pw)}@{network_path}/{database}"


def _shown_url(url):
    """``url`` for display and messages, with its password masked. A URL that the toolkit
    cannot read, with no password in the usual place, shows nothing before its host."""
    shown = mask_url(url)
    if shown != url or not isinstance(url, str) or "@" not in url:
        return shown
    try:
        parsed = make_url(url)
    except (ArgumentError, ValueError):
        return "***@" + url.rsplit("@", 1)[1]
    return shown if parsed.password is None else parsed.render_as_string(hide_password=True)


def _is_sqlite(url: str) -> bool:
    # Judged by the URL's scheme, not by a substring: a server database whose name or
    # password happens to hold "sqlite" is no SQLite file.
    try:
        return make_url(url).get_backend_name() == "sqlite"
    except (ArgumentError, ValueError):  # not a URL: the engine creation will say so
        return False


class Database:
    """The store's connection manager: the URL, a lazily made engine with the whole schema,
    one shared session and new sessions on request.

    Nothing is connected or created at construction; the first use of ``engine`` creates
    the engine and builds the schema of ``nalvo_shared.orm``.
    """

    FN_LEN = 2000
    ENUM_LEN = 50
    LIST_LEN = 255
    STR_LEN = 50
    MED_STR_LEN = 255
    LONG_STR_LEN = 2000
    ID_LEN = 25
    CONN_URL_SQLITE_IN_MEM = "sqlite+pysqlite:///:memory:"

    DB_URL: Optional[str] = None
    _ENGINE: Optional[Engine] = None
    _SESSION: Optional[Session] = None

    def __init__(self, config: Config, version: str) -> None:
        self.config = config
        self.mapper_registry = registry()
        self.version = version
        self._determine_default_db()

    def __repr__(self) -> str:
        # The URL may carry a password: show it masked.
        return f"Database(DB_URL={_shown_url(self.DB_URL)!r}, version={self.version!r})"

    def _determine_default_db(self) -> None:
        url = self.config.DB_ENGINE_URL
        if isinstance(url, str) and url:
            self.DB_URL = url
        else:
            self.DB_URL = "sqlite+pysqlite:///nalvo-" + self.version + ".db"

    def set_db(self, db_url: str) -> None:
        """Switch to the database at ``db_url``: a new engine with the schema built on it.

        The shared session follows: it lets go of the earlier database (anything not
        committed in it is rolled back) and is bound to the new one.
        """
        self._ENGINE = None
        self.DB_URL = db_url
        if self._SESSION is not None:
            self._SESSION.close()
            self._SESSION.bind = None  # bound again below, or on its next use
        engine = self.engine
        if not isinstance(engine, Engine):
            raise Exception("Failed to initialize database engine")
        if self._SESSION is not None:
            self._SESSION.bind = engine

    @property
    def engine(self) -> Engine:
        if not self.DB_URL:
            raise Exception("`DB_URL` not set. It must be set via `set_db()`.")
        if self._ENGINE is None:
            engine = self._create_engine()
            # Stored before the build, which takes this property; dropped again when the
            # build fails, so the next use tries again instead of finding no tables.
            self._ENGINE = engine
            try:
                self.build_schema(self.config.DB_ALWAYS_REBUILD)
            except BaseException:
                self._ENGINE = None
                engine.dispose()
                raise
        return self._ENGINE

    def _create_engine(self) -> Engine:
        connect_args = {"check_same_thread": False} if _is_sqlite(self.DB_URL) else {}
        failure = None
        try:
            return create_engine(self.DB_URL, echo=self.config.DB_ECHO, connect_args=connect_args)
        except ArgumentError as error:
            # The toolkit quotes a URL it cannot read whole, password and all.
            failure = ArgumentError(str(error).replace(self.DB_URL, _shown_url(self.DB_URL)))
        raise failure  # outside the handler: the unmasked error is not chained to it

    @property
    def session(self) -> Session:
        """The session shared by the whole process, bound to the current database."""
        if self._SESSION is None:
            self._SESSION = Session(bind=self.engine, expire_on_commit=False)
        elif self._SESSION.bind is None:
            self._SESSION.bind = self.engine
        return self._SESSION

    def new_session(self) -> Session:
        """A new session on the current database; it belongs to the caller."""
        return Session(bind=self.engine, expire_on_commit=False)

    @staticmethod
    def conn_url_posgresql(user: str, pw: str, network_path: str, database: str) -> str:
        return _conn_url("postgresql://", user, pw, network_path, database)

    @staticmethod
    def conn_url_mysql(user: str, pw: str, network_path: str, database: str) -> str:
        return _conn_url("mysql://", user, pw, network_path, database)

    @staticmethod
    def conn_url_oracle(user: str, pw: str, network_path: str, database: str) -> str:
        return _conn_url("oracle://", user, pw, network_path, database)

    @staticmethod
    def conn_url_mssql(user: str, pw: str, network_path: str, database: str) -> str:
        return _conn_url("mssql+pymssql://", user, pw, network_path, database)

    def build_schema(self, drop_all_existing: bool = False) -> None:
        """Create every table of the schema that does not exist yet; drop them all first
        when ``drop_all_existing`` equals True."""
        from nalvo_shared import orm

        if drop_all_existing == True:  # noqa: E712  (equality with True, not truth)
            if self._SESSION is not None:
                # End the shared session's transaction first: a server keeps the tables
                # that it read locked against the drop until it ends. Its rows are going.
                self._SESSION.close()
            orm.metadata.drop_all(self.engine)
        orm.metadata.create_all(bind=self.engine)

    def optimize(self) -> None:
        """Compact an SQLite database (VACUUM); other databases are left alone."""
        if self.DB_URL and _is_sqlite(self.DB_URL):
            with self.engine.begin() as connection:
                connection.exec_driver_sql("VACUUM")

    def sql_to_df(self, sql: str, params=None) -> pd.DataFrame:
        """The result of the SQL text ``sql`` as a DataFrame.

        The text runs as written: never build it from outside input. Pass such values in
        ``params`` instead, named ``:name`` in the text, and they are sent as bound
        parameters.
        """
        bind = self.session.bind
        if params is None:
            return pd.read_sql(sql, bind)
        return pd.read_sql(text(sql), bind, params=params)
