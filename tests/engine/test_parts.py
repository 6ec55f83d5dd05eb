"""The one runner of row parts: bounds cut by the rows alone, results in part order, one
shared pool whatever the number of callers, parts that split again run in place."""
import multiprocessing
import os
import threading
from concurrent.futures import ThreadPoolExecutor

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


# Every wait in the tests below ends after this many seconds at most.
WAIT = 60

# The threads of the shared pool when the process may use all the CPUs it is given.
ALL_CPUS = parts._usable_cpus()


class _Counted:
    """A part that counts its runs and gives back its index squared. The parts named in
    ``held`` hold their thread until ``gate`` opens; the part ``fails`` raises."""

    def __init__(self, count, held=(), fails=None):
        self.runs = [0] * count
        self.started = [threading.Event() for _ in range(count)]
        self.ended = [False] * count
        self.gate = threading.Event()
        self._held = set(held)
        self._fails = fails
        self._lock = threading.Lock()

    def __call__(self, index):
        with self._lock:
            self.runs[index] += 1
        self.started[index].set()
        if index in self._held:
            self.gate.wait(WAIT)
        self.ended[index] = True
        if index == self._fails:
            raise ValueError(f"part {index} failed")
        return index * index

    def hold_until_started(self):
        """Waits until each held part has started (and holds its thread), then opens the
        gate."""
        for index in self._held:
            assert self.started[index].wait(WAIT)
        self.gate.set()


@pytest.fixture
def own_pool(monkeypatch):
    """A shared pool made for the test alone, drained and ended after it; ``cpus`` sets
    the CPUs that the process may use (all of them by default)."""
    monkeypatch.setattr(parts, "_pool", None)

    def make(cpus=None):
        if cpus is not None:
            monkeypatch.setattr(parts, "_usable_cpus", lambda: cpus)
        return parts._shared_pool()

    yield make
    if parts._pool is not None:
        parts._pool.shutdown(wait=True)  # its parts wait a bounded time at most


def _shut_down_after(pool, taken, before):
    """The pool takes ``taken`` parts, then is shut down (``before`` runs first) and
    refuses the next one as a shut down pool does."""
    submit = pool.submit
    calls = []

    def submit_or_refuse(fn, *args, **kwargs):
        if len(calls) == taken:
            before()
            pool.shutdown(wait=False)
        calls.append(fn)
        return submit(fn, *args, **kwargs)

    pool.submit = submit_or_refuse


# usable CPUs, parts, parts the pool takes before it shuts down, parts that hold a thread
# until then
SHUT_DOWN_PART_WAY = {
    "one CPU, shut down before the first part": (1, 8, 0, ()),
    "one CPU, one part running, three waiting, four never handed over": (1, 8, 4, (0,)),
    "one CPU, two parts done, one running, one waiting": (1, 8, 4, (2,)),
    "one CPU, all parts but the last handed over": (1, 8, 7, (6,)),
    "all CPUs, each thread held, one part waiting": (
        None, 2 * ALL_CPUS + 2, ALL_CPUS + 1, tuple(range(ALL_CPUS))),
    "all CPUs, one thread held, the others free": (None, 2 * ALL_CPUS + 2, ALL_CPUS + 1, (0,)),
    "all CPUs, many parts, two held": (None, 200, 150, (3, 40)[:ALL_CPUS]),
}


@pytest.mark.parametrize("cpus, count, taken, held", SHUT_DOWN_PART_WAY.values(),
                         ids=SHUT_DOWN_PART_WAY.keys())
def test_a_pool_shut_down_part_way_runs_each_part_once(own_pool, cpus, count, taken, held):
    part = _Counted(count, held)
    pool = own_pool(cpus)
    _shut_down_after(pool, taken, part.hold_until_started)
    results = on_threads(part, [(k,) for k in range(count)])
    pool.shutdown(wait=True)  # nothing it holds may run after the call returns
    assert results == [k * k for k in range(count)]
    assert part.runs == [1] * count


@pytest.mark.parametrize("fails", [1, 5], ids=["in the pool", "in the caller's thread"])
def test_a_failed_part_after_the_pool_shut_down_stops_the_others(own_pool, fails):
    part = _Counted(8, held=(2,), fails=fails)
    pool = own_pool(1)
    _shut_down_after(pool, 4, part.hold_until_started)
    with pytest.raises(ValueError, match=f"part {fails} failed"):
        on_threads(part, [(k,) for k in range(8)])
    pool.shutdown(wait=True)
    assert max(part.runs) == 1
    assert part.runs[: fails + 1] == [1] * (fails + 1)  # in order, up to the failed one
    assert part.runs[max(fails + 1, 4):] == [0] * (8 - max(fails + 1, 4))  # not handed over


class _ThreadsRunOut(ThreadPoolExecutor):
    """A pool that the system gives ``threads`` threads and no more: once it has them,
    busy, handing over a part queues it, then fails as a thread that cannot start does
    (``before`` runs first)."""

    def __init__(self, threads, before):
        super().__init__(max_workers=threads + 1, thread_name_prefix="nalvo-parts",
                         initializer=parts._mark_worker)
        self._given = threads
        self._before = before

    def _adjust_thread_count(self):
        if len(self._threads) == self._given:
            self._before()
            raise RuntimeError("can't start new thread")
        super()._adjust_thread_count()


@pytest.mark.parametrize("threads", [0, 1], ids=["no thread", "one thread, busy"])
def test_a_thread_that_cannot_start_raises_and_runs_no_part_twice(monkeypatch, threads):
    part = _Counted(4, held=range(threads))
    pool = _ThreadsRunOut(threads, part.hold_until_started)
    monkeypatch.setattr(parts, "_pool", pool)
    try:
        with pytest.raises(RuntimeError, match="can't start new thread"):
            on_threads(part, [(k,) for k in range(4)])
        ended = list(part.ended)
    finally:
        pool.shutdown(wait=True)  # the part it queued last may still be run by its thread
    # The error comes once each part handed over has ended or never runs.
    assert all(ended[k] or part.runs[k] == 0 for k in range(4))
    assert part.runs[:threads] == [1] * threads  # started before the failure
    assert max(part.runs) <= 1
    assert part.runs[threads + 1:] == [0] * (3 - threads)  # never handed over


MAIN_ENDS = """
import threading
from nalvo_vuzozodov._engine_api.parts import on_threads

COUNT = 20_000
handing_over = threading.Event()


def caller():
    most = 0
    while True:
        runs = [0] * COUNT
        threads = set()
        lock = threading.Lock()

        def part(index):
            with lock:
                runs[index] += 1
                threads.add(threading.get_ident())
            handing_over.set()
            return index

        assert on_threads(part, [(k,) for k in range(COUNT)]) == list(range(COUNT))
        most = max(most, max(runs))
        if threads == {threading.get_ident()}:  # the pool takes no more work
            break
    print(most, flush=True)


threading.Thread(target=caller).start()
handing_over.wait(60)  # the main thread ends, and the pool with it, while parts are handed over
"""


def test_a_call_on_a_thread_of_its_own_runs_each_part_once_as_the_main_thread_ends(tmp_path):
    import subprocess
    import sys

    script = tmp_path / "main_ends.py"
    script.write_text(MAIN_ENDS)
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0 and "Error" not in done.stderr, done.stderr[-2000:]
    assert done.stdout.split() == ["1"]  # the most runs of any part
