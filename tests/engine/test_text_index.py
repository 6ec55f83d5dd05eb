"""The engine's index of text keys, through the look-ups built on it: keys are compared
exactly, whether they fit in eight bytes or not, and the first row of a repeated key wins."""
import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.race import match_surnames
from nalvo_vuzozodov._engine_api.text import upper_case_map


def forename_rows(names, table):
    order, _counts, table_row = _engine.match_forenames(
        np.array(names, dtype=object), np.array(table, dtype=object), [([], "")], *upper_case_map()
    )
    found = np.full(len(names), -1)
    found[order] = table_row
    return found


def surname_rows(names, table):
    groups, rows, _clean, _counts = match_surnames(
        pd.Series(names, dtype=object), pd.Index(table, dtype=object), np.ones(len(table), dtype=np.uint8)
    )
    # The exact matches alone (a name with a letter beyond A-Z may match by an alternative
    # key without it).
    return np.where(groups == 0, rows, -1)


def keys_around_eight_bytes(rng, n):
    """Upper-case keys of 1 to 15 letters, many sharing their first eight bytes, some of
    them with a letter of two bytes."""
    stems = ["CHRISTOP", "MACDONAL", "ABCDEFGH", "A", "ZZ"]
    keys = []
    for _ in range(n):
        tail = "".join(rng.choice(list("HERÉS"), rng.integers(0, 8)))
        keys.append((rng.choice(stems) + tail)[:15])
    return keys


@pytest.mark.parametrize("rows_of", [forename_rows, surname_rows], ids=["forenames", "surnames"])
def test_keys_match_exactly_and_the_first_row_wins(rows_of):
    rng = np.random.default_rng(5)
    table = keys_around_eight_bytes(rng, 3000)
    names = keys_around_eight_bytes(rng, 5000) + ["CHRISTOP", "CHRISTOPH", "MACDONAL\u00c9", "ABCDEFG"]
    first_row = {}
    for row, key in enumerate(table):
        first_row.setdefault(key, row)
    found = rows_of(names, table)
    np.testing.assert_array_equal(found, [first_row.get(name, -1) for name in names])
    assert len(first_row) < len(table)  # the table repeats keys
    assert 0 < (found >= 0).sum() < len(names)
    assert {len(name.encode()) for name in names if name in first_row} >= {8, 9, 15}
