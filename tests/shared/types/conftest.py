"""Fixtures of the persistent types' tests.

Every test here gets its own SQLite store in place of the shared ``db`` (nothing is
written to the working directory), and the stand-in of the model-building package on
the import path (tests/shared/types/stub_packages), removed again after the test.
"""
import importlib
import sys
from pathlib import Path

import IPython.display
import pytest

import nalvo_shared
from nalvo_shared import Config, Database
from nalvo_shared.types import _nalvo_type

STUB_PACKAGES = Path(__file__).with_name("stub_packages")


@pytest.fixture(autouse=True)
def store(tmp_path, monkeypatch):
    """The shared database, on a new SQLite file (made on first use)."""
    url = f"sqlite+pysqlite:///{tmp_path / 'store.db'}"
    database = Database(config=Config(DB_ENGINE_URL=url), version="3.7.0")
    monkeypatch.setattr(nalvo_shared, "db", database)
    monkeypatch.setattr(_nalvo_type, "db", database)
    yield database
    if database._SESSION is not None:
        database._SESSION.close()
    if database._ENGINE is not None:
        database._ENGINE.dispose()


def _forget_sibling():
    for name in [name for name in sys.modules if name.split(".")[0] == "nalvo_ai"]:
        del sys.modules[name]


@pytest.fixture(autouse=True)
def sibling():
    """The stand-in ``nalvo_ai.types`` module, importable during the test only."""
    sys.path.insert(0, str(STUB_PACKAGES))
    importlib.invalidate_caches()
    _forget_sibling()
    try:
        yield importlib.import_module("nalvo_ai.types")
    finally:
        sys.path.remove(str(STUB_PACKAGES))
        _forget_sibling()


@pytest.fixture
def displayed(monkeypatch):
    """What IPython's display function receives, in order."""
    received = []
    monkeypatch.setattr(IPython.display, "display", lambda *objs, **kw: received.extend(objs))
    return received


@pytest.fixture
def notebook(monkeypatch, displayed):
    """A faked notebook kernel: the shared ``ui`` says it runs in one; displays are kept."""
    monkeypatch.setattr(nalvo_shared.ui, "is_in_ipynb", True)
    return displayed
