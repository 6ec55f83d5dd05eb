"""Every public metric and group test of the table, run from eight threads at once on the
same shared frames, gives what a serial run gives."""
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
from hypothesis import given, settings
from hypothesis import strategies as st

from cases import CASES, published
from inputs import drawn_inputs

THREADS = 8
# Each drawn input is repeated this many times over, so that the engine's passes last
# long enough to overlap.
REPEATS = 400


def enlarged(kwargs: dict, times: int) -> dict:
    """The call's frame and Series repeated ``times`` over, on one shuffled integer index."""
    rows = kwargs["group_data"].shape[0] * times
    index = pd.Index(np.random.default_rng(rows).permutation(rows) + 1000)
    out = dict(kwargs)
    for name, value in kwargs.items():
        if isinstance(value, (pd.DataFrame, pd.Series)):
            out[name] = pd.concat([value] * times).set_axis(index, axis=0)
    return out


def outcome(name, kwargs):
    try:
        result = published(name)(**kwargs)
    except ValueError as error:
        return ("error", str(error))
    tables = [result.summary_table]
    significance = getattr(result, "statistical_significance", None)
    if significance is not None:
        tables.append(significance.summary_table)
    return tables


def assert_same(a, b):
    if isinstance(a, tuple):
        assert a == b
        return
    for x, y in zip(a, b, strict=True):
        pd.testing.assert_frame_equal(x, y, check_exact=True)


@settings(settings.get_profile("robustness"), max_examples=3)
@given(data=st.data())
def test_eight_threads_give_the_serial_results(data):
    calls = []
    for name, case in CASES.items():
        for _ in range(3):
            kwargs = enlarged(case.arguments(data.draw, data.draw(drawn_inputs())), REPEATS)
            if case.refusal is None or case.refusal(kwargs) is None:
                calls.append((name, kwargs))
    serial = [outcome(name, kwargs) for name, kwargs in calls]
    # Every call four times over, interleaved, on the same frame and Series objects.
    jobs = [call for _ in range(4) for call in calls]
    with ThreadPoolExecutor(max_workers=THREADS) as pool:
        results = list(pool.map(lambda call: outcome(*call), jobs))
    for position, result in enumerate(results):
        assert_same(result, serial[position % len(calls)])
