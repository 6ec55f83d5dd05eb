import os
from pathlib import Path

import pytest
from rich.console import Console

import nalvo_shared
from nalvo_shared import Config
from nalvo_shared._config import mask_url

DUMP_KEYS = """
import json
import nalvo_shared
config = nalvo_shared.CONFIG
keys = ["SHOW_CONSOLE_OUTPUT", "DB_ENGINE_URL", "DB_ECHO", "LOG_LEVEL", "EPSILON",
        "OUTPUT_PATH", "PICKLE_STORE_PATH", "LOG_FILE", "H2O_FILE_STORE_PATH",
        "DEMOGRAPHIC_ESTIMATION_DATA_DIR", "AVAILABLE_COLOR_PALLETE", "GROUP_COLOR_MAPPING"]
print(json.dumps({key: getattr(config, key) for key in keys}))
"""


def test_defaults_without_files_or_environment(run_python, tmp_path):
    values = run_python(DUMP_KEYS)
    package_parent = Path(nalvo_shared.__file__).resolve().parent.parent
    output = os.path.join(str(package_parent), ".output")
    assert values == {
        "SHOW_CONSOLE_OUTPUT": True,
        "DB_ENGINE_URL": None,
        "DB_ECHO": False,
        "LOG_LEVEL": "DEBUG",
        "EPSILON": 1e-06,
        "OUTPUT_PATH": output,
        "PICKLE_STORE_PATH": output + os.sep + ".store",
        "LOG_FILE": output + os.sep + "logs" + os.sep + "nalvo_{time}.log",
        "H2O_FILE_STORE_PATH": "./.output/.h2o-estimators",
        "DEMOGRAPHIC_ESTIMATION_DATA_DIR": os.path.join(
            os.path.expanduser("~"), ".cache", "nalvo_vuzozodov"
        ),
        "AVAILABLE_COLOR_PALLETE": [
            "#AF3D31",
            "#2C6FBF",
            "#2A9E35",
            "#7C308E",
            "#BCA958",
            "#3E2599",
            "#32759B",
            "#719E10",
        ],
        "GROUP_COLOR_MAPPING": {},
    }


# (settings.toml, .secrets.toml, environment) -> the values the keys take
LAYER_CASES = [
    pytest.param(
        '[default]\nLOG_LEVEL = "INFO"\nSHOW_CONSOLE_OUTPUT = false\nEPSILON = 0.5\n',
        None,
        {},
        {"LOG_LEVEL": "INFO", "SHOW_CONSOLE_OUTPUT": False, "EPSILON": 0.5},
        id="settings-file",
    ),
    pytest.param(
        '[default]\nLOG_LEVEL = "INFO"\nSHOW_CONSOLE_OUTPUT = false\n',
        '[default]\nLOG_LEVEL = "WARNING"\nDB_ENGINE_URL = "sqlite:///from-secrets.db"\n',
        {},
        {"LOG_LEVEL": "WARNING", "SHOW_CONSOLE_OUTPUT": False, "EPSILON": 1e-06},
        id="secrets-over-settings",
    ),
    pytest.param(
        '[default]\nLOG_LEVEL = "INFO"\n',
        '[default]\nLOG_LEVEL = "WARNING"\n',
        {"NALVO_LOG_LEVEL": "ERROR", "NALVO_SHOW_CONSOLE_OUTPUT": "false"},
        {"LOG_LEVEL": "ERROR", "SHOW_CONSOLE_OUTPUT": False, "EPSILON": 1e-06},
        id="environment-over-files",
    ),
    pytest.param(
        None,
        None,
        {"NALVO_EPSILON": "0.25", "NALVO_SHOW_CONSOLE_OUTPUT": "false"},
        {"LOG_LEVEL": "DEBUG", "SHOW_CONSOLE_OUTPUT": False, "EPSILON": 0.25},
        id="environment-typed",
    ),
]


@pytest.mark.parametrize("settings, secrets, env, expected", LAYER_CASES)
def test_layers_override_in_order(run_python, tmp_path, settings, secrets, env, expected):
    if settings is not None:
        (tmp_path / "settings.toml").write_text(settings)
    if secrets is not None:
        (tmp_path / ".secrets.toml").write_text(secrets)
    values = run_python(
        """
        import json
        import nalvo_shared
        from nalvo_shared import Config
        late = Config()
        print(json.dumps({
            key: [getattr(nalvo_shared.CONFIG, key), getattr(late, key)]
            for key in ["LOG_LEVEL", "SHOW_CONSOLE_OUTPUT", "EPSILON"]
        }))
        """,
        env=env,
    )
    # Every instance starts from the same loaded values.
    assert values == {key: [value, value] for key, value in expected.items()}


def test_environment_and_files_changed_after_import_change_nothing(run_python, tmp_path):
    values = run_python(
        """
        import json, os
        import nalvo_shared
        from nalvo_shared import Config
        os.environ["NALVO_SHOW_CONSOLE_OUTPUT"] = "false"
        with open("settings.toml", "w") as f:
            f.write('[default]\\nLOG_LEVEL = "ERROR"\\n')
        late = Config()
        print(json.dumps([late.SHOW_CONSOLE_OUTPUT, late.LOG_LEVEL,
                          nalvo_shared.CONFIG.SHOW_CONSOLE_OUTPUT]))
        """
    )
    assert values == [True, "DEBUG", True]


def test_settings_files_are_read_from_the_working_directory_only(run_python, tmp_path):
    # A settings file in a parent of the working directory, or beside the running script
    # (or in a "config" folder there), belongs to something else and is not read.
    work = tmp_path / "project" / "work"
    work.mkdir(parents=True)
    scripts = tmp_path / "scripts"
    (scripts / "config").mkdir(parents=True)
    stray = '[default]\nLOG_LEVEL = "CRITICAL"\nDB_ENGINE_URL = "postgresql://x:y@elsewhere/db"\n'
    (tmp_path / "project" / "settings.toml").write_text(stray)
    (tmp_path / "project" / ".secrets.toml").write_text(stray)
    (scripts / "settings.toml").write_text(stray)
    (scripts / "config" / ".secrets.toml").write_text(stray)
    (work / "config").mkdir()
    (work / "config" / "settings.toml").write_text(stray)
    values = run_python(DUMP_KEYS, cwd=work, script_dir=scripts)
    assert (values["LOG_LEVEL"], values["DB_ENGINE_URL"]) == ("DEBUG", None)

    (work / "settings.toml").write_text('[default]\nLOG_LEVEL = "INFO"\n')
    values = run_python(DUMP_KEYS, cwd=work, script_dir=scripts)
    assert (values["LOG_LEVEL"], values["DB_ENGINE_URL"]) == ("INFO", None)


def test_unparsable_settings_file_fails_the_import(run_python, tmp_path):
    (tmp_path / "settings.toml").write_text("[default\nLOG_LEVEL = \n")
    done = run_python("import nalvo_shared", raw=True)
    assert done.returncode != 0
    assert "TOMLDecodeError" in done.stderr


def test_keyword_argument_sets_one_instance_only():
    shared_echo = nalvo_shared.CONFIG.DB_ECHO
    config = Config(DB_ECHO=True)
    assert config.DB_ECHO is True
    assert nalvo_shared.CONFIG.DB_ECHO == shared_echo


def test_assignment_is_not_validated_and_stays_on_the_instance():
    config = Config()
    config.EPSILON = "not a number"
    assert config.EPSILON == "not a number"
    assert Config().EPSILON == nalvo_shared.CONFIG.EPSILON


def test_keyword_argument_of_the_wrong_type_is_refused():
    from pydantic import ValidationError

    with pytest.raises(ValidationError):
        Config(EPSILON="not a number")


SECRET = "s3cr%t!pw"

MASK_CASES = [
    ("postgresql://analyst:" + SECRET + "@db.internal:5432/models",
     "postgresql://analyst:***@db.internal:5432/models"),
    ("mssql+pymssql://sa:" + SECRET + "@10.0.0.4/store", "mssql+pymssql://sa:***@10.0.0.4/store"),
    # a password holding "/" or ":" is still cut at the "@" that ends the user part
    ("mysql://u:pa/ss:" + SECRET + "@host/db", "mysql://u:***@host/db"),
    ("postgresql://host/db?user=u&password=" + SECRET + "&sslmode=require",
     "postgresql://host/db?user=u&password=***&sslmode=require"),
    # nothing to hide
    ("sqlite+pysqlite:///nalvo-3.7.0.db", "sqlite+pysqlite:///nalvo-3.7.0.db"),
    ("sqlite:///data/a@b.db", "sqlite:///data/a@b.db"),
    ("mysql://user@host/db", "mysql://user@host/db"),
    (None, None),
]


@pytest.mark.parametrize("url, shown", MASK_CASES)
def test_mask_url(url, shown):
    assert mask_url(url) == shown


def test_database_password_never_shown_by_settings():
    config = Config(DB_ENGINE_URL="postgresql://analyst:" + SECRET + "@db.internal/models")
    console = Console(record=True, width=400)
    console.print(config)
    shown = [repr(config), str(config), console.export_text(), f"{config}", f"{config!r}"]
    for text in shown:
        assert SECRET not in text
        assert "postgresql://analyst:***@db.internal/models" in text
    # the value itself is untouched
    assert config.DB_ENGINE_URL == "postgresql://analyst:" + SECRET + "@db.internal/models"


def test_database_password_from_secrets_file_not_printed(run_python, tmp_path):
    (tmp_path / ".secrets.toml").write_text(
        '[default]\nDB_ENGINE_URL = "postgresql://analyst:' + SECRET + '@db.internal/models"\n'
    )
    values = run_python(
        """
        import json, nalvo_shared
        print(json.dumps([repr(nalvo_shared.CONFIG), str(nalvo_shared.CONFIG),
                          repr(nalvo_shared.db), nalvo_shared.db.DB_URL]))
        """
    )
    *shown, url = values
    assert url == "postgresql://analyst:" + SECRET + "@db.internal/models"
    for text in shown:
        assert SECRET not in text
        assert "analyst:***@db.internal" in text
