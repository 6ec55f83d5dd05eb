import datetime as dt
import getpass
import platform
import re

import attr
import pytest
from sqlalchemy import Table
from sqlalchemy.exc import IntegrityError
from sqlalchemy.orm.exc import UnmappedClassError, UnmappedInstanceError

from nalvo_shared.types import LogEntry, NalvoType
from nalvo_shared.types import _nalvo_type

ID = re.compile("[23456789ABCDEFGHIJKLMNPQRSTVWXYZ]{8,}")
FIELDS = ["id", "created", "updated", "__user__", "__node__", "__version__"]


def test_a_new_object_and_its_fields():
    first, second = NalvoType(), NalvoType()
    assert ID.fullmatch(first.id) and first.id != second.id
    assert (first.created, first.updated, first.__user__) == (None, None, None)
    assert first.__node__ == platform.node()
    assert first.__version__ == "3.7.0"
    assert [f.name for f in attr.fields(NalvoType)] == FIELDS
    assert all(f.init is False for f in attr.fields(NalvoType))
    with pytest.raises(TypeError):
        NalvoType("an id")


def test_equality_and_hashing():
    first = NalvoType()
    twin = NalvoType()
    twin.id = first.id
    assert first == twin and not first != twin
    other = LogEntry("text")
    other.id, other.__node__ = first.id, first.__node__
    assert first != other  # another class never equals
    with pytest.raises(TypeError):
        hash(first)
    with pytest.raises(TypeError):
        {first}


def test_column_lists():
    assert NalvoType.all_persist_columns_list() == [
        "created", "updated", "__user__", "__node__", "__version__", "id",
    ]
    assert NalvoType.common_columns_list() == FIELDS[1:]
    (key,) = NalvoType.id_columns()
    assert key.primary_key and key.type.length == 25
    assert ID.fullmatch(key.default.arg(None))
    created, updated, user, node, version = NalvoType.common_columns()
    assert created.type.timezone and updated.type.timezone
    assert str(created.default.arg) == "now()" and str(updated.onupdate.arg) == "now()"
    assert created.onupdate is None
    assert (user.default.arg, user.onupdate.arg) == (getpass.getuser(),) * 2
    assert (node.default.arg, node.onupdate.arg) == (platform.node(),) * 2
    assert (version.default.arg, version.onupdate.arg) == ("3.7.0", "3.7.0")
    assert {c.type.length for c in (user, node, version)} == {50}
    assert not any(c.index or c.unique or c.server_default for c in (created, user, node))
    # new column objects on every call: two tables can each be declared with them
    columns = [NalvoType.id_columns() + NalvoType.common_columns() for _ in range(2)]
    assert not set(map(id, columns[0])) & set(map(id, columns[1]))
    from sqlalchemy import MetaData

    metadata = MetaData()
    Table("one", metadata, *columns[0])
    Table("two", metadata, *columns[1])


@pytest.mark.parametrize("error", [KeyError("getpwuid(): uid not found: 54321"), OSError("none")])
def test_a_user_without_login_name_leaves_the_user_column_empty(monkeypatch, error):
    def no_name():
        raise error

    monkeypatch.setattr(getpass, "getuser", no_name)
    user = NalvoType.common_columns()[2]
    assert (user.name, user.default, user.onupdate) == ("__user__", None, None)


def test_save_and_get_round_trip(store):
    entry = LogEntry("saved", nalvo_id="OWNER")
    before = dt.datetime.utcnow().replace(microsecond=0) - dt.timedelta(seconds=1)
    assert entry.save() is entry
    assert LogEntry.get(entry.id) is entry
    assert entry.created >= before and entry.updated >= before
    assert entry.__user__ == getpass.getuser()
    row = store.sql_to_df('SELECT "__node__", "__version__", text FROM log').iloc[0].tolist()
    assert row == [platform.node(), "3.7.0", "saved"]
    store.session.close()  # read back from the database, not the session
    loaded = LogEntry.get(entry.id)
    assert loaded is not entry
    assert (loaded.id, loaded.text, loaded.nalvo_id) == (entry.id, "saved", "OWNER")
    assert LogEntry.get("NOSUCHID") is None


def test_later_changes_are_written_by_the_next_save(store):
    entry = LogEntry("first").save()
    entry.text = "second"
    entry.save()
    assert store.sql_to_df("SELECT text FROM log")["text"].tolist() == ["second"]


def test_a_failed_save_rolls_the_shared_session_back(store):
    pending = LogEntry("pending in the session")
    store.session.add(pending)
    # another writer stored a row with the id that the next entry carries
    with store.engine.begin() as connection:
        connection.exec_driver_sql("INSERT INTO log (id, text) VALUES ('TAKEN234', 'theirs')")
    clash = LogEntry("ours")
    clash.id = "TAKEN234"
    with pytest.raises(IntegrityError):
        clash.save()
    # the shared session is usable again; what was pending in it, and the refused
    # entry, were dropped with the failed write
    kept = LogEntry("stored after the failure").save()
    assert LogEntry.get(kept.id) is kept
    rows = store.sql_to_df("SELECT id, text FROM log ORDER BY text")
    assert rows.to_dict("records") == [
        {"id": kept.id, "text": "stored after the failure"},
        {"id": "TAKEN234", "text": "theirs"},
    ]
    assert pending not in store.session and clash not in store.session


def test_the_unmapped_base_cannot_be_saved_or_fetched():
    with pytest.raises(UnmappedInstanceError):
        NalvoType().save()
    with pytest.raises(UnmappedClassError):
        NalvoType.get("ANYID234")


def test_an_objects_own_log(store):
    owner = NalvoType()
    assert owner.log() == [] and type(owner.log()).__name__ == "Log"
    shown = LogEntry("shown", nalvo_id=owner.id, for_display=True)
    hidden = LogEntry("hidden", nalvo_id=owner.id)
    hidden.datetime = shown.datetime + dt.timedelta(seconds=1)
    for entry in (hidden, shown, LogEntry("someone else's", nalvo_id="OTHER234")):
        entry.save()
    assert [e.text for e in owner.log()] == ["shown", "hidden"]
    assert [e.text for e in owner.log(for_display=True)] == ["shown"]
    assert [e.text for e in owner.log(max_records=1)] == ["shown"]


def test_module_reads_the_package_version_and_ids():
    assert _nalvo_type.__version__ == "3.7.0"
    assert NalvoType.__attrs_attrs__.id.default.factory is _nalvo_type.get_new_id
