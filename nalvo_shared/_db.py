import hashlib
import os
import threading
import time
import weakref
from contextlib import contextmanager, nullcontext
from typing import Iterator, List, Optional
from urllib.parse import quote

import pandas as pd
from sqlalchemy import create_engine, inspect, select, text
from sqlalchemy.engine import Engine, make_url
from sqlalchemy.engine.default import DefaultDialect
from sqlalchemy.exc import ArgumentError, DBAPIError
from sqlalchemy.orm import (
    Session,
    class_mapper,
    make_transient,
    make_transient_to_detached,
    object_mapper,
    registry,
)
from sqlalchemy.orm.attributes import flag_modified, set_committed_value
from sqlalchemy.orm.base import NO_VALUE
from sqlalchemy.orm.exc import StaleDataError
from sqlalchemy.orm.util import identity_key
from sqlalchemy.pool import QueuePool
from sqlalchemy.types import JSON, PickleType, TypeDecorator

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


# Key, in a session's ``info``, of the lock that its users hold while they use it.
_SESSION_LOCK = "nalvo_session_lock"
# Key, in the shared session's ``info``, of the records handed back to callers, weakly by
# identity: a record that a caller still holds is the one that a later read gives.
_HANDED_BACK = "nalvo_handed_back"
# Key, in a record's state ``info``, of what its pickled and JSON columns wrote when it
# was last saved or read, by attribute (see ``_remember_written``).
_WRITTEN = "nalvo_written"
# Key, in a record's state ``info``, of the database that it was last saved to or read
# from (see ``_store_of``).
_STORE = "nalvo_store"


@contextmanager
def session_in_use(session: Session) -> Iterator[Session]:
    """``session`` for one save or read.

    The shared session is not safe for several threads at once: its users take turns,
    holding its lock for the whole block (a session of one's own has no lock and needs
    none). When the block fails, the session is rolled back (see ``_roll_back``) before
    the error goes on unchanged, so one failed save or query (which on a server aborts
    the transaction) does not break the next read or write through the same session.
    """
    with session.info.get(_SESSION_LOCK) or nullcontext():
        try:
            yield session
        except BaseException:
            _roll_back(session)
            raise


def _roll_back(session: Session) -> None:
    """Rolls ``session`` back after a failure, inside its lock.

    A rollback is refused once the commit is under way (an interrupt, or a listener's
    error, from inside the commit leaves the transaction committed or half ended): the
    session is then closed instead, so that the next use starts afresh. The records that
    the shared session handed back stay known by identity. A rollback that fails with an
    ordinary error gives way to the failure being handled; an interrupt goes on.
    """
    try:
        session.rollback()
    except BaseException as failure:
        handed_back = session.info.get(_HANDED_BACK)
        held = dict(handed_back) if handed_back is not None else {}
        session.close()
        if handed_back is not None:
            handed_back.update(held)
        if not isinstance(failure, Exception):
            raise


class _SharedSession(Session):
    """The session shared by the whole process.

    The records that saves and reads hand back leave it before its lock is released (see
    ``save_record`` and ``hand_back``): it keeps them only weakly, by identity, so that a
    later read gives the record that a caller still holds. Letting go of every object
    (``expunge_all``, ``close``) lets go of those as well.
    """

    def expunge_all(self) -> None:
        super().expunge_all()
        handed_back = self.info.get(_HANDED_BACK)
        if handed_back is not None:
            handed_back.clear()


def _load_columns(session: Session, record) -> None:
    # The column values that the record lacks: those that the database filled in (the
    # times of an insert or an update), read in the session's own transaction.
    state = inspect(record)
    unloaded = state.unloaded
    missing = [key for key in state.mapper.column_attrs.keys() if key in unloaded]
    if missing:
        session.refresh(record, attribute_names=missing)


class _FormDialect(DefaultDialect):
    """A dialect without a driver: through it, a column type's bind processing gives the
    bytes or text that the column writes, with no driver's wrapping around them."""

    _json_serializer = None  # JSON is written as the store's engines write it: json.dumps
    _json_deserializer = None


_FORM_DIALECT = _FormDialect()
# By mapper: the columns whose values may change in place (see ``_in_place_columns``).
_IN_PLACE: "weakref.WeakKeyDictionary" = weakref.WeakKeyDictionary()


def _changes_in_place(type_) -> bool:
    # Pickled and JSON values (lists, dicts, tables, ...) may be changed in place, which
    # no attribute event reports. A type around one (a variant, a decorator) counts too.
    while not isinstance(type_, (PickleType, JSON)):
        if not isinstance(type_, TypeDecorator):
            return False
        type_ = type_.impl
    return True


def _in_place_columns(mapper) -> tuple:
    """The attributes of ``mapper`` whose values may change in place, each with its
    column's bind processing (None where the value is written as it is)."""
    columns = _IN_PLACE.get(mapper)
    if columns is None:
        types = [(prop.key, prop.columns[0].type) for prop in mapper.column_attrs]
        columns = tuple(
            (key, type_.dialect_impl(_FORM_DIALECT).bind_processor(_FORM_DIALECT))
            for key, type_ in types
            if _changes_in_place(type_)
        )
        _IN_PLACE[mapper] = columns
    return columns


def _written_form(process, value):
    """A digest of what a column writes for ``value``; where that cannot be told, a new
    object that equals no other, so that the value counts as changed."""
    try:
        form = value if process is None else process(value)
        if form is None:
            return None
        if isinstance(form, str):
            form = form.encode("utf-8", "surrogatepass")
        return hashlib.sha256(form).digest()
    except Exception:
        return object()


def _current_forms(state) -> dict:
    """By attribute, the value of each of the record's pickled and JSON columns with
    what it writes now: ``(value, digest)``."""
    current = state.dict
    return {
        key: (current[key], _written_form(process, current[key]))
        for key, process in _in_place_columns(state.mapper)
        if key in current
    }


def _store_of(session: Session, mapper) -> str:
    """The database that ``session`` writes the rows of ``mapper`` to: its URL, the
    password masked (a record's state info goes wherever the record is pickled)."""
    return session.get_bind(mapper).engine.url.render_as_string(hide_password=True)


def _remember_written(record, store: str, known=None) -> None:
    """Notes the database ``store`` that the record was just saved to or read from, and
    what its pickled and JSON columns write: a later save writes such a value when what
    it writes has changed since, the value changed in place or replaced. ``known`` holds
    what ``_current_forms`` found before, reused where the value is still the same
    object."""
    state = inspect(record)
    state.info[_STORE] = store
    columns = _in_place_columns(state.mapper)
    if not columns:
        return
    current = state.dict
    written = {}
    for key, process in columns:
        if key in current:
            value = current[key]
            made = (known or {}).get(key)
            written[key] = made[1] if made is not None and made[0] is value else (
                _written_form(process, value)
            )
    state.info[_WRITTEN] = written


def _let_go(session: Session, record, saved: bool = False, earlier_key=None):
    """The record, out of ``session``, that the caller gets: one that a caller already
    holds with the same identity unless ``record`` was just saved (then it is the one
    held under its key, and no longer under ``earlier_key``, the key it had before)."""
    key = inspect(record).key
    if record in session:
        session.expunge(record)
    handed_back = session.info.get(_HANDED_BACK)
    if handed_back is None:
        return record
    if not saved:
        held = handed_back.get(key)
        if held is not None:
            return held
    elif earlier_key is not None and earlier_key != key:
        if handed_back.get(earlier_key) is record:
            del handed_back[earlier_key]
    handed_back[key] = record
    return record


def read_record(session: Session, cls, id):
    """The record of ``cls`` with the identifier ``id``, or None when no row has that key,
    inside ``session_in_use``. A record that a save or read handed back and that a caller
    still holds is that very record, once the database confirms that its row is still
    there (a record whose row is gone is forgotten); others are read and handed back."""
    handed_back = session.info.get(_HANDED_BACK)
    held = None
    if handed_back is not None:
        try:
            key = identity_key(cls, id)
            held = handed_back.get(key)
        except TypeError:  # an identifier that cannot be a key: the database will say so
            held = None
    if held is None:
        found = session.get(cls, id)
        records = hand_back(session, [] if found is None else [found])
        return records[0] if records else None
    key_column = class_mapper(cls).primary_key[0]
    exists = session.execute(select(key_column).where(key_column == id)).first() is not None
    if not exists and handed_back.get(key) is held:
        del handed_back[key]
    session.commit()
    return held if exists else None


def hand_back(session: Session, records: list) -> List:
    """The records that a read found, for its caller, inside ``session_in_use``.

    Each carries all its column values and leaves the session, so that reading it never
    reaches the shared session again: neither a later commit nor another thread's
    rollback, which expires what the session holds, changes it. The read's transaction is
    ended, so the session holds no connection between uses (the engine's pool keeps it).
    """
    for record in records:
        _load_columns(session, record)
    session.commit()
    handed = []
    stores = {}
    for record in records:
        given = _let_go(session, record)
        if given is record:  # read now: what its pickled and JSON columns hold is noted
            mapper = inspect(record).mapper
            if mapper not in stores:
                stores[mapper] = _store_of(session, mapper)
            _remember_written(record, stores[mapper])
        handed.append(given)
    return handed


def _new_row(session: Session, record):
    """A new object of the record's class, in ``session``, that writes the record as a
    new row."""
    state = inspect(record)
    mapper = state.mapper
    copy = mapper.class_manager.new_instance()
    current = state.dict
    for key in mapper.column_attrs.keys():
        if key in current:
            setattr(copy, key, current[key])
    session.add(copy)
    return copy


def _copy_to_write(session: Session, record, known: dict, store: str):
    """A new object of the record's class, in ``session``, that writes the record: as a
    new row when the record was never saved (or its row was deleted through a session),
    else as its row, changed where the record changed since it was saved or read (a
    pickled or JSON value whose written form, in ``known``, is not the one noted then
    counts as changed, changed in place or not). A record last saved to or read from
    another database than ``store`` writes every column, as the row there may hold other
    values; the columns that the database sets on each update are left to it. None when
    the record's stored key is unknown (never loaded) or another object of the same key
    is in ``session``."""
    state = inspect(record)
    mapper = state.mapper
    if state.key is None or state.was_deleted:  # a deleted record is stored anew
        return _new_row(session, record)
    copy = mapper.class_manager.new_instance()
    current = state.dict
    changes = {}
    for key in mapper.column_attrs.keys():
        saved_value = state.committed_state.get(key, current.get(key, NO_VALUE))
        if saved_value is not NO_VALUE:
            set_committed_value(copy, key, saved_value)
        if key in state.committed_state and key in current:
            changes[key] = current[key]
    copy_state = inspect(copy)
    key_names = [mapper.get_property_by_column(column).key for column in mapper.primary_key]
    if any(name not in copy_state.dict for name in key_names):
        return None
    make_transient_to_detached(copy)
    if copy_state.key in session.identity_map:
        return None
    session.add(copy)
    for key, value in changes.items():
        setattr(copy, key, value)
    written = state.info.get(_WRITTEN, {})
    for key, (_value, form) in known.items():
        if key in copy_state.dict and (key not in written or written[key] != form):
            flag_modified(copy, key)
    if state.info.get(_STORE, store) != store:
        for prop in mapper.column_attrs:
            column = prop.columns[0]
            set_on_update = column.onupdate is not None or column.server_onupdate is not None
            if prop.key in copy_state.dict and prop.key not in key_names and not set_on_update:
                flag_modified(copy, prop.key)
    return copy


def _row_is_there(session: Session, state) -> bool:
    """Whether the row of the stored key of ``state`` is in the database."""
    columns = state.mapper.primary_key
    query = select(columns[0]).where(*[c == v for c, v in zip(columns, state.key[1])])
    with session.no_autoflush:
        return session.execute(query).first() is not None


def _write_copy(session: Session, record, copy, began_before: bool):
    """Flushes ``copy`` (see ``_copy_to_write``) and returns the object written: the copy,
    or, when the record's row is not in the database (deleted there, or the record comes
    from another database), a new row of the record's values in its place.

    A change is written by its update, which tells by matching no row that the row is
    not there; a copy with nothing to write, or beside others' work in the session (which
    a failed update would take with it: changes pending, or, ``began_before``, a
    transaction that others began before the save, which may hold what they flushed),
    looks for its row first.
    """
    copy_state = inspect(copy)
    if copy_state.key is None:  # a new row
        session.flush()
        return copy
    others = (
        began_before
        or session.new
        or session.deleted
        or any(obj is not copy for obj in session.dirty)
    )
    if session.is_modified(copy) and not others:
        try:
            session.flush()
            return copy
        except StaleDataError:
            session.rollback()
    elif _row_is_there(session, copy_state):
        session.flush()
        return copy
    if copy in session:
        session.expunge(copy)
    copy = _new_row(session, record)
    session.flush()
    return copy


def _take_values(record, values: dict) -> None:
    # The values that the database holds become the record's own, as saved; its key
    # follows its key column, which a save may have changed.
    # Another session's object keeps its place and key there.
    state = inspect(record)
    detached = state.session_id is None
    if detached and state.key is not None:
        make_transient(record)
    for key, value in values.items():
        set_committed_value(record, key, value)
    if detached:
        make_transient_to_detached(record)


def _settle(session: Session, record, stored, store: str, known: dict, earlier_key) -> None:
    # After the commit: the record takes the values that the database holds, and its key,
    # the copy written in its place leaves the session, and the record is handed back.
    # Each step may be done again: a record half way through, its key cleared, gets it
    # back (see ``save_record``).
    if stored is not record:
        values = {key: getattr(stored, key) for key in inspect(stored).mapper.column_attrs.keys()}
        if stored in session:
            session.expunge(stored)
        _take_values(record, values)
    _remember_written(record, store, known)
    _let_go(session, record, saved=True, earlier_key=earlier_key)


def save_record(session: Session, record) -> None:
    """Writes ``record`` through ``session`` and commits, inside ``session_in_use``.

    The record never enters the session: a new object is written in its place (a new row
    for a record never saved or whose row the database lacks, else the record's row with
    the record's changes, pickled and JSON values changed in place included; every
    column when the record was last saved to or read from another database), and the
    record takes the values that the database gave it before it is handed back. So
    another thread that reads the record meanwhile never loads anything through the
    session. When the write fails, the record keeps the values it had, changes included.
    A record that the caller put in the session by hand is written from there. An
    interrupt after the commit still leaves the record saved, with its key.
    """
    object_mapper(record)  # an unmapped object raises the toolkit's unmapped-instance error
    # Whether others began a transaction in the session before this save (checked before
    # the save's own first step, which begins one).
    began_before = session.in_transaction()
    state = inspect(record)
    store = _store_of(session, state.mapper)
    earlier_key = state.key
    stored = copied = None
    known = {}
    if state.session_id == session.hash_key and record not in session:
        # Deleted through the session, which let go of the row but not of the record.
        session.expunge(record)
    if state.session_id == session.hash_key:
        stored = record
    elif state.session_id is None:
        known = _current_forms(state)
        stored = copied = _copy_to_write(session, record, known, store)
    if stored is None:
        stored = session.merge(record)
    try:
        if copied is not None:
            stored = _write_copy(session, record, copied, began_before)
        else:
            session.flush()
        _load_columns(session, stored)
        session.commit()
    except BaseException:
        if stored is not record:
            _roll_back(session)
            if stored in session:
                session.expunge(stored)
        raise
    try:
        _settle(session, record, stored, store, known, earlier_key)
    except BaseException:
        # Interrupted on the way (the row is committed): settled once more, so that the
        # record is not left without its key, which its next save would insert again.
        _settle(session, record, stored, store, known, earlier_key)
        raise


def _missing_tables(metadata, engine: Engine) -> set:
    return set(metadata.tables) - set(inspect(engine).get_table_names())


def _create_missing_tables(metadata, engine: Engine) -> None:
    """Create the tables of ``metadata`` that the database does not hold yet.

    Several processes may open a new store at the same moment: another one can create a
    table between this build's look and its CREATE, which then fails ("already exists",
    or a duplicate key in a server's catalogue). After such a failure the build looks
    again and, when tables appeared meanwhile, creates what is still missing. A failure
    that no other builder explains goes on unchanged.
    """
    missing = _missing_tables(metadata, engine)
    while True:
        try:
            metadata.create_all(bind=engine)
            return
        except DBAPIError as error:
            failure = error
        try:
            still_missing = _missing_tables(metadata, engine)
        except DBAPIError:
            still_missing = missing
        if not still_missing < missing:
            raise failure
        missing = still_missing


def _is_sqlite(url: str) -> bool:
    # Judged by the URL's scheme, not by a substring: a server database whose name or
    # password happens to hold "sqlite" is no SQLite file.
    try:
        return make_url(url).get_backend_name() == "sqlite"
    except (ArgumentError, ValueError):  # not a URL: the engine creation will say so
        return False


def _is_in_memory(url) -> bool:
    # An in-memory SQLite database lives in the process's own memory: a forked child has
    # its own copy, on the connections it inherited, and shares nothing with the parent.
    return url.get_backend_name() == "sqlite" and url.database in (None, "", ":memory:")


# Every manager, for the handlers of a fork (see ``_before_fork``), and the shared
# sessions that children left to their parents: kept, never closed, so that the
# connections they hold are never given back, reset or closed from the child.
_MANAGERS: "weakref.WeakSet[Database]" = weakref.WeakSet()
_LEFT_TO_PARENT: List[Session] = []
# The longest that a fork waits, in seconds, for the saves and reads under way.
FORK_WAIT = 10.0
# The managers' locks that a forking thread holds across its fork, kept per thread:
# several threads may fork at the same moment, and each gives back exactly the locks
# that it took.
_HELD_ACROSS_FORK = threading.local()


def _held_across_fork() -> List:
    """The locks that the current thread holds across its fork."""
    try:
        return _HELD_ACROSS_FORK.locks
    except AttributeError:
        _HELD_ACROSS_FORK.locks = []
        return _HELD_ACROSS_FORK.locks


def _before_fork() -> None:
    # A thread inside a save or read may be inside the database driver, holding its
    # locks (SQLite's own among them), which a child would find held for ever. The fork
    # waits for the store's work under way, a bounded time, and no new work starts
    # before it is done. A thread that forks inside a save of its own already holds
    # that store's lock, which it takes again at once (the lock is reentrant). Every
    # forking thread takes the locks in one order, so that two forks that take them at
    # once do not wait on each other.
    held = _held_across_fork()
    deadline = time.monotonic() + FORK_WAIT
    for manager in sorted(_MANAGERS, key=id):
        lock = manager._lock
        if lock.acquire(timeout=max(0.0, deadline - time.monotonic())):
            held.append(lock)


def _after_fork_in_parent() -> None:
    held = _held_across_fork()
    while held:
        held.pop().release()


def _after_fork_in_child() -> None:
    # The child's locks are new (see ``Database._after_fork_in_child``): the ones taken
    # before the fork are forgotten, not released.
    _held_across_fork().clear()
    for manager in list(_MANAGERS):
        manager._after_fork_in_child()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(
        before=_before_fork,
        after_in_parent=_after_fork_in_parent,
        after_in_child=_after_fork_in_child,
    )


class Database:
    """The store's connection manager: the URL, a lazily made engine with the whole schema,
    one shared session and new sessions on request.

    Nothing is connected or created at construction; the first use of ``engine`` creates
    the engine and builds the schema of ``nalvo_shared.orm``.

    Threads may share a manager: the engine is made once, and published only with its
    schema built; the shared session serves one save or read at a time (threads that
    want to write in parallel take sessions of their own from ``new_session``). A fork
    waits for the saves and reads under way (``FORK_WAIT`` seconds at most), and the
    child gets a lock and connections of its own.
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
        # Guards the engine's creation and replacement, and the shared session's use.
        self._lock = threading.RLock()
        self._determine_default_db()
        _MANAGERS.add(self)

    def __repr__(self) -> str:
        # The URL may carry a password: show it masked.
        return f"Database(DB_URL={_shown_url(self.DB_URL)!r}, version={self.version!r})"

    def _after_fork_in_child(self) -> None:
        # The child has only the thread that forked: a lock that another thread of the
        # parent held stays held for ever, so the child takes a new one. The parent's
        # connections (pooled, or held by the shared session) stay the parent's: the
        # child neither uses nor closes them, and opens its own.
        self._lock = threading.RLock()
        if self._SESSION is not None:
            _LEFT_TO_PARENT.append(self._SESSION)
            self._SESSION = None
        engine = self._ENGINE
        if engine is not None and not _is_in_memory(engine.url):
            engine.dispose(close=False)

    def _determine_default_db(self) -> None:
        url = self.config.DB_ENGINE_URL
        if isinstance(url, str) and url:
            self.DB_URL = url
        else:
            self.DB_URL = "sqlite+pysqlite:///nalvo-" + self.version + ".db"

    def set_db(self, db_url: str) -> None:
        """Switch to the database at ``db_url``: a new engine with the schema built on it.

        The engine of the earlier database is disposed of (its idle connections closed).
        The shared session follows: it lets go of the earlier database (anything not
        committed in it is rolled back) and is bound to the new one.
        """
        with self._lock:
            replaced, self._ENGINE = self._ENGINE, None
            self.DB_URL = db_url
            if self._SESSION is not None:
                self._SESSION.close()
                self._SESSION.bind = None  # bound again below, or on its next use
            if replaced is not None:
                replaced.dispose()
            engine = self.engine
            if not isinstance(engine, Engine):
                raise Exception("Failed to initialize database engine")
            if self._SESSION is not None:
                self._SESSION.bind = engine

    @property
    def engine(self) -> Engine:
        if not self.DB_URL:
            raise Exception("`DB_URL` not set. It must be set via `set_db()`.")
        engine = self._ENGINE
        if engine is not None:
            return engine
        with self._lock:
            if not self.DB_URL:  # set_db may have emptied it meanwhile
                raise Exception("`DB_URL` not set. It must be set via `set_db()`.")
            if self._ENGINE is None:
                engine = self._create_engine()
                # Built before it is published: no other thread ever finds an engine
                # without its tables, and a failed build leaves none, so that the next
                # use tries again.
                try:
                    self._build_schema_on(engine, self.config.DB_ALWAYS_REBUILD)
                except BaseException:
                    engine.dispose()
                    raise
                self._ENGINE = engine
            return self._ENGINE

    def _create_engine(self) -> Engine:
        options = {}
        if _is_sqlite(self.DB_URL):
            options["connect_args"] = {"check_same_thread": False}
            if not _is_in_memory(make_url(self.DB_URL)):
                # A file's connections are kept between uses, as a server's are: opening
                # one for every save or read would cost more than the work itself. A few
                # are kept, and more are opened while threads need them, without a cap:
                # threads holding sessions of their own hold one each, and a save or
                # read never waits for a connection that a file has no limit on.
                options["poolclass"] = QueuePool
                options["max_overflow"] = -1
        failure = None
        try:
            return create_engine(self.DB_URL, echo=self.config.DB_ECHO, **options)
        except ArgumentError as error:
            # The toolkit quotes a URL it cannot read whole, password and all.
            failure = ArgumentError(str(error).replace(self.DB_URL, _shown_url(self.DB_URL)))
        raise failure  # outside the handler: the unmasked error is not chained to it

    @property
    def session(self) -> Session:
        """The session shared by the whole process, bound to the current database.

        It is not safe for several threads at once: use it inside ``session_in_use``, as
        the persistent types do, or take a session of one's own from ``new_session``.
        """
        with self._lock:
            if self._SESSION is None:
                self._SESSION = _SharedSession(
                    bind=self.engine,
                    expire_on_commit=False,
                    info={_SESSION_LOCK: self._lock, _HANDED_BACK: weakref.WeakValueDictionary()},
                )
            elif self._SESSION.bind is None:
                self._SESSION.bind = self.engine
            return self._SESSION

    def _shared_session(self):
        """The shared session for one save or read (see ``session_in_use``)."""
        return session_in_use(self.session)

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
        engine = self.engine
        with self._lock:
            self._build_schema_on(engine, drop_all_existing)

    def _build_schema_on(self, engine: Engine, drop_all_existing) -> None:
        from nalvo_shared import orm

        if drop_all_existing == True:  # noqa: E712  (equality with True, not truth)
            if self._SESSION is not None:
                # End the shared session's transaction first: a server keeps the tables
                # that it read locked against the drop until it ends. Its rows are going.
                self._SESSION.close()
            orm.metadata.drop_all(engine)
        _create_missing_tables(orm.metadata, engine)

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
