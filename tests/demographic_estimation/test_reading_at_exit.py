"""A reference table read by daemon threads as the program ends: the program ends."""
import gzip
import subprocess
import sys

import numpy as np
import pandas as pd

from nalvo_vuzozodov.demographic_estimation._race_surnames import SURNAME_COLUMNS

RUNS = 8

PROGRAM = """
import random, sys, threading, time
from nalvo_vuzozodov import const
from nalvo_vuzozodov.demographic_estimation import _cache
from nalvo_vuzozodov.demographic_estimation._race_surnames import load_surname_data

_cache.CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR = sys.argv[1]
const.DI_DATA_BASE_URL = "http://127.0.0.1:9"  # nothing is downloaded
read = threading.Event()


def keep_reading():
    while True:
        load_surname_data()
        read.set()


for _ in range(3):
    threading.Thread(target=keep_reading, daemon=True).start()
read.wait(120)
time.sleep(random.Random(int(sys.argv[2])).uniform(0, 0.3))
print("ending", flush=True)
"""


def test_daemon_threads_reading_a_table_let_the_program_end(tmp_path):
    rows = 300_000
    rng = np.random.default_rng(1)
    table = pd.DataFrame({"SURNAME": [f"S{k:07d}" for k in range(rows)]})
    for column in SURNAME_COLUMNS[1:]:
        table[column] = rng.random(rows)
    cache = tmp_path / "cache"
    cache.mkdir()
    with gzip.open(cache / "surname_2010_proportion.csv.gz", "wt", compresslevel=1) as file:
        table.to_csv(file, index=False)
    script = tmp_path / "reading_at_exit.py"
    script.write_text(PROGRAM)
    runs = [subprocess.Popen([sys.executable, str(script), str(cache), str(seed)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for seed in range(RUNS)]
    ended = []
    for run in runs:
        try:
            out, err = run.communicate(timeout=90)
        except subprocess.TimeoutExpired:
            run.kill()
            out, err = run.communicate()
            out += "(did not end)"
        ended.append((run.returncode, out, err[-1000:]))
    failed = [each for each in ended if each[:2] != (0, "ending\n")]
    assert not failed, f"{len(failed)} of {RUNS} runs failed: {failed}"
