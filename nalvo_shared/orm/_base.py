"""Declarative base, the abstract row base and the column types of the store's schema."""
import json

from sqlalchemy import JSON, Column, PickleType, String, Text
from sqlalchemy.dialects import mysql
from sqlalchemy.orm import declarative_base
from sqlalchemy.types import TypeDecorator

from nalvo_shared._db import session_in_use
from nalvo_shared._utilities import get_new_id

Base = declarative_base()
metadata = Base.metadata


class _JsonText(TypeDecorator):
    """A JSON document kept as text, for databases without a JSON type of their own."""

    impl = Text
    cache_ok = True

    def process_bind_param(self, value, dialect):
        return None if value is None else json.dumps(value)

    def process_result_value(self, value, dialect):
        return None if value is None else json.loads(value)


def text_type():
    """Text with no length limit. MySQL and Oracle need a text type there (their VARCHAR
    needs a length): Oracle gets CLOB, MySQL LONGTEXT (its plain TEXT stops at 64 KiB)."""
    return String().with_variant(mysql.LONGTEXT(), "mysql").with_variant(Text(), "oracle")


def json_type():
    """A JSON document; on Oracle, which SQLAlchemy 1.4 has no JSON type for, JSON text.

    An attribute left unset is SQL NULL, as in a plain JSON column: the variant wrapper
    would otherwise send it as a None that the JSON type writes as the text null.
    """
    return JSON().with_variant(_JsonText(), "oracle").evaluates_none()


def _same_value(old, new):
    # Tells the session whether a pickled value changed. Tables and arrays compare element
    # by element (or refuse to, when their shapes differ), which has no single truth:
    # count those as changed and write them, rather than fail the save.
    if old is new:
        return True
    try:
        return bool(old == new)
    except Exception:
        return False


def pickle_type():
    """A pickled object; MySQL's plain BLOB stops at 64 KiB, so it gets LONGBLOB."""
    return PickleType(comparator=_same_value).with_variant(
        PickleType(comparator=_same_value, impl=mysql.LONGBLOB), "mysql"
    )


class OrmBase(Base):
    __abstract__ = True

    id = Column(String(25), primary_key=True, default=get_new_id)
    __user__ = Column(String(50))
    __node__ = Column(String(50))
    __version__ = Column(String(50))

    def save(self, session):
        """Insert (no ``id`` yet) or merge (``id`` set) this row and commit the session.

        A failed write rolls the session back before the error goes on, so the session,
        which may be shared by the whole process, stays usable for the next write. Threads
        saving through the shared session take turns.
        """
        with session_in_use(session):
            if self.id:
                session.merge(self)
            else:
                session.add(self)
            session.commit()

    def as_dict(self):
        """The columns of this class's own table, in table order, with their values."""
        return {column.name: getattr(self, column.name) for column in self.__table__.columns}
