"""The one runner of row parts: bounds cut by the rows alone, results in part order, one
shared pool whatever the number of callers, parts that split again run in place."""
import multiprocessing
import os
import threading

import pytest

from nalvo_vuzozodov._engine_api import parts
from nalvo_vuzozodov._engine_api.parts import MAX_PARTS, on_threads, row_parts


@pytest.mark.parametrize(
    "rows, part_rows, align, max_parts",
    [(0, 100, 1, MAX_PARTS), (1, 100, 1, MAX_PARTS), (100, 100, 1, MAX_PARTS),
     (101, 100, 1, MAX_PARTS), (10_000, 97, 1, MAX_PARTS), (5_000_000, 1 << 19, 2048, MAX_PARTS),
     (4097, 2048, 2048, MAX_PARTS), (3 * 2048 + 5, 1000, 2048, MAX_PARTS), (10_000, 97, 1, 4)],
)
def test_row_parts_cover_the_rows_in_order(rows, part_rows, align, max_parts):
    bounds = row_parts(rows, part_rows, align, max_parts)
    assert bounds[0][0] == 0 and bounds[-1][1] == rows
    assert all(stop == start for (_, stop), (start, _) in zip(bounds, bounds[1:]))
    assert 1 <= len(bounds) <= max_parts
    assert all((stop - start) % align == 0 for start, stop in bounds[:-1])
    if rows > part_rows:
        assert len(bounds) > 1


def _threads_of_the_pool():
    return {t.ident for t in threading.enumerate() if t.name.startswith("nalvo-parts")}


def test_callers_on_many_threads_share_one_pool():
    used = set()
    lock = threading.Lock()

    def part(start, stop):
        with lock:
            used.add(threading.get_ident())
        return start, stop

    bounds = row_parts(10_000, 100)
    results = []

    def caller():
        results.append(on_threads(part, bounds))

    callers = [threading.Thread(target=caller) for _ in range(12)]
    for thread in callers:
        thread.start()
    for thread in callers:
        thread.join(60)
    assert results == [bounds] * 12  # every caller gets its parts back in order
    pool = _threads_of_the_pool()
    assert used <= pool and len(pool) <= (os.cpu_count() or 1)


def test_a_part_that_splits_again_runs_its_parts_in_place():
    def inner(start, stop):
        return threading.get_ident()

    def outer(start, stop):
        return threading.get_ident(), on_threads(inner, [(0, 1), (1, 2), (2, 3)])

    # More outer parts than threads: were the inner parts queued on the busy pool, the
    # outer ones would wait for them for ever.
    results = on_threads(outer, [(k, k + 1) for k in range(4 * (os.cpu_count() or 1))])
    assert all(inner_threads == [thread] * 3 for thread, inner_threads in results)


def _run_in_child(queue):
    queue.put(on_threads(lambda start, stop: stop - start, [(0, 2), (2, 5)]))


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_forked_child_makes_a_pool_of_its_own():
    on_threads(lambda start, stop: None, [(0, 1), (1, 2)])  # the parent's pool exists
    assert parts._pool is not None
    context = multiprocessing.get_context("fork")
    queue = context.Queue()
    child = context.Process(target=_run_in_child, args=(queue,))
    child.start()
    assert queue.get(timeout=60) == [2, 3]
    child.join(60)
    assert child.exitcode == 0


AT_EXIT = """
import atexit, sys
import numpy as np, pandas as pd
import nalvo_vuzozodov as nv

rows = 600_000
rng = np.random.default_rng(5)
groups = pd.DataFrame({"A": rng.integers(0, 2, rows)})
groups["B"] = 1 - groups["A"]
outcome = pd.Series(rng.integers(0, 2, rows))

def air():
    result = nv.adverse_impact_ratio(
        group_data=groups, protected_groups=["A"], reference_groups=["B"],
        group_categories=["G"], outcome=outcome,
        air_threshold=0.8, percent_difference_threshold=0.2,
    )
    return result.summary_table.to_json()

if sys.argv[1] == "before":
    print(air())  # the pool exists, and is shut down before the handler runs
atexit.register(lambda: print(air(), flush=True))
"""


@pytest.mark.parametrize("pool_before_exit", ["before", "not-before"])
def test_metrics_run_in_a_handler_at_the_interpreters_exit(tmp_path, pool_before_exit):
    import subprocess
    import sys

    script = tmp_path / "at_exit.py"
    script.write_text(AT_EXIT)
    done = subprocess.run([sys.executable, str(script), pool_before_exit], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0 and "Error" not in done.stderr, done.stderr[-2000:]
    lines = done.stdout.splitlines()
    assert len(lines) == (2 if pool_before_exit == "before" else 1)
    assert len(set(lines)) == 1  # the same table as on the pool


AFFINITY = """
import os, threading
import numpy as np, pandas as pd
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import nalvo_vuzozodov as nv

rows = 2_000_000
groups = pd.DataFrame({"A": np.arange(rows) % 2})
groups["B"] = 1 - groups["A"]
nv.adverse_impact_ratio(
    group_data=groups, protected_groups=["A"], reference_groups=["B"], group_categories=["G"],
    outcome=pd.Series(np.arange(rows) % 3 == 0).astype(int),
    air_threshold=0.8, percent_difference_threshold=0.2,
)
print(sum(t.name.startswith("nalvo-parts") for t in threading.enumerate()))
"""


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="needs CPU affinity")
def test_the_pool_has_no_more_threads_than_the_process_may_use(tmp_path):
    import subprocess
    import sys

    script = tmp_path / "affinity.py"
    script.write_text(AFFINITY)
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["1"]
