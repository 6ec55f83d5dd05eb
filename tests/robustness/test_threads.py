"""Every public metric and group test of the table, run from eight threads at once on the
same shared frames, gives what a serial run gives."""
from concurrent.futures import ThreadPoolExecutor

import pandas as pd
from hypothesis import given, settings
from hypothesis import strategies as st

from cases import CASES, published
from inputs import drawn_inputs

THREADS = 8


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
    # Three argument sets per entry, on frames larger than the property tests use, so the
    # engine's passes overlap in time.
    calls = []
    for name, case in CASES.items():
        for _ in range(3):
            kwargs = case.arguments(data.draw, data.draw(drawn_inputs(max_rows=400)))
            if case.refusal is None or case.refusal(kwargs) is None:
                calls.append((name, kwargs))
    serial = [outcome(name, kwargs) for name, kwargs in calls]
    # Every call four times over, interleaved, on the same frame and Series objects.
    jobs = [call for _ in range(4) for call in calls]
    with ThreadPoolExecutor(max_workers=THREADS) as pool:
        results = list(pool.map(lambda call: outcome(*call), jobs))
    for position, result in enumerate(results):
        assert_same(result, serial[position % len(calls)])
