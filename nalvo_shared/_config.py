import os
import re
from pathlib import Path
from typing import Optional

from dynaconf import Dynaconf
from pydantic import BaseModel

# The two settings files are taken from the working directory only. Given as bare names,
# the loader would also walk up from the running script and from the working directory
# (and into their "config" folders) and could pick up a file that belongs to something else.
_settings = Dynaconf(
    environments=True,
    envvar_prefix="NALVO",
    settings_files=[
        os.path.join(os.getcwd(), "settings.toml"),
        os.path.join(os.getcwd(), ".secrets.toml"),
    ],
)

_MASK = "***"
# scheme://user:password@... (the password runs up to the "@" that ends the user part)
_URL_PASSWORD = re.compile(r"^(?P<head>[\w+.-]+://[^:/@?#]*:)(?P<password>[^@]*)(?P<at>@)")
# ...?password=...&... in the query part
_QUERY_PASSWORD = re.compile(r"(?P<head>[?&](?:password|pwd|passwd)=)(?P<password>[^&#]*)", re.I)


def mask_url(url):
    """Return ``url`` with any password in it replaced by asterisks, for display."""
    if not isinstance(url, str):
        return url
    masked = _URL_PASSWORD.sub(lambda m: m.group("head") + _MASK + m.group("at"), url, count=1)
    return _QUERY_PASSWORD.sub(lambda m: m.group("head") + _MASK, masked)


class Config(BaseModel):
    DEBUG_MODE: bool = _settings.get("DEBUG_MODE", False)
    DB_ENGINE_URL: Optional[str] = _settings.get("DB_ENGINE_URL", None)
    DB_ALWAYS_REBUILD: bool = _settings.get("DB_ALWAYS_REBUILD", False)
    DB_USE_TEST_CONFIG: bool = _settings.get("DB_USE_TEST_CONFIG", False)
    DB_ECHO: bool = _settings.get("DB_ECHO", False)
    OUTPUT_PATH: str = _settings.get(
        "OUTPUT_PATH", str(Path(__file__).parent.parent / ".output")
    )
    PICKLE_STORE_PATH: str = _settings.get(
        "PICKLE_STORE_PATH", str(Path(__file__).parent.parent / ".output" / ".store")
    )
    SHOW_CONSOLE_OUTPUT: bool = _settings.get("SHOW_CONSOLE_OUTPUT", True)
    SHOW_CONSOLE_DETAIL: bool = _settings.get("SHOW_CONSOLE_DETAIL", False)
    SHOW_PROGRESS: bool = _settings.get("SHOW_PROGRESS", True)
    CAPTURE_DEPENDENCY_LOGGING: bool = _settings.get("CAPTURE_DEPENDENCY_LOGGING", False)
    LOG_LEVEL: str = _settings.get("LOG_LEVEL", "DEBUG")
    LOG_FILE: str = _settings.get(
        "LOG_FILE", str(Path(__file__).parent.parent / ".output" / "logs" / "nalvo_{time}.log")
    )
    LOG_FILE_RETENTION: str = _settings.get("LOG_FILE_RETENTION", "10 days")
    AVAILABLE_COLOR_PALLETE: list = _settings.get(
        "AVAILABLE_COLOR_PALLETE",
        [
            "#AF3D31",
            "#2C6FBF",
            "#2A9E35",
            "#7C308E",
            "#BCA958",
            "#3E2599",
            "#32759B",
            "#719E10",
        ],
    )
    GROUP_COLOR_MAPPING: dict = _settings.get("GROUP_COLOR_MAPPING", {})
    H2O_FILE_STORE_PATH: str = _settings.get("H2O_FILE_STORE_PATH", "./.output/.h2o-estimators")
    SETTINGS_FILE_ID: Optional[str] = _settings.get("SETTINGS_FILE_ID", None)
    DEMOGRAPHIC_ESTIMATION_DATA_DIR: str = _settings.get(
        "DEMOGRAPHIC_ESTIMATION_DATA_DIR", str(Path.home() / ".cache" / "nalvo_vuzozodov")
    )
    SHRINK_STATSMODELS_OBJECTS: bool = _settings.get("SHRINK_STATSMODELS_OBJECTS", True)
    DISABLE_LIVE_EPOCH_SCATTER: bool = _settings.get("DISABLE_LIVE_EPOCH_SCATTER", False)
    HYPERPARAMETER_TUNING_DELTA: float = _settings.get("HYPERPARAMETER_TUNING_DELTA", 0.99)
    EPSILON: float = _settings.get("EPSILON", 1e-06)

    def __repr_args__(self):
        # repr(), str(), print() and rich all go through here: never show a database password.
        return [
            (name, mask_url(value) if name == "DB_ENGINE_URL" else value)
            for name, value in super().__repr_args__()
        ]
