import base64
import os
import sys
from pathlib import Path

import plotly.graph_objects as go
import pytest

from nalvo_shared import Content, Ui
from nalvo_shared import content as shared_content

DEFAULTS = {
    "test": "This is test content *with markup*.",
    "name": "World",
    "hello-world": "Hello, {{name}}!",
}


def test_new_store_holds_the_defaults():
    store = Content()
    assert list(store) == ["test", "name", "hello-world"]
    assert dict(store) == DEFAULTS
    assert store["hello-world"] == "Hello, World!"
    assert store.get("hello-world") == "Hello, {{name}}!"
    assert store["test"] == "This is test content *with markup*."
    assert isinstance(store._ui, Ui)
    assert shared_content["hello-world"] == "Hello, World!"


def test_constructor_arguments_come_first_and_defaults_win():
    assert Content(name="Anyone")["name"] == "World"
    store = Content({"intro": "Hi"})
    assert list(store) == ["intro", "test", "name", "hello-world"]
    store = Content([("hello-world", "mine"), ("other", "x")])
    assert list(store) == ["hello-world", "other", "test", "name"]
    assert store.get("hello-world") == "Hello, {{name}}!"


def test_changes_of_referenced_entries_show_at_the_next_lookup():
    store = Content()
    store["name"] = "Analyst"
    assert store["hello-world"] == "Hello, Analyst!"
    assert store.get("hello-world") == "Hello, {{name}}!"
    store._set_default_content()
    assert store["hello-world"] == "Hello, World!"


EXPANSION_CASES = [
    ({"a": "{{b}}!", "b": "{{name}}"}, "a", "World!"),  # nested
    ({"a": "{{{name}}}"}, "a", "{World}"),
    ({"a": "{{ name }}"}, "a", "{{ name }}"),  # blanks inside
    ({"a": "{{my_name}}", "my_name": "x"}, "a", "{{my_name}}"),  # underscore
    ({"a": "{{name2}}", "name2": "x"}, "a", "{{name2}}"),  # digit
    ({"a": "{{}}"}, "a", "{{}}"),
    ({"a": "{name}"}, "a", "{name}"),
    ({"a": "{{-}}", "-": "hyphen"}, "a", "hyphen"),
    ({"a": "<{{Name}}>", "Name": "upper"}, "a", "<upper>"),  # case-sensitive
    ({"a": "[{{none}}]", "none": None}, "a", "[]"),
    ({"n": 42}, "n", 42),
    ({"n": None}, "n", None),
    ({"a": "{{test}} {{name}}{{name}}"}, "a", "This is test content *with markup*. WorldWorld"),
]


@pytest.mark.parametrize("entries, key, expected", EXPANSION_CASES)
def test_expansion(entries, key, expected):
    store = Content()
    store.update(entries)
    before = dict(store)
    assert store[key] == expected
    assert dict(store) == before  # lookups never change what is stored


@pytest.mark.parametrize(
    "entries, key, error",
    [
        ({"a": "x {{missing}}"}, "a", KeyError("missing")),
        ({}, "absent", KeyError("absent")),
        ({"a": "{{n}}", "n": 3}, "a", TypeError),
    ],
    ids=["missing-reference", "missing-key", "non-text-reference"],
)
def test_expansion_errors(entries, key, error):
    store = Content()
    store.update(entries)
    if isinstance(error, KeyError):
        with pytest.raises(KeyError) as raised:
            store[key]
        assert raised.value.args == error.args
    else:
        with pytest.raises(error):
            store[key]


@pytest.mark.parametrize(
    "entries",
    [{"a": "{{a}}"}, {"a": "x{{b}}", "b": "y{{c}}", "c": "{{a}}"}],
    ids=["self", "three-cycle"],
)
def test_reference_cycle_raises_recursion_error_and_store_stays_usable(entries):
    store = Content()
    store.update(entries)
    with pytest.raises(RecursionError):
        store["a"]
    assert store.get("a") == entries["a"]
    assert store["hello-world"] == "Hello, World!"


def test_cycle_in_a_deep_stack_does_not_crash_the_interpreter():
    store = Content(a="{{a}}")
    store["a"] = "{{a}}"
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(100_000)
    try:
        with pytest.raises(RecursionError):
            store["a"]
    finally:
        sys.setrecursionlimit(limit)


def test_long_chain_of_references_resolves():
    store = Content()
    for i in range(50):
        store["k" + "-" * i] = "{{k" + "-" * (i + 1) + "}}"
    store["k" + "-" * 50] = "end"
    assert store["k"] == "end"


def test_load_file(tmp_path):
    store = Content()
    (tmp_path / "guide.old.md").write_text("# Guide\n")
    (tmp_path / "intro.txt").write_bytes("line one\r\nline two\rthree".encode("utf-8"))
    (tmp_path / "noext").write_text("plain")
    store.load_file(tmp_path / "guide.old.md")
    store.load_file(str(tmp_path / "intro.txt"))
    store.load_file(tmp_path / "noext")
    assert store["guide.old"] == "# Guide\n"
    assert store["intro"] == "line one\nline two\nthree"
    assert store["noext"] == "plain"


def test_load_file_errors(tmp_path):
    store = Content()
    missing = tmp_path / "nope.md"
    with pytest.raises(FileNotFoundError) as raised:
        store.load_file(missing)
    assert str(raised.value) == "Path " + str(missing) + " does not exist"
    with pytest.raises(ValueError) as raised:
        store.load_file(str(tmp_path) + "/")
    assert str(raised.value) == "Path " + str(tmp_path) + " is not a file"
    (tmp_path / "bad.md").write_bytes(b"\xff\xfe not utf-8 \xff")
    with pytest.raises(UnicodeDecodeError):
        store.load_file(tmp_path / "bad.md")
    assert "bad" not in store
    with pytest.raises(TypeError):
        store.load_file(42)
    assert list(store) == ["test", "name", "hello-world"]


def test_load_dir(tmp_path):
    for name in ["a.md", "b.txt", "A.MD", ".c.md"]:
        (tmp_path / name).write_text("text of " + name)
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "d.md").write_text("deeper")
    (tmp_path / "name.md").write_text("Directory")
    store = Content()
    store.load_dir(str(tmp_path))
    assert set(store) == {"test", "name", "hello-world", "a", ".c"}
    assert store["a"] == "text of a.md"
    assert store[".c"] == "text of .c.md"
    assert store["hello-world"] == "Hello, Directory!"


def test_load_dir_errors(tmp_path):
    store = Content()
    with pytest.raises(FileNotFoundError) as raised:
        store.load_dir(tmp_path / "absent")
    assert str(raised.value) == "Path " + str(tmp_path / "absent") + " does not exist"
    (tmp_path / "file.md").write_text("x")
    with pytest.raises(ValueError) as raised:
        store.load_dir(tmp_path / "file.md")
    assert str(raised.value) == "Path " + str(tmp_path / "file.md") + " is not a directory"


def test_load_dir_keeps_what_it_stored_before_a_failure(tmp_path):
    (tmp_path / "bad.md").write_bytes(b"\xff\xff")
    (tmp_path / "good.md").write_text("good")
    store = Content()
    with pytest.raises(UnicodeDecodeError):
        store.load_dir(tmp_path)
    # whatever was read before the bad file stays; the bad one is never stored
    assert "bad" not in store
    assert set(store) <= {"test", "name", "hello-world", "good"}


@pytest.fixture(scope="module")
def figure():
    return go.Figure(go.Bar(x=["a", "b"], y=[1, 2]))


@pytest.fixture
def temp_dir(tmp_path, monkeypatch):
    import tempfile

    directory = tmp_path / "images"
    directory.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(directory))
    return directory


def test_plot_to_local_path(figure, temp_dir):
    store = Content()
    first = store.plot_to_local_path(figure)
    second = store.plot_to_local_path(figure)
    svg = store.plot_to_local_path(figure, format="svg")
    assert first != second
    for path in (first, second, svg):
        assert os.path.isabs(path) and Path(path).parent == temp_dir
    assert first.endswith(".png") and svg.endswith(".svg")
    assert Path(first).read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert b"<svg" in Path(svg).read_bytes()
    assert oct(os.stat(first).st_mode & 0o777) == oct(0o600)
    del store
    assert Path(first).exists() and Path(second).exists()


def test_add_plot_as_local_path(figure, temp_dir):
    store = Content()
    store.add_plot_as_local_path("fig", figure)
    (image,) = list(temp_dir.iterdir())
    assert store["fig"] == "<div><img src='file://" + str(image) + "' /></div>"


@pytest.mark.parametrize(
    "format, media_type, magic",
    [("svg", "image/svg+xml", b"<svg"), ("png", "image/png", b"\x89PNG")],
)
def test_plot_to_embedded_img(figure, temp_dir, format, media_type, magic):
    element = Content().plot_to_embedded_img(figure, format=format)
    prefix = '<img src="data:' + media_type + ";base64,"
    assert element.startswith(prefix) and element.endswith('" />')
    data = element[len(prefix) : -len('" />')]
    assert "\n" not in data
    assert magic in base64.b64decode(data, validate=True)[:200]
    assert list(temp_dir.iterdir()) == []


def test_add_plot_as_embedded(figure, temp_dir):
    store = Content()
    store.add_plot_as_embedded("fig", figure)
    stored = store.get("fig")
    assert stored.startswith('<div><img src="data:image/png;base64,')
    assert stored.endswith('" /></div>')
    assert store["fig"] == stored
    assert list(temp_dir.iterdir()) == []


def test_failed_export_stores_nothing_and_writes_nothing(figure, temp_dir):
    store = Content()
    with pytest.raises(ValueError):
        store.add_plot_as_local_path("fig", "not a figure")
    with pytest.raises(ValueError):
        store.plot_to_local_path(figure, format="bmp")
    assert "fig" not in store
    assert list(temp_dir.iterdir()) == []
