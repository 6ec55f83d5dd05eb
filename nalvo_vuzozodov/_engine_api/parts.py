"""Rows in parts on threads: the one runner of the engine's passes that split their rows.

The engine releases the interpreter's lock, so parts of one pass run side by side on the
threads of one pool, made on first use and shared by every caller in the process: callers
on threads of their own, or a part that splits again, never multiply threads. The pool
has at most as many threads as the CPUs that the process may run on; when it takes no
more work (shut down at the interpreter's exit, even while a call hands it its parts),
the parts that it has not started run in the caller's thread. No part ever runs twice:
some of them write in place. Parts are cut by the number of rows alone and their results
come back in row order, so a result never depends on how many threads there are.
"""
import os
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import Callable, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

# At most this many parts per pass.
MAX_PARTS = 16

# The engine reads rows in blocks of this many; parts of a pass are whole numbers of them.
BLOCK_ROWS = 2048

# Rows of one part of the single-level passes (the group tallies, the confusion tally, the
# moments, the value scans). Fewer rows make one part, run in the caller's thread.
PART_ROWS = 1 << 17

_pool: Optional[ThreadPoolExecutor] = None
_pool_lock = threading.Lock()
_worker = threading.local()


def _mark_worker() -> None:
    _worker.active = True


def _forget_pool() -> None:
    # A child process made by fork has none of its parent's threads.
    global _pool
    _pool = None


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


def _shared_pool() -> ThreadPoolExecutor:
    global _pool
    pool = _pool
    if pool is None:
        with _pool_lock:
            if _pool is None:
                _pool = ThreadPoolExecutor(
                    max_workers=_usable_cpus(),
                    thread_name_prefix="nalvo-parts",
                    initializer=_mark_worker,
                )
            pool = _pool
    return pool


# What the pool says when it takes no more work: shut down, or the interpreter is ending.
_SHUT_DOWN = (
    "cannot schedule new futures after shutdown",
    "cannot schedule new futures after interpreter shutdown",
)


class _Part:
    """One part of a call, run by whichever takes it first, a thread of the pool or the
    caller's thread, and by no one else. Handing a part over may fail after the pool has
    queued it (a thread that could not start): the pool may still run it, or the caller
    takes it first and drops it."""

    __slots__ = ("_function", "_arguments", "_taken", "_done", "_result", "_error")

    def __init__(self, function: Callable, arguments: tuple) -> None:
        self._function = function
        self._arguments = arguments
        self._taken = threading.Lock()
        self._done = threading.Event()
        self._result = None
        self._error: Optional[BaseException] = None

    def take(self) -> bool:
        """Whether the part is free, in which case it is now the caller's to run or drop."""
        return self._taken.acquire(blocking=False)

    def run(self) -> None:
        """Runs the part; only for the thread that took it."""
        try:
            self._result = self._function(*self._arguments)
        except BaseException as error:
            self._error = error
        finally:
            self._done.set()

    def run_if_free(self) -> None:
        """What the pool runs: the part, unless the caller has taken it."""
        if self.take():
            self.run()

    def settle(self) -> None:
        """Drops the part if it is free, else waits until it is done."""
        if not self.take():
            self._done.wait()

    def result(self):
        """The part's result once it is done, or its error raised."""
        self._done.wait()
        error, self._error = self._error, None
        if error is None:
            return self._result
        try:
            raise error
        finally:
            del error  # no cycle through this frame


def on_threads(function: Callable, arguments: Iterable[tuple]) -> list:
    """``function`` of each tuple of arguments, on the shared pool when there are several
    (the engine releases the GIL), the results in the order of the arguments. The caller's
    thread wakes as soon as the last one is done. Called from a thread of the pool itself,
    the parts run one after another in that thread: a part never waits for the pool that
    it occupies. Nor do they wait for a pool that takes no more work (shut down at the
    interpreter's exit, even part-way through handing the parts over): the parts that it
    has not started run in the caller's thread, those that it has are waited for. When
    the pool fails to take a part otherwise (a thread that could not start), its error is
    raised once each part handed over is dropped (not started) or done. No part ever runs
    twice. After a failed part, those not started yet never start."""
    arguments = list(arguments)
    if len(arguments) <= 1 or getattr(_worker, "active", False):
        return [function(*each) for each in arguments]
    pool = _shared_pool()
    parts = [_Part(function, each) for each in arguments]
    handed = 0
    refused = False
    try:
        for part in parts:
            handed += 1  # the pool may hold the part even if handing it over fails
            pool.submit(part.run_if_free)
    except BaseException as error:
        if not (isinstance(error, RuntimeError) and str(error) in _SHUT_DOWN):
            for part in parts[:handed]:
                part.settle()
            raise
        refused = True
    try:
        results = []
        for part in parts:
            if refused and part.take():
                part.run()
            results.append(part.result())
        return results
    except BaseException:
        for part in parts:  # after a failed part, those not started yet never start
            part.take()
        raise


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
