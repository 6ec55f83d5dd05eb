"""The text kernels against plain pandas computations of the same thing."""
import threading

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.text import first_rows, prefix_split, text_heads, zip9_mask


WORDS = ["07", "94", "0", "", "é", "éa", "ab", "ba", "a", "日本", "日", "𝔘x", "07x", "94-"]


MISSING = "<missing>"


def random_text(rng, n, missing=0.1):
    values = pd.Series(rng.choice(WORDS, n), dtype=object) + pd.Series(rng.choice(["", "1", "22"], n))
    values[rng.random(n) < missing] = None
    values[rng.random(n) < missing / 2] = np.nan
    return values


def pandas_first_rows(table, query):
    """Position of the first table row per query key, by a pandas merge (missing values,
    whatever their kind, as one key value)."""
    table = table.fillna(MISSING).reset_index(drop=True)
    query = query.fillna(MISSING)
    key_columns = list(table.columns)
    first = table.reset_index().drop_duplicates(subset=key_columns, keep="first")
    merged = query.reset_index(drop=True).merge(first, how="left", on=key_columns)
    return merged["index"].fillna(-1).astype(np.int64).to_numpy()


@pytest.mark.parametrize("columns", [1, 3])
def test_first_row_lookup_matches_a_merge(columns):
    rng = np.random.default_rng(columns)
    names = [f"k{j}" for j in range(columns)]
    table = pd.DataFrame({name: random_text(rng, 400) for name in names})
    query = pd.DataFrame({name: random_text(rng, 3000) for name in names}, index=rng.permutation(3000))
    got = first_rows([table[n] for n in names], [query[n] for n in names])
    np.testing.assert_array_equal(got, pandas_first_rows(table, query))
    assert (got >= 0).sum() > 20 and table.duplicated().any()


def test_first_row_lookup_refuses_non_text_keys():
    with pytest.raises(ValueError) as raised:
        first_rows(pd.Series(["a", 1]), pd.Series(["a"]))
    assert str(raised.value) == "the table key columns must hold text or missing values"


def test_prefix_split_matches_groupby():
    rng = np.random.default_rng(8)
    values = random_text(rng, 5000)
    mask = rng.random(5000) < 0.8
    got = prefix_split(values, mask, 2)

    # A row taken without a value counts under the empty text.
    taken = values.fillna("")[mask]
    positions = pd.Series(np.flatnonzero(mask))
    heads = taken.str[:2].reset_index(drop=True)
    want = [(key, group.to_numpy()) for key, group in positions.groupby(heads, sort=True)]
    assert [key for key, _ in got] == [key for key, _ in want]
    for (_, rows), (_, expected_rows) in zip(got, want):
        np.testing.assert_array_equal(rows, expected_rows)


def test_text_heads_match_slicing():
    rng = np.random.default_rng(4)
    values = random_text(rng, 2000, missing=0)
    positions = rng.integers(0, 2000, 3000)
    for chars in (1, 2, 5):
        got = text_heads(values, positions, chars)
        assert list(got) == list(values.iloc[positions].str[:chars])


def test_zip9_mask_on_threads():
    codes = pd.Series(["12345-1234", "x", None, "00000-00ND"] * 50000)
    expected = zip9_mask(codes).to_numpy()
    results = [None] * 4

    def run(i):
        results[i] = zip9_mask(codes).to_numpy()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(np.array_equal(result, expected) for result in results)
    assert expected.sum() == 100000


def test_object_arrays_only():
    with pytest.raises(ValueError) as raised:
        _engine.zip9_mask(np.array(["12345-1234"]))
    assert str(raised.value) == "values must be an object array"


def test_text_heads_of_digits_match_slicing():
    # Heads of up to five ASCII digits are pooled by their number: "0", "00" and "000"
    # must stay apart, and digits of other scripts or mixed texts go by their text.
    rng = np.random.default_rng(9)
    pieces = ["0", "00", "000", "0000", "00000", "12345-6789", "1", "01", "99999", "9", "",
              "\u0663\u0664", "12a45", "123456", " 1234", "00012"]
    values = pd.Series(list(rng.choice(pieces, 3000)), dtype=object)
    positions = rng.integers(0, len(values), 5000)
    for chars in (1, 2, 3, 5, 6):
        got = text_heads(values, positions, chars)
        assert list(got) == list(values.iloc[positions].str[:chars])
