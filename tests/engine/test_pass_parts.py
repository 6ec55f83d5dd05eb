"""The single-level passes (the group tallies, the confusion tally, the moments, the value
scans, the cut-off tally) in parts of rows on the shared threads: the same parts give the same bits on any
number of threads, many parts agree with one to a few units in the last place, and the
parts' flags combine as one pass over all the rows finds them."""
import math
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov._engine_api import moments, parts
from nalvo_vuzozodov._engine_api.columns import any_missing_difference, scan_groups, scan_values
from nalvo_vuzozodov._engine_api.confusion import confusion_tally
from nalvo_vuzozodov._engine_api.moments import checked_group_moments, group_moments, stacked_moments
from nalvo_vuzozodov._engine_api.quantiles import cutoff_tally
from nalvo_vuzozodov._engine_api.tally import checked_group_tally, group_tally

ROWS = 31_003  # 16 parts of the small part size below, the last one short
SMALL_PARTS = 2048


def plain_data():
    """Memberships with NaN, zeros and fractions (a nullable and a boolean column among
    them), weights with zeros and NaN, 0/1 outcomes, labels and predictions, and two
    continuous values."""
    rng = np.random.default_rng(31)
    n = ROWS
    frame = pd.DataFrame(
        {
            "A": rng.integers(0, 2, n).astype(float),
            "B": rng.random(n),
            "C": rng.choice([0.0, 0.25, 1.0, np.nan], n),
            "D": pd.array(rng.integers(0, 2, n), dtype="Int64"),
            "E": rng.integers(0, 2, n).astype(bool),
        }
    )
    frame.loc[rng.random(n) < 0.1, "D"] = pd.NA
    weight = pd.Series(rng.random(n) * 3)
    weight[rng.random(n) < 0.05] = 0.0
    weight[rng.random(n) < 0.05] = np.nan
    return SimpleNamespace(
        frame=frame,
        categories=["race", "race", "race", "gender", "age"],
        weight=weight,
        outcome=pd.Series(rng.integers(0, 2, n).astype(float)),
        label=pd.Series(rng.integers(0, 2, n).astype(np.int8)),
        prediction=pd.Series(rng.integers(0, 2, n).astype(bool)),
        value=pd.Series(1e6 + rng.normal(0.0, 3.0, n)),
        other=pd.Series(rng.normal(5.0, 2.0, n)),
    )


def edge_data():
    """The plain data with what takes the passes' other paths, mostly in late parts: a
    column whose first member comes late ("A": its shift is found in a late part), one
    whose first member has a tiny weight and an outcome far from the rest ("B": summed
    again around its mean), an infinite weight (a member of "C", and of the whole
    outcome; "D" has a membership of 0 there), values that are not 0 or 1, a negative
    membership, a row missing in one column of a category only, and infinite values."""
    data = plain_data()
    n = ROWS
    frame = data.frame.astype({"D": "float64", "E": "float64"})
    frame.loc[: 24_000, "A"] = 0.0
    frame.loc[0, "B"], data.value[0] = 1e-12, 1e12
    data.weight[0] = 1.0
    data.weight[27_001] = np.inf
    frame.loc[27_001, ["A", "B", "C", "D"]] = [0.0, 0.0, 1.0, 0.0]
    data.outcome[28_002] = 2.0
    data.label[28_503] = 3
    data.prediction = data.prediction.astype(float)
    data.prediction[29_004] = np.nan
    frame.loc[29_505, "E"] = -0.5
    frame.loc[30_006, ["A", "B"]] = [np.nan, 1.0]  # "A" missing, "B" present: same category
    data.value[n - 2] = np.inf
    frame.loc[n - 2, ["A", "B"]] = 0.0
    data.other[n - 3] = -np.inf
    data.frame = frame
    return data


def columns(data):
    return [data.frame[name] for name in data.frame]


PASSES = {
    "group_tally": lambda d: group_tally(d.frame, weight=d.weight, outcome=d.outcome, label=d.label),
    "checked_group_tally": lambda d: checked_group_tally(
        columns(d), d.categories, weight=d.weight, outcome=d.outcome, label=d.label
    ),
    "confusion_tally": lambda d: confusion_tally(
        columns(d), d.categories, d.prediction, d.label, weight=d.weight
    ),
    "group_moments": lambda d: group_moments(
        d.frame, d.value, weight=d.weight, extras=(d.other, d.outcome), overall=True
    ),
    "residual moments": lambda d: group_moments(
        d.frame, d.value, weight=d.weight, subtract=d.other, overall=True
    ),
    "checked_group_moments": lambda d: checked_group_moments(
        columns(d), d.categories, weight=d.weight, outcome=d.value, label=d.other
    ),
    "stacked_moments": lambda d: stacked_moments(d.frame, d.value, weight=d.weight),
    "scan_groups": lambda d: scan_groups(columns(d), d.categories),
    "scan_values": lambda d: [scan_values(s) for s in (d.weight, d.outcome, d.label, d.value)],
    "any_missing_difference": lambda d: any_missing_difference(d.value, d.other),
    # Cut-offs among the scores, a repeated one and a NaN one.
    "cutoff_tally": lambda d: vars(
        cutoff_tally(columns(d), d.other, [3.0, 5.0, 5.0, np.nan, 8.0], False, weight=d.weight, label=d.label)
    ),
    "checked cutoff_tally": lambda d: vars(
        cutoff_tally(columns(d), d.other, [4.0, 6.5], True, weight=d.weight, categories=d.categories)
    ),
}


def leaves(result) -> list:
    """A pass's result as a flat list of float arrays and plain values."""
    if isinstance(result, (pd.DataFrame, pd.Series)):
        return [np.asarray(result.to_numpy(dtype=np.float64, na_value=np.nan))]
    if isinstance(result, np.ndarray):
        return [result.astype(np.float64)]
    if isinstance(result, dict):
        return [leaf for key in sorted(result) for leaf in leaves(result[key])]
    if isinstance(result, (list, tuple)):
        return [leaf for item in result for leaf in leaves(item)]
    return [result]


def assert_same_bits(got, want):
    got, want = leaves(got), leaves(want)
    assert len(got) == len(want)
    for a, b in zip(got, want):
        if isinstance(a, np.ndarray):
            assert a.shape == b.shape and a.tobytes() == b.tobytes(), (a, b)
        else:
            assert a == b


def assert_close(got, want):
    got, want = leaves(got), leaves(want)
    assert len(got) == len(want)
    for a, b in zip(got, want):
        if isinstance(a, np.ndarray):
            np.testing.assert_allclose(a, b, rtol=1e-12, atol=0, equal_nan=True)
        else:
            assert a == b


def in_this_thread(function, arguments):
    return [function(*each) for each in arguments]


DATA = {"plain": plain_data, "edge": edge_data}


@pytest.fixture(params=list(DATA))
def data(request):
    return DATA[request.param]()


@pytest.mark.parametrize("name", list(PASSES))
def test_parts_on_threads_give_the_bits_of_the_parts_one_after_another(data, monkeypatch, name):
    monkeypatch.setattr(parts, "PART_ROWS", SMALL_PARTS)
    assert len(parts.pass_parts(ROWS)) == parts.MAX_PARTS
    threaded = PASSES[name](data)
    monkeypatch.setattr(parts, "on_threads", in_this_thread)
    assert_same_bits(PASSES[name](data), threaded)


@pytest.mark.parametrize("name", list(PASSES))
def test_many_parts_agree_with_one(data, monkeypatch, name):
    # One part is what the engine's own tests compare with pandas; many parts add the
    # parts' compensated sums in row order, which may differ in the last place only.
    one = PASSES[name](data)
    assert len(parts.pass_parts(ROWS)) == 1
    monkeypatch.setattr(parts, "PART_ROWS", SMALL_PARTS)
    assert_close(PASSES[name](data), one)


def test_the_edge_data_takes_the_other_paths(monkeypatch):
    # The cases of edge_data are what they claim to be, found in parts as in one pass.
    monkeypatch.setattr(parts, "PART_ROWS", SMALL_PARTS)
    data = edge_data()
    checked = checked_group_tally(columns(data), data.categories, weight=data.weight,
                                  outcome=data.outcome, label=data.label)
    assert (checked.partly_missing, checked.any_negative) == ([True, False, False], True)
    assert checked.outcome["any_not_binary"] and checked.label["any_not_binary"]
    confusion = confusion_tally(columns(data), data.categories, data.prediction, data.label,
                                weight=data.weight)
    assert confusion.weight_infinite and confusion.prediction["any_missing"]
    assert confusion.bad_label == [True] * 5
    moments, whole = group_moments(data.frame, data.value, weight=data.weight, overall=True)
    assert np.isinf(moments.loc["C", "total"]) and np.isinf(whole["total"])
    assert np.isfinite(moments.loc[["A", "B"], "m2"]).all()
    assert any_missing_difference(data.value, data.other) is False
    assert any_missing_difference(data.value, data.value) is True  # inf - inf


@pytest.mark.parametrize("name", list(PASSES))
def test_one_thread_or_eight_give_the_same_bits(data, monkeypatch, name):
    monkeypatch.setattr(parts, "PART_ROWS", SMALL_PARTS)
    results = []
    for threads in (1, 8):
        pool = parts._Pool(threads, name="test-parts")
        monkeypatch.setattr(parts, "_pool", pool)
        results.append(PASSES[name](data))
        for _ in range(pool._threads):
            pool.tasks.put(None)  # its threads end
    assert_same_bits(*results)


def test_a_shift_is_the_value_found_in_the_first_part_that_has_one(monkeypatch):
    # Three columns: found in parts 0 and 5; in parts 3 and 5; in part 9 only; and one
    # found nowhere, whose shift stays 0. The first part is searched alone.
    monkeypatch.setattr(parts, "PART_ROWS", SMALL_PARTS)
    found = {0: [1, 0, 0, 0], 3: [0, 1, 0, 0], 5: [1, 1, 0, 0], 9: [0, 0, 1, 0]}
    searched = []

    def find(start, stop):
        part = start // SMALL_PARTS
        searched.append(part)
        return {"shift": np.full(4, part + 0.5), "found": [bool(f) for f in found.get(part, [0] * 4)]}

    assert moments._shifts(find, ROWS).tolist() == [0.5, 3.5, 9.5, 0.0]
    assert searched[0] == 0 and sorted(searched) == list(range(16))


SUMS = {
    "group_tally": lambda ones, w: group_tally(ones, weight=w).loc["a", "total"],
    "confusion_tally": lambda ones, w: confusion_tally(
        [ones["a"]], ["c"], pd.Series(np.ones(len(w))), pd.Series(np.ones(len(w))), weight=w
    ).table.loc["a", "tp"],
    "group_moments": lambda ones, w: group_moments(ones, pd.Series(np.zeros(len(w))), weight=w)[0].loc[
        "a", "total"
    ],
    "stacked_moments": lambda ones, w: stacked_moments(ones, pd.Series(np.zeros(len(w))), weight=w).loc[
        "a", "stacked_total"
    ],
    "cutoff_tally": lambda ones, w: cutoff_tally([ones["a"]], pd.Series(np.zeros(len(w))), [1.0], False, weight=w)
    .favorable[0, 0],
}


@pytest.mark.parametrize("name", list(SUMS))
def test_parts_are_added_with_compensation(monkeypatch, name):
    # 2**53 + 1 rounds back to 2**53: added part by part without compensation, the two
    # ones, each in a part of its own, would be lost.
    monkeypatch.setattr(parts, "PART_ROWS", SMALL_PARTS)
    weight = np.zeros(ROWS)
    weight[[0, 15_000, 30_000]] = [2.0**53, 1.0, 1.0]
    bounds = parts.pass_parts(ROWS)
    assert len({next(k for k, (a, b) in enumerate(bounds) if a <= row < b) for row in (0, 15_000, 30_000)}) == 3
    got = SUMS[name](pd.DataFrame({"a": np.ones(ROWS)}), pd.Series(weight))
    assert got == 2.0**53 + 2.0 == math.fsum(weight)


def test_small_inputs_stay_in_one_part_in_the_callers_thread(monkeypatch):
    calls = []

    def recording(function, arguments):
        arguments = list(arguments)
        calls.append(arguments)
        return in_this_thread(function, arguments)

    monkeypatch.setattr(parts, "on_threads", recording)
    data = plain_data()
    for name, run in PASSES.items():
        run(data)
    assert calls and all(arguments == [(0, ROWS)] for arguments in calls)
