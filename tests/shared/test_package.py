import shutil
from pathlib import Path

import nalvo_shared
import nalvo_vuzozodov
from nalvo_shared import Config, Content, Database, Ui


def test_shared_namespace_with_the_relational_toolkit():
    assert nalvo_shared.__all__ == ["CONFIG", "content", "ui", "__version__", "db"]
    assert nalvo_shared.__version__ == "3.7.0"
    assert type(nalvo_shared.CONFIG) is Config
    assert type(nalvo_shared.ui) is Ui
    assert type(nalvo_shared.content) is Content
    assert type(nalvo_shared.db) is Database
    assert nalvo_shared.db.config is nalvo_shared.CONFIG
    assert nalvo_shared.db.version == "3.7.0"


def test_vuzozodov_namespace_gains_ui():
    from nalvo_vuzozodov._ui import Ui as VuzozodovUi

    assert isinstance(nalvo_vuzozodov.ui, VuzozodovUi)
    assert isinstance(nalvo_vuzozodov.ui, Ui)
    assert nalvo_vuzozodov.ui is nalvo_vuzozodov.ui
    assert nalvo_vuzozodov._Ui is VuzozodovUi
    names = nalvo_vuzozodov.__all__
    assert names.count("ui") == 1
    assert names[names.index("types") + 1] == "ui"


def test_import_creates_no_database_file_and_reads_no_names_table(run_python, tmp_path):
    values = run_python(
        """
        import json, os, sys
        import nalvo_shared
        import nalvo_vuzozodov
        print(json.dumps([nalvo_shared.db.DB_URL, sorted(os.listdir(".")),
                          "nalvo_shared.const" in sys.modules,
                          nalvo_shared.db._ENGINE is None]))
        """
    )
    assert values == ["sqlite+pysqlite:///nalvo-3.7.0.db", [], False, True]


def test_configured_database_url_is_taken_unchanged(run_python):
    values = run_python(
        """
        import json, nalvo_shared
        print(json.dumps(nalvo_shared.db.DB_URL))
        """,
        env={"NALVO_DB_ENGINE_URL": "sqlite+pysqlite:///elsewhere.db"},
    )
    assert values == "sqlite+pysqlite:///elsewhere.db"


def test_without_the_relational_toolkit_there_is_no_db(run_python):
    values = run_python(
        """
        import json, sys
        sys.modules["sqlalchemy"] = None  # makes the toolkit look absent
        import nalvo_shared
        namespace = {}
        exec("from nalvo_shared import *", namespace)
        import nalvo_vuzozodov
        print(json.dumps([nalvo_shared.__all__, sorted(k for k in namespace if k != "__builtins__"),
                          hasattr(nalvo_shared, "db"), hasattr(nalvo_shared, "Database"),
                          type(nalvo_vuzozodov.ui).__name__]))
        """
    )
    assert values == [
        ["CONFIG", "content", "ui", "__version__"],
        ["CONFIG", "__version__", "content", "ui"],
        False,
        False,
        "Ui",
    ]


def test_missing_logo_fails_both_imports(run_python, tmp_path, package_root):
    copy = tmp_path / "copy"
    shutil.copytree(
        Path(nalvo_shared.__file__).parent,
        copy / "nalvo_shared",
        ignore=shutil.ignore_patterns("__pycache__"),
    )
    (copy / "nalvo_shared" / "resources" / "logo.svg").unlink()
    env = {"PYTHONPATH": str(copy) + ":" + package_root}
    for module in ("nalvo_shared", "nalvo_vuzozodov"):
        done = run_python("import " + module, env=env, raw=True)
        assert done.returncode != 0
        assert "FileNotFoundError" in done.stderr and "logo.svg" in done.stderr
