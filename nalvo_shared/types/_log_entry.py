"""This module contains a dataclass for log entries."""
from datetime import datetime
from typing import Optional

import attr
from sqlalchemy import Column, DateTime, Integer, String, Table, func
from sqlalchemy.sql.sqltypes import Boolean

from nalvo_shared import db

from ._log_level import LogLevel
from ._nalvo_type import NalvoType


@db.mapper_registry.mapped
@attr.s
class LogEntry(NalvoType):
    """Log entry."""

    MIME_MARKDOWN = "text/markdown"

    # Rows land in the schema's "log" table, which the schema build creates; this
    # description names the same table and columns and adds the bookkeeping defaults.
    __table__ = Table(
        "log",
        db.mapper_registry.metadata,
        *NalvoType.id_columns(),
        Column("datetime", DateTime(timezone=True), default=func.now()),
        Column("text", String),
        Column("log_level", Integer),
        Column("nalvo_id", String(db.ID_LEN)),
        Column("for_display", Boolean),
        Column("group", String(db.ID_LEN)),
        Column("mimetype", String(db.ID_LEN)),
        *NalvoType.common_columns(),
    )

    # Annotated on a line of its own: the field's name hides the class in the class body.
    datetime: datetime
    datetime = attr.ib(init=False, factory=datetime.now)
    text: str = attr.ib()
    log_level: LogLevel = attr.ib(default=LogLevel.INFO)
    nalvo_id: Optional[str] = attr.ib(default=None)
    for_display: bool = attr.ib(default=False)
    group: Optional[str] = attr.ib(default=None)
    mimetype: str = attr.ib(default=MIME_MARKDOWN)

    def __str__(self) -> str:
        return f"{self.datetime} | {self.log_level} | {self.text}"

    def to_dict(self) -> dict:
        return {
            "datetime": self.datetime,
            "log_level": LogLevel(self.log_level).name,
            "text": self.text,
            "nalvo_id": self.nalvo_id,
            "for_display": self.for_display,
        }
