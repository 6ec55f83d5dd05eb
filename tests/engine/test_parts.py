"""The one runner of row parts: bounds cut by the rows alone, results in part order, one
shared pool whatever the number of callers, parts that split again run in place."""
import multiprocessing
import os
import signal
import subprocess
import sys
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
    """A shared pool made for the test alone, with ``cpus`` threads at most (as many as
    the CPUs by default); its threads end once they have served what it holds."""
    made = []

    def make(cpus=ALL_CPUS):
        made.append(parts._Pool(cpus, name="test-parts"))
        monkeypatch.setattr(parts, "_pool", made[-1])
        return made[-1]

    yield make
    for pool in made:
        for _ in range(pool._threads):
            pool.tasks.put(None)


@pytest.mark.parametrize("cpus, count, held", [
    (1, 8, ()),
    (1, 8, (0,)),
    (2, 3, (0, 1)),
    (ALL_CPUS, 2 * ALL_CPUS + 2, tuple(range(ALL_CPUS))),
    (ALL_CPUS, 200, (3, 40)[:ALL_CPUS]),
], ids=["one CPU", "one CPU, first part held", "two CPUs, both held", "all CPUs, all held",
        "all CPUs, many parts"])
def test_each_part_runs_once_in_order_on_no_more_threads_than_cpus(own_pool, cpus, count,
                                                                     held):
    part = _Counted(count, held)
    pool = own_pool(cpus)
    opener = threading.Thread(target=part.hold_until_started)
    opener.start()
    assert on_threads(part, [(k,) for k in range(count)]) == [k * k for k in range(count)]
    opener.join(WAIT)
    assert part.runs == [1] * count
    assert pool._threads <= cpus
    assert on_threads(part, [(k,) for k in range(count)]) == [k * k for k in range(count)]
    assert pool._threads <= cpus


@pytest.mark.parametrize("cpus", [1, ALL_CPUS], ids=["one CPU", "all CPUs"])
@pytest.mark.parametrize("fails", [0, 2])
def test_a_failed_part_stops_the_parts_not_started(own_pool, cpus, fails):
    part = _Counted(8, held=(fails,), fails=fails)
    own_pool(cpus)
    part.gate.set()
    with pytest.raises(ValueError, match=f"part {fails} failed"):
        on_threads(part, [(k,) for k in range(8)])
    assert part.runs[fails] == 1 and max(part.runs) == 1
    if cpus == 1:  # one thread takes the parts in order
        assert part.runs == [1] * (fails + 1) + [0] * (7 - fails)
    assert on_threads(lambda k: k, [(k,) for k in range(8)]) == list(range(8))


def _threads_run_out(given):
    """A start of threads that the system gives ``given`` threads and no more."""
    started = []

    def start(function, arguments):
        if len(started) == given:
            raise RuntimeError("can't start new thread")
        started.append(parts._thread.start_new_thread(function, arguments))

    return start


def test_a_pool_that_cannot_start_a_thread_raises_and_runs_no_part(own_pool, monkeypatch):
    part = _Counted(4)
    own_pool()
    with monkeypatch.context() as patch:
        patch.setattr(parts, "_start_new_thread", _threads_run_out(0))
        with pytest.raises(RuntimeError, match="can't start new thread"):
            on_threads(part, [(k,) for k in range(4)])
    # Once threads start again, the next call is served, and the parts refused before
    # never run.
    assert on_threads(lambda k: k, [(k,) for k in range(4)]) == list(range(4))
    assert part.runs == [0] * 4


def test_a_pool_short_of_threads_serves_the_call_on_those_it_has(own_pool, monkeypatch):
    part = _Counted(6, held=(0,))
    pool = own_pool(4)
    monkeypatch.setattr(parts, "_start_new_thread", _threads_run_out(2))
    opener = threading.Thread(target=part.hold_until_started)
    opener.start()
    assert on_threads(part, [(k,) for k in range(6)]) == [k * k for k in range(6)]
    opener.join(WAIT)
    assert part.runs == [1] * 6 and pool._threads == 2


@pytest.mark.skipif(not hasattr(signal, "pthread_kill"), reason="needs pthread_kill")
@pytest.mark.parametrize("cpus", [1, ALL_CPUS], ids=["one CPU", "all CPUs"])
def test_an_interrupted_call_starts_no_more_parts_and_the_next_call_works(own_pool, cpus):
    # Each thread of the pool holds a part when the caller is interrupted, as Ctrl-C does.
    part = _Counted(3 * cpus + 2, held=range(cpus))
    own_pool(cpus)

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    def interrupt_once_held():
        for index in range(cpus):
            assert part.started[index].wait(WAIT)
        signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR1)

    previous = signal.signal(signal.SIGUSR1, interrupt)
    try:
        interrupter = threading.Thread(target=interrupt_once_held)
        interrupter.start()
        with pytest.raises(KeyboardInterrupt):
            on_threads(part, [(k,) for k in range(len(part.runs))])
        interrupter.join(WAIT)
    finally:
        signal.signal(signal.SIGUSR1, previous)
    part.gate.set()
    assert on_threads(lambda k: -k, [(k,) for k in range(20)]) == [-k for k in range(20)]
    assert part.runs == [1] * cpus + [0] * (len(part.runs) - cpus)


INTERRUPTED = """
import random, signal, sys
import numpy as np, pandas as pd
import nalvo_vuzozodov as nv
from nalvo_vuzozodov._engine_api.parts import on_threads

what, calls, longest = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])  # seconds
rng = np.random.default_rng(3)
if what == "parts":
    values = rng.random(200_000)
    bounds = [(k * 12_500, (k + 1) * 12_500) for k in range(16)]

    def run():
        return on_threads(lambda start, stop: values[start:stop].sum(), bounds)

    def same(first, second):
        return first == second
else:
    rows = 300_000  # three parts
    groups = pd.DataFrame({"A": rng.integers(0, 2, rows)})
    groups["B"] = 1 - groups["A"]
    outcome = pd.Series(rng.integers(0, 2, rows))

    def run():
        return nv.adverse_impact_ratio(
            group_data=groups, protected_groups=["A"], reference_groups=["B"],
            group_categories=["G"], outcome=outcome,
            air_threshold=0.8, percent_difference_threshold=0.2,
        ).summary_table

    def same(first, second):
        return first.equals(second)


def interrupt(signum, frame):
    raise KeyboardInterrupt


expected = run()
signal.signal(signal.SIGALRM, interrupt)
moments = random.Random(5)
interrupted = 0
for _ in range(calls):
    try:
        try:
            signal.setitimer(signal.ITIMER_REAL, moments.uniform(longest / 100, longest))
            run()
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    except KeyboardInterrupt:
        interrupted += 1
assert same(run(), expected)
print(interrupted > calls // 10, flush=True)
"""


@pytest.mark.parametrize("what, calls, longest", [
    ("parts", 3000, 0.0005),
    ("metric", 3000, 0.002),
], ids=["parts", "adverse impact ratio"])
def test_interrupts_at_random_moments_leave_the_pool_working(tmp_path, what, calls, longest):
    script = tmp_path / "interrupted.py"
    script.write_text(INTERRUPTED)
    done = subprocess.run([sys.executable, str(script), what, str(calls), str(longest)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]  # an interrupt raises nothing else
    assert done.stdout.split() == ["True"]  # many calls were interrupted


MAIN_ENDS = """
import threading, time
from nalvo_vuzozodov._engine_api.parts import on_threads

COUNT = 2_000
calling = threading.Event()


def caller():
    most, calls, ended = 0, 0, None
    while ended is None or time.monotonic() < ended + 0.5:
        runs = [0] * COUNT
        lock = threading.Lock()

        def part(index):
            with lock:
                runs[index] += 1
            return index

        assert on_threads(part, [(k,) for k in range(COUNT)]) == list(range(COUNT))
        most, calls = max(most, max(runs)), calls + 1
        calling.set()
        if ended is None and not threading.main_thread().is_alive():
            ended = time.monotonic()
    print(most, calls > 1, flush=True)


threading.Thread(target=caller).start()
calling.wait(60)  # the main thread ends while the other one calls
"""


def test_a_call_on_a_thread_of_its_own_goes_on_as_the_main_thread_ends(tmp_path):
    script = tmp_path / "main_ends.py"
    script.write_text(MAIN_ENDS)
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0 and "Error" not in done.stderr, done.stderr[-2000:]
    assert done.stdout.split() == ["1", "True"]  # each part ran once


IN_FINALIZING = """
import numpy as np, pandas as pd
import nalvo_vuzozodov as nv


class Report:
    def __init__(self, rows):
        self.groups = pd.DataFrame({"A": np.arange(rows) % 2, "B": 1 - np.arange(rows) % 2})
        self.outcome = pd.Series((np.arange(rows) % 3 == 0).astype(int))
        self.air, self.print = nv.adverse_impact_ratio, print

    def __del__(self):
        self.print("start", flush=True)
        self.air(group_data=self.groups, protected_groups=["A"], reference_groups=["B"],
                 group_categories=["G"], outcome=self.outcome, air_threshold=0.8,
                 percent_difference_threshold=0.2)


report = Report(2_000_000)  # many parts, in a finalizer run as the interpreter ends
"""


def test_a_call_while_the_interpreter_finalizes_does_not_wait_for_the_pool(tmp_path):
    script = tmp_path / "in_finalizing.py"
    script.write_text(IN_FINALIZING)
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          timeout=120)
    assert done.stdout.split() == ["start"]  # it ended, whatever the call could still do
