"""A daemon thread that is inside the engine when the program ends: the finalizing
interpreter refuses it the lock that it asks back, and the program still exits with
status 0."""
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import nalvo_vuzozodov

# The directory that holds the package under test (the source tree or site-packages).
PACKAGE_ROOT = str(Path(nalvo_vuzozodov.__file__).resolve().parent.parent)

# Runs of the program at each size, side by side: the thread is ended at a different point
# of a call in each.
RUNS = 6

PROGRAM = """
import sys, threading, time
import numpy as np, pandas as pd
import nalvo_vuzozodov as nv

rows = int(sys.argv[1])
groups = pd.DataFrame({"A": np.arange(rows) % 2})
groups["B"] = 1 - groups["A"]
outcome = pd.Series((np.arange(rows) % 3 == 0).astype(int))
calls = 0
first = threading.Event()

def keep_calling():
    global calls
    while True:
        nv.adverse_impact_ratio(
            group_data=groups, protected_groups=["A"], reference_groups=["B"],
            group_categories=["G"], outcome=outcome,
            air_threshold=0.8, percent_difference_threshold=0.2,
        )
        calls += 1
        first.set()

threading.Thread(target=keep_calling, daemon=True).start()
first.wait(120)
time.sleep(1)
print("calls:", calls, flush=True)
"""


@pytest.mark.parametrize("rows", [10**5, 2 * 10**6], ids=["one-part", "parts-on-threads"])
def test_a_daemon_thread_in_the_engine_at_exit_leaves_a_clean_exit(tmp_path, rows):
    script = tmp_path / "daemon_at_exit.py"
    script.write_text(PROGRAM)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [PACKAGE_ROOT, env.get("PYTHONPATH")]))
    runs = [
        subprocess.Popen([sys.executable, str(script), str(rows)], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=env, cwd=str(tmp_path))
        for _ in range(RUNS)
    ]
    ended = []
    for run in runs:
        try:
            out, err = run.communicate(timeout=180)
        except subprocess.TimeoutExpired:
            run.kill()
            out, err = run.communicate()
        ended.append((run.returncode, out, err))
    failed = [(code, out, err[-2000:]) for code, out, err in ended
              if code != 0 or not re.fullmatch(r"calls: [1-9]\d*\n", out)]
    assert not failed, f"{len(failed)} of {RUNS} runs failed: {failed}"
