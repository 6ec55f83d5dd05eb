"""Rows in parts on threads: the one runner of the engine's passes that split their rows.

The engine releases the interpreter's lock, so parts of one pass run side by side on the
threads of one pool, made on first use and shared by every caller in the process: callers
on threads of their own, or a part that splits again, never multiply threads. The pool
has at most as many threads as the CPUs that the process may run on, and the interpreter
does not wait for them at its exit. No part ever runs twice: some of them write in place.
Parts are cut by the number of rows alone and their results come back in row order, so a
result never depends on how many threads there are.

A caller may be interrupted at any moment (Ctrl-C, a signal handler that raises): its
thread hands the parts over and waits only through steps that an interrupt cannot leave
half done (a put on a simple queue, one plain lock), and the pool's own threads, which
never receive signals, do all the rest. An interrupted call raises in the caller, its
parts not started never start, and the pool goes on serving the next call.
"""
import _thread
import os
import queue
import sys
import threading
from typing import Callable, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

# At most this many parts per pass.
MAX_PARTS = 16

# The engine reads rows in blocks of this many; parts of a pass are whole numbers of them.
BLOCK_ROWS = 2048

# Rows of one part of the single-level passes (the group tallies, the confusion tally, the
# moments, the value scans). Fewer rows make one part, run in the caller's thread.
PART_ROWS = 1 << 17

# The names of the pool's threads begin with this.
THREAD_NAME = "nalvo-parts"

# Starts a thread of the pool: one call, which either starts it or raises.
_start_new_thread = _thread.start_new_thread

_worker = threading.local()


class _Call:
    """The parts of one call: run by the pool's threads in any order, each at most once;
    the last one to end releases ``done``, which the caller waits on. Once a part has
    failed or the caller has gone (interrupted), the parts not started never start."""

    __slots__ = ("function", "arguments", "results", "errors", "cancelled", "remaining",
                 "_count_lock", "done")

    def __init__(self, function: Callable, arguments: List[tuple]) -> None:
        self.function = function
        self.arguments = arguments
        self.results: list = [None] * len(arguments)
        self.errors: List[Optional[BaseException]] = [None] * len(arguments)
        self.cancelled = False
        self.remaining = len(arguments)
        self._count_lock = threading.Lock()
        self.done = threading.Lock()
        self.done.acquire()

    def run(self, index: int) -> None:
        """Runs part ``index`` unless the call is cancelled; only for a thread of the pool."""
        if not self.cancelled:
            try:
                self.results[index] = self.function(*self.arguments[index])
            except BaseException as error:
                self.errors[index] = error
                self.cancelled = True
        with self._count_lock:
            self.remaining -= 1
            last = self.remaining == 0
        if last:
            self.done.release()

    def outcome(self) -> list:
        """The results in order, or the error of the first failed part raised."""
        for error in self.errors:
            if error is not None:
                self.errors = []  # no cycle through the frames of the error
                try:
                    raise error
                finally:
                    del error
        return self.results


class _Pool:
    """Threads that take ``(call, index)`` from one queue and run that part. A thread
    that takes a part while others wait in the queue, none of the threads idle and fewer
    than ``size`` threads in all, starts one more thread first; the caller starts only the
    first one. The threads are the interpreter's daemons: it does not wait for them at
    its exit. ``None`` in the queue ends the thread that takes it."""

    def __init__(self, size: int, name: str = THREAD_NAME) -> None:
        self.size = size
        self.name = name
        self.tasks: "queue.SimpleQueue" = queue.SimpleQueue()
        self._lock = threading.Lock()
        self._threads = 0
        self._idle = 0
        self._named = 0

    def hand_over(self, call: _Call) -> None:
        """Puts each part of ``call`` in the queue, then makes sure a thread serves it.
        Raises the system's error when not even one thread can start."""
        put = self.tasks.put
        for index in range(len(call.arguments)):
            put((call, index))
        if self._threads == 0:
            with self._lock:
                if self._threads == 0:
                    self._start_thread()

    def _start_thread(self) -> None:
        # Called with the lock held. The thread is counted before it starts, so that an
        # interrupt raised as the start returns leaves the count right; a start that
        # fails takes the count back.
        self._threads += 1
        try:
            _start_new_thread(self._serve, ())
        except RuntimeError:  # the system gives no more threads
            self._threads -= 1
            raise

    def _serve(self) -> None:
        _worker.active = True
        with self._lock:
            self._named += 1
            threading.current_thread().name = f"{self.name}_{self._named}"
        tasks = self.tasks
        while True:
            with self._lock:
                self._idle += 1
            task = tasks.get()
            with self._lock:
                self._idle -= 1
                if task is None:
                    self._threads -= 1
                    return
                if self._idle == 0 and self._threads < self.size and not tasks.empty():
                    try:
                        self._start_thread()
                    except RuntimeError:
                        pass  # the threads there are serve the queue
            call, index = task
            del task
            call.run(index)
            del call


_pool: Optional[_Pool] = None
_pool_lock = threading.Lock()


def _forget_pool() -> None:
    # A child process made by fork has none of its parent's threads.
    global _pool, _pool_lock
    _pool = None
    _pool_lock = threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_pool)


def _usable_cpus() -> int:
    # The CPUs that the process may run on, where the system tells; else all of them.
    if hasattr(os, "sched_getaffinity"):
        try:
            return max(1, len(os.sched_getaffinity(0)))
        except OSError:
            pass
    return os.cpu_count() or 1


def _shared_pool() -> _Pool:
    global _pool
    pool = _pool
    if pool is None:
        with _pool_lock:
            if _pool is None:
                _pool = _Pool(_usable_cpus())
            pool = _pool
    return pool


def on_threads(function: Callable, arguments: Iterable[tuple]) -> list:
    """``function`` of each tuple of arguments, on the shared pool when there are several
    (the engine releases the GIL), the results in the order of the arguments. The caller's
    thread wakes as soon as the last one is done. Called from a thread of the pool itself,
    the parts run one after another in that thread: a part never waits for the pool that
    it occupies, nor while the interpreter finalizes. After a failed part, those not started yet never start, and the first
    failed part's error is raised once the others have ended. An interrupt of the caller
    is raised at once; the parts not started then never start. When not one thread of
    the pool can start, the system's error is raised and no part runs. No part ever runs
    twice."""
    arguments = list(arguments)
    # While the interpreter finalizes, the pool's threads can no longer run Python code.
    if len(arguments) <= 1 or getattr(_worker, "active", False) or sys.is_finalizing():
        return [function(*each) for each in arguments]
    call = _Call(function, arguments)
    try:
        _shared_pool().hand_over(call)
        call.done.acquire()
    except BaseException:
        call.cancelled = True
        raise
    return call.outcome()


def row_parts(
    rows: int, part_rows: int, align: int = 1, max_parts: int = MAX_PARTS
) -> List[Tuple[int, int]]:
    """Bounds (start, stop) of about equal parts of ``rows`` rows, about ``part_rows``
    each and at most ``max_parts``; each part but the last a multiple of ``align`` rows.
    One part (possibly empty) when the rows are few."""
    count = min(max_parts, -(-rows // part_rows))
    if count <= 1:
        return [(0, rows)]
    size = -(-rows // count)
    size = -(-size // align) * align
    return [(start, min(rows, start + size)) for start in range(0, rows, size)]


def sum_parts(parts: List[np.ndarray]) -> np.ndarray:
    """The parts' sums added in order with compensation (Neumaier); a sum that is not
    finite is the plain one."""
    total = parts[0].astype(np.float64, copy=True)
    compensation = np.zeros_like(total)
    for part in parts[1:]:
        with np.errstate(invalid="ignore"):
            step = total + part
            compensation += np.where(
                np.abs(total) >= np.abs(part), (total - step) + part, (part - step) + total
            )
        total = step
    with np.errstate(invalid="ignore"):
        return np.where(np.isfinite(total), total + compensation, total)


def pass_parts(rows: int) -> List[Tuple[int, int]]:
    """The parts of a single-level pass over ``rows`` rows: whole numbers of the engine's
    blocks, about ``PART_ROWS`` each (one part when the rows are few)."""
    return row_parts(rows, PART_ROWS, align=BLOCK_ROWS)


def run_parts(kernel: Callable[[int, int], dict], rows: int) -> List[dict]:
    """``kernel(start, stop)`` of each part of a single-level pass, on the shared pool, the
    results in row order."""
    return on_threads(kernel, pass_parts(rows))


def add_parts(results: List[dict], names: Sequence[str]) -> Dict[str, np.ndarray]:
    """The named sums of the parts' results, each added over the parts in row order with
    compensation (``sum_parts``), all in one merge. Counts, whole numbers far below 2**53,
    add exactly."""
    if len(results) == 1:
        return {name: np.asarray(results[0][name], dtype=np.float64) for name in names}
    shapes = [np.shape(results[0][name]) for name in names]
    merged = sum_parts(
        [np.concatenate([np.ravel(result[name]) for name in names]) for result in results]
    )
    bounds = np.cumsum([int(np.prod(shape)) for shape in shapes])[:-1]
    return {
        name: piece.reshape(shape)
        for name, shape, piece in zip(names, shapes, np.split(merged, bounds))
    }


def any_parts(values: list):
    """Flags of the parts combined by "or": a flag, a list of flags (position by
    position) or a dict of flags (name by name), as each part gives it."""
    first = values[0]
    if isinstance(first, dict):
        return {name: any(value[name] for value in values) for name in first}
    if isinstance(first, (list, tuple)):
        return [any(flags) for flags in zip(*values)]
    return any(values)
