import datetime as dt
import json
import math
import os

import attr
import dill
import pandas as pd
import pytest

from nalvo_shared.types import LogEntry, NalvoType

KEYS = ["id", "created", "updated", "__user__", "__node__", "__version__"]


@attr.s
class Sample(NalvoType):
    """A persisted type of the tests, with validators on its own fields."""

    count = attr.ib(default=1, validator=attr.validators.instance_of(int))
    label = attr.ib(default="x")


def test_to_dict_is_the_objects_own_dictionary():
    thing = NalvoType()
    values = thing.to_dict()
    assert list(values) == KEYS
    values["extra"] = [1, 2]
    assert thing.extra == [1, 2]
    thing.id = "CHANGED2"
    assert values["id"] == "CHANGED2"


def test_to_tuple_converts_nested_values():
    thing = Sample()
    inner = Sample(count=2)
    thing.count = ("a", inner)
    thing.label = {"nested": inner, "pair": (1, 2)}
    values = thing.to_tuple()
    inner_values = (inner.id, None, None, None, inner.__node__, "3.7.0", 2, "x")
    assert values[:6] == (thing.id, None, None, None, thing.__node__, "3.7.0")
    assert values[6] == ["a", inner_values]
    assert values[7] == {"nested": inner_values, "pair": (1, 2)}
    thing.not_a_field = 5
    assert len(thing.to_tuple()) == 8


def test_to_json_of_a_new_object():
    thing = NalvoType()
    text = thing.to_json()
    assert json.loads(text) == {
        "id": thing.id, "created": None, "updated": None, "__user__": None,
        "__node__": thing.__node__, "__version__": "3.7.0",
    }
    assert text == json.dumps(dict(zip(KEYS, thing.to_tuple())))  # keys in order, one line
    lines = thing.to_json(indent=2).split("\n")
    assert lines[0] == "{" and lines[-1] == "}"
    assert [line.split(":")[0].strip() for line in lines[1:-1]] == [f'"{k}"' for k in KEYS]


def test_to_json_writes_null_for_values_it_cannot_hold():
    thing = NalvoType()
    thing.when = dt.datetime(2024, 1, 2)
    thing.frame = pd.DataFrame({"a": [1]})
    thing.record = NalvoType()
    thing.ratio = math.nan
    thing.text = "Zoë"
    values = json.loads(thing.to_json())
    assert [values[k] for k in ("when", "frame", "record")] == [None, None, None]
    assert math.isnan(values["ratio"]) and '"ratio": NaN' in thing.to_json()
    assert thing.to_json().isascii() and values["text"] == "Zoë"


def test_to_json_writes_the_text_it_returns(tmp_path, monkeypatch):
    thing = NalvoType()
    path = tmp_path / "thing.json"
    assert thing.to_json(indent=4, path=path) == path.read_text()
    assert thing.to_json(path=str(path)) == path.read_text()
    monkeypatch.chdir(tmp_path)
    assert thing.to_json(path="") == thing.to_json()
    assert sorted(os.listdir(tmp_path)) == ["thing.json"]


def test_to_json_failures_leave_an_existing_file_and_the_folder_unchanged(tmp_path):
    path = tmp_path / "thing.json"
    path.write_text("previous")
    thing = NalvoType()
    loop = {}
    loop["again"] = loop
    thing.loop = loop
    with pytest.raises(ValueError) as refused:
        thing.to_json(path=path)
    assert str(refused.value) == "Circular reference detected"
    del thing.loop
    with pytest.raises(UnicodeEncodeError):
        thing.to_json(indent="\ud800", path=path)  # the text cannot be written
    assert path.read_text() == "previous"
    assert os.listdir(tmp_path) == ["thing.json"]


def test_to_dataframe_has_one_row_per_object():
    thing = NalvoType()
    thing.groups = ["Black", "White"]
    frame = thing.to_dataframe()
    assert frame.index.tolist() == [0] and frame.columns.tolist() == KEYS + ["groups"]
    assert frame.at[0, "groups"] == ["Black", "White"]
    assert frame.at[0, "id"] == thing.id


def test_to_pickle_round_trip_with_text_and_path(tmp_path):
    thing = Sample(count=7)
    thing.to_pickle(str(tmp_path / "a.pkl"))
    thing.to_pickle(tmp_path / "b.pkl")
    assert (tmp_path / "a.pkl").read_bytes() == (tmp_path / "b.pkl").read_bytes()
    with open(tmp_path / "a.pkl", "rb") as file:
        assert dill.load(file) == thing


def test_to_pickle_replaces_a_file_keeping_its_permissions(tmp_path):
    path = tmp_path / "thing.pkl"
    path.write_bytes(b"old")
    path.chmod(0o640)
    NalvoType().to_pickle(path)
    assert dill.loads(path.read_bytes()).__version__ == "3.7.0"
    assert path.stat().st_mode & 0o777 == 0o640
    fresh = tmp_path / "fresh.pkl"
    NalvoType().to_pickle(fresh)
    umask = os.umask(0)
    os.umask(umask)
    assert fresh.stat().st_mode & 0o777 == 0o666 & ~umask


def test_to_pickle_through_a_link_replaces_the_linked_file(tmp_path):
    real = tmp_path / "real.pkl"
    real.write_bytes(b"old")
    link = tmp_path / "link.pkl"
    link.symlink_to(real)
    NalvoType().to_pickle(link)
    assert link.is_symlink() and dill.loads(real.read_bytes()).__version__ == "3.7.0"


@pytest.mark.parametrize("path", [5, None, b"thing.pkl"])
def test_to_pickle_refuses_other_paths(tmp_path, monkeypatch, path):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as refused:
        NalvoType().to_pickle(path)
    assert str(refused.value) == "`path` must be of type Path or str."
    assert os.listdir(tmp_path) == []


def test_to_pickle_into_a_missing_folder_fails_without_making_it(tmp_path):
    with pytest.raises(FileNotFoundError):
        NalvoType().to_pickle(tmp_path / "missing" / "thing.pkl")
    with pytest.raises(IsADirectoryError):
        NalvoType().to_pickle(tmp_path)
    assert os.listdir(tmp_path) == []


def test_a_failed_pickle_leaves_an_existing_file_and_the_folder_unchanged(tmp_path):
    path = tmp_path / "thing.pkl"
    path.write_bytes(b"previous")
    thing = NalvoType()
    thing.big = b"x" * 3_000_000  # written out before the failing value is reached
    thing.stream = (n for n in range(3))  # generators cannot be pickled
    with pytest.raises(TypeError):
        thing.to_pickle(path)
    assert path.read_bytes() == b"previous"
    assert os.listdir(tmp_path) == ["thing.pkl"]


def test_validate_runs_the_fields_validators():
    assert NalvoType().validate() is None
    sample = Sample()
    sample.count = "three"
    with pytest.raises(TypeError) as refused:
        sample.validate()
    assert refused.value.args[0].startswith("'count' must be <class 'int'>")


def test_fields_dict_lists_inherited_fields_first():
    sample = Sample()
    first, second = sample.fields_dict(), sample.fields_dict()
    assert list(first) == KEYS + ["count", "label"]
    assert first == second and first is not second
    assert first["count"] is attr.fields(Sample).count


def test_log_entry_conversions_start_from_its_own_dictionary():
    entry = LogEntry("hello", 40, nalvo_id="OWNER234")
    assert list(entry.to_dict()) == ["datetime", "log_level", "text", "nalvo_id", "for_display"]
    assert entry.to_dict()["log_level"] == "ERROR"
    assert json.loads(entry.to_json()) == {
        "datetime": None, "log_level": "ERROR", "text": "hello", "nalvo_id": "OWNER234",
        "for_display": False,
    }
    frame = entry.to_dataframe()
    assert frame.columns.tolist() == list(entry.to_dict()) and len(frame) == 1
    assert frame.at[0, "datetime"] == entry.datetime
