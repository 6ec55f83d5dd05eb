import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api import keyed
from nalvo_vuzozodov._engine_api.columns import scan_groups, scan_values
from nalvo_vuzozodov._engine_api.keyed import checked_keyed_tally, factorize, keyed_tally


@pytest.fixture
def keyed_data():
    """Several blocks of rows: memberships with NaN, zeros, fractions, a nullable and a
    boolean column; weights with zeros and NaN; a key with a rare value."""
    rng = np.random.default_rng(21)
    n = 9000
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
    outcome = pd.Series(rng.integers(0, 2, n).astype(bool))
    label = pd.Series(rng.integers(0, 2, n).astype(np.int8))
    key = pd.Series(rng.choice(["north", "south", "east"], n, p=[0.6, 0.399, 0.001]))
    return frame, weight, outcome, label, key


def pandas_keyed(frame, key, weight, outcome, label):
    members = frame.astype("float64")
    if weight is not None:
        members = members.mul(weight, axis=0)
    grouped = members.groupby(key, sort=False)
    return {
        "rows": key.value_counts(sort=False),
        "count": grouped.count(),
        "total": grouped.sum(min_count=1),
        "favorable": members.mul(outcome, axis=0).groupby(key, sort=False).sum(min_count=1),
        "label": members.mul(label, axis=0).groupby(key, sort=False).sum(min_count=1),
    }


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
@pytest.mark.parametrize("part_rows", [None, 2048], ids=["one pass", "in parts"])
def test_keyed_tally_matches_pandas_groupby(keyed_data, monkeypatch, weighted, part_rows):
    frame, weight, outcome, label, key = keyed_data
    if part_rows:
        monkeypatch.setattr(keyed, "_PART_ROWS", part_rows)
    weight = weight if weighted else None
    coded = factorize(key)
    assert coded.keys == list(key.unique()) and not coded.any_missing
    got = keyed_tally(
        [frame[c] for c in frame], coded.codes, len(coded.keys), weight=weight,
        outcome=outcome, label=label,
    )
    want = pandas_keyed(frame, key, weight, outcome, label)
    assert got.rows.tolist() == want["rows"].loc[coded.keys].tolist()
    assert (got.count == want["count"].loc[coded.keys].to_numpy()).all()
    for name in ("total", "favorable", "label"):
        np.testing.assert_allclose(
            getattr(got, name), want[name].loc[coded.keys].to_numpy(), rtol=1e-12, equal_nan=True
        )


@pytest.mark.parametrize("columns", [1, 3, 4, 5, 8, 9])
def test_each_column_keeps_its_own_sums_whatever_the_number_of_columns(keyed_data, columns):
    # A row's columns are added a few at a time, the last group padded: every column must
    # get exactly the sums it gets when tallied alone, infinite and missing terms included.
    frame, weight, outcome, label, key = keyed_data
    weight = weight.copy()
    weight[::997] = np.inf
    names = list(frame)
    members = [frame[names[j % len(names)]].rename(f"m{j}") for j in range(columns)]
    coded = factorize(key)

    def tally(selected):
        return keyed_tally(
            selected, coded.codes, len(coded.keys), weight=weight, outcome=outcome, label=label
        )

    together = tally(members)
    for j, member in enumerate(members):
        alone = tally([member])
        for name in ("count", "total", "favorable", "label", "infinite"):
            np.testing.assert_array_equal(getattr(together, name)[:, j], getattr(alone, name)[:, 0])


@pytest.mark.parametrize("problem", [None, "partly_missing", "negative", "outcome_not_binary", "weight_negative"])
def test_checked_keyed_tally_equals_the_separate_passes(keyed_data, monkeypatch, problem):
    frame, weight, outcome, label, key = keyed_data
    frame = frame[["A", "B", "C"]].copy()
    outcome = outcome.astype(float)
    weight = weight.copy()
    # The problem sits in a late block of a late part.
    if problem == "partly_missing":
        frame.loc[8900, "B"] = np.nan
        frame.loc[8900, "A"] = 1.0
    elif problem == "negative":
        frame.loc[8901, "C"] = -0.5
    elif problem == "outcome_not_binary":
        outcome[8902] = 2.0
    elif problem == "weight_negative":
        weight[8903] = -1.0
    monkeypatch.setattr(keyed, "_PART_ROWS", 2048)
    columns = [frame[c] for c in frame]
    categories = ["race", "race", "gender"]
    coded = factorize(key)
    checked = checked_keyed_tally(
        columns, categories, coded.codes, len(coded.keys), weight=weight, outcome=outcome, label=label
    )
    assert (checked.partly_missing, checked.any_negative) == scan_groups(columns, categories)
    assert checked.partly_missing == [problem == "partly_missing", False]
    assert checked.outcome == scan_values(outcome)
    assert checked.weight == scan_values(weight)
    assert checked.label == scan_values(label)
    plain = keyed_tally(columns, coded.codes, len(coded.keys), weight=weight, outcome=outcome, label=label)
    for got, want in zip(checked.table, plain):
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("part_rows", [1 << 30, 2048], ids=["one pass", "in parts"])
def test_keyed_sums_are_compensated_across_windows_and_parts(monkeypatch, part_rows):
    # 2**53 + 1 rounds back to 2**53: added one at a time, the two ones would be lost.
    monkeypatch.setattr(keyed, "_PART_ROWS", part_rows)
    n = 200_000  # more than two of the engine's windows of summed rows
    weight = np.zeros(n)
    weight[[0, 70_000, 140_000]] = [2.0**53, 1.0, 1.0]
    got = keyed_tally([pd.Series(np.ones(n))], np.zeros(n, dtype=np.int64), 1, weight=pd.Series(weight))
    assert got.total[0, 0] == 2.0**53 + 2.0


def test_keyed_sums_are_compensated_within_a_window():
    # 1e16 then ones, in one key and within one of the engine's windows: each one alone
    # rounds away, so a plain running sum would lose them all.
    import math

    n = 20_000
    weight = np.ones(n)
    weight[0] = 1e16
    got = keyed_tally([pd.Series(np.ones(n))], np.zeros(n, dtype=np.int64), 1, weight=pd.Series(weight))
    assert got.total[0, 0] == math.fsum(weight)


def test_keyed_tally_ieee_semantics():
    # 0 * inf is NaN (not present); inf is present and counted as infinite.
    frame = pd.DataFrame({"a": [0.0, 1.0, 1.0, 1.0], "b": [np.inf, 1.0, np.nan, 2.0]})
    weight = pd.Series([np.inf, 2.0, 1.0, 1.0])
    got = keyed_tally(
        [frame["a"], frame["b"]], np.array([0, 0, 1, 1]), 2, weight=weight,
        outcome=pd.Series([1.0, 0.0, 1.0, 0.0]),
    )
    assert got.count.tolist() == [[1, 2], [2, 1]]
    assert got.total.tolist() == [[2.0, np.inf], [2.0, 2.0]]
    assert got.infinite.tolist() == [[0, 1], [0, 0]]
    assert got.favorable.tolist() == [[0.0, np.inf], [1.0, 0.0]]


def test_keyed_tally_refuses_codes_outside_the_keys():
    with pytest.raises(ValueError, match="a key code lies outside 0 .. 2 - 1"):
        keyed_tally([pd.Series([1.0, 1.0])], np.array([0, 2]), 2)
    with pytest.raises(ValueError, match="key codes must be signed integers"):
        _engine.keyed_tally([np.ones(2)], np.array([0.0, 1.0]), 2, 2, 0, 2)


def equal_text(text: str) -> str:
    """An equal string that is a different object."""
    return "".join(list(text))


@pytest.mark.parametrize(
    "values",
    [
        ["b", "a", "b", "c", "a"],
        [equal_text("b"), "a", equal_text("b"), equal_text("a"), "b"],  # equal, not identical
        [1, True, 1.0, "x", 2],  # equal values of different types are one value
        [None, "a", np.nan, pd.NA],  # missing values
        [np.str_("a"), "a", "b"],
    ],
)
def test_factorize_objects_like_pandas(values):
    column = pd.Series(values, dtype=object)
    coded = factorize(column)
    codes, uniques = pd.factorize(column)
    assert coded.codes.tolist() == codes.tolist()
    assert coded.keys == list(uniques)
    assert coded.any_missing == bool((codes < 0).any())


def test_factorize_falls_back_to_pandas_past_many_distinct_objects(monkeypatch):
    monkeypatch.setattr(keyed, "_MAX_DISTINCT_OBJECTS", 3)
    column = pd.Series([float(v) for v in [1, 2, 3, 4, 5, 1, 2]], dtype=object)
    coded = factorize(column)
    assert coded.codes.tolist() == [0, 1, 2, 3, 4, 0, 1]
    assert coded.keys == [1.0, 2.0, 3.0, 4.0, 5.0]


@pytest.mark.parametrize(
    "column, keys",
    [
        (pd.Series([30, 10, 30, 20]), [30, 10, 20]),
        (pd.Series([3, None, 3], dtype="Int64"), [3]),
        (pd.Series(pd.Categorical(["y", "x", "y"], categories=["x", "y", "z"])), ["y", "x"]),
        (pd.Series([0.5, -0.0, 0.0]), [0.5, 0.0]),
    ],
)
def test_factorize_keeps_values_in_order_of_first_appearance(column, keys):
    coded = factorize(column)
    assert coded.keys == keys
    assert [type(k) for k in coded.keys] == [type(k) for k in keys]


def test_factorize_refuses_unhashable_values():
    with pytest.raises(TypeError, match="unhashable type: 'list'"):
        factorize(pd.Series([[1], [2]]))


def test_keyed_tally_in_parts_does_not_depend_on_the_threads(keyed_data, monkeypatch):
    frame, weight, outcome, label, key = keyed_data
    monkeypatch.setattr(keyed, "_PART_ROWS", 2048)
    coded = factorize(key)
    columns = [frame[c] for c in frame]

    def tally():
        return keyed_tally(columns, coded.codes, len(coded.keys), weight=weight, outcome=outcome, label=label)

    threaded = tally()
    # The same parts, one after the other in this thread.
    monkeypatch.setattr(
        keyed, "on_threads", lambda function, arguments: [function(*a) for a in arguments]
    )
    for got, want in zip(tally(), threaded):
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize(
    "make",
    [
        lambda labels: pd.Series(labels, dtype=object),
        # Equal texts held by different objects, part by part.
        lambda labels: pd.Series([equal_text(v) for v in labels], dtype=object),
        # Missing values, as None and as NaN objects, in several parts.
        lambda labels: pd.Series([None if v == "b" else np.nan if v == "d" else v for v in labels], dtype=object),
        lambda labels: pd.Series(pd.Series(labels).map({"a": 7, "b": -3, "c": 2**40, "d": 0}).to_numpy()),
        lambda labels: pd.Series(
            pd.Series(labels).map({"a": 7, "b": 3, "c": 2**40, "d": 0}).to_numpy().astype(">i8")
        ),
        lambda labels: pd.Series(pd.Series(labels).map({"a": 7, "b": 3, "c": 9, "d": 0}).to_numpy(np.uint64)),
    ],
    ids=["texts", "equal texts", "missing", "int64", "big-endian int64", "uint64"],
)
@pytest.mark.parametrize("seed_rows", [1000, 2048, 4000, 20_000])
def test_factorize_in_parts_keeps_the_first_appearance_order(monkeypatch, make, seed_rows):
    monkeypatch.setattr(keyed, "_FACTORIZE_PART_ROWS", 2048)
    monkeypatch.setattr(keyed, "_FACTORIZE_SEED_ROWS", seed_rows)
    rng = np.random.default_rng(8)
    # "d" appears only late, "c" first appears in the second part.
    labels = np.concatenate([
        rng.choice(["b", "a"], 3000), rng.choice(["c", "a", "b"], 4000), ["d"], rng.choice(["a", "d"], 2000)
    ])
    column = make(labels.tolist())
    coded = factorize(column)
    native = column.dtype.newbyteorder("=") if column.dtype != object else object
    codes, uniques = pd.factorize(column.astype(native))
    assert coded.codes.tolist() == codes.tolist()
    assert coded.keys == pd.Index(uniques).tolist()
    assert coded.any_missing == (codes < 0).any()
