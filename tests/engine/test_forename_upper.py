"""The engine's upper case of names equals the interpreter's str.upper for every
character, and the look-up keeps the first row of a repeated name."""
import numpy as np

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov._engine_api.text import upper_case_map


NO_CLEANING = [([], "")]  # one strategy: upper case only, nothing removed, no split


def match(names, table):
    order, counts, table_row = _engine.match_forenames(
        np.array(names, dtype=object), np.array(table, dtype=object), NO_CLEANING, *upper_case_map()
    )
    found = np.full(len(names), -1)
    found[order] = table_row
    return found, counts


def test_every_character_upper_cases_as_the_interpreter_does():
    # Lone surrogates have no UTF-8 form: a str holding one matches nothing.
    characters = [chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]
    uppers = [c.upper() for c in characters]
    table = list(dict.fromkeys(uppers))
    first_row = {name: row for row, name in enumerate(table)}
    found, counts = match(characters, table)
    np.testing.assert_array_equal(found, [first_row[u] for u in uppers])
    assert counts.tolist() == [len(characters), 0]
    # A few whole names, built from characters whose upper case is longer.
    names = ["straße", "ﬁnn", "ǰosé", "ΐris", "ŉoah", "ǆana", "İlker", "ımran"]
    found, _ = match(names, [n.upper() for n in names])
    assert found.tolist() == list(range(len(names)))


def test_repeated_and_missing_values():
    found, counts = match(["al", None, 3.0, "\ud800", "", "AL"], ["AL", "AL", None, 7, ""])
    assert found.tolist() == [0, -1, -1, -1, -1, 0]
    assert counts.tolist() == [2, 4]
