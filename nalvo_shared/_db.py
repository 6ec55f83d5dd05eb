from typing import Optional

import pandas as pd  # noqa: F401  (query results come back as DataFrames)
from sqlalchemy import create_engine
from sqlalchemy.engine import Engine
from sqlalchemy.orm import Session, registry

from nalvo_shared._config import Config, mask_url


class Database:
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
        # Nothing is connected or created here: the engine and the schema wait for first use.
        self.config = config
        self.mapper_registry = registry()
        self.version = version
        self._determine_default_db()

    def __repr__(self) -> str:
        # The URL may carry a password: show it masked.
        return f"Database(DB_URL={mask_url(self.DB_URL)!r}, version={self.version!r})"

    def _determine_default_db(self) -> None:
        url = self.config.DB_ENGINE_URL
        if isinstance(url, str) and url:
            self.DB_URL = url
        else:
            self.DB_URL = "sqlite+pysqlite:///nalvo-" + self.version + ".db"

    @property
    def engine(self) -> Engine:
        if not self.DB_URL:
            raise Exception("`DB_URL` not set. It must be set via `set_db()`.")
        if self._ENGINE is None:
            connect_args = {"check_same_thread": False} if "sqlite" in self.DB_URL else {}
            self._ENGINE = create_engine(
                self.DB_URL, echo=self.config.DB_ECHO, connect_args=connect_args
            )
            self.build_schema(self.config.DB_ALWAYS_REBUILD)
        return self._ENGINE

    def build_schema(self, drop_all_existing: bool = False) -> None:
        from nalvo_shared import orm

        if drop_all_existing == True:  # noqa: E712  (equality with True, not truth)
            orm.metadata.drop_all(self.engine)
        orm.metadata.create_all(bind=self.engine)
