import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import nalvo_shared

# The directory that holds the packages under test (the source tree or site-packages).
PACKAGE_ROOT = str(Path(nalvo_shared.__file__).resolve().parent.parent)


@pytest.fixture
def run_python(tmp_path):
    """Run code in a fresh interpreter (settings are fixed at import) and return its JSON output.

    The child runs in its own working directory, with no NALVO_ variable inherited, and
    prints one JSON document as the last line of its output. With ``raw`` the finished
    process itself is returned, whatever its exit status.
    """

    def run(code, cwd=None, env=None, script_dir=None, raw=False):
        child_env = {k: v for k, v in os.environ.items() if not k.startswith("NALVO_")}
        child_env.pop("ENV_FOR_DYNACONF", None)
        child_env.pop("SETTINGS_FILE_FOR_DYNACONF", None)
        child_env["PYTHONPATH"] = PACKAGE_ROOT
        child_env.update(env or {})
        source = textwrap.dedent(code)
        if script_dir is not None:
            script = Path(script_dir) / "child_script.py"
            script.write_text(source)
            command = [sys.executable, str(script)]
        else:
            command = [sys.executable, "-c", source]
        done = subprocess.run(
            command,
            cwd=str(cwd or tmp_path),
            env=child_env,
            capture_output=True,
            text=True,
        )
        if raw:
            return done
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.strip().splitlines()[-1])

    return run


@pytest.fixture
def package_root():
    """The directory that holds the packages under test."""
    return PACKAGE_ROOT
