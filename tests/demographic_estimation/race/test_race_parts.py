"""The look-ups and products made in parts on several threads, against the interpreter's
own text operations and against the pandas version of the whole estimate."""
import re

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import _engine
from nalvo_vuzozodov.demographic_estimation import RaceEstimation
from nalvo_vuzozodov._engine_api import race
from nalvo_vuzozodov._engine_api.text import check_text, strip_text


ATTEMPTS = [(r"[^\w]+", None, False), (r"[^a-zA-Z]+", "-", False), (r"[^a-zA-Z]+", " ", False),
            (r"[^a-zA-Z]+", " ", True)]


def reference_clean(name):
    if name is None or (isinstance(name, float) and np.isnan(name)) or name is pd.NA:
        name = ""
    if not isinstance(name, str):
        return None
    name = re.sub(r"[^A-Z \-]", "", name.upper().strip())
    return re.sub(r"\s+(I|II|III|IV|V|SR|JR|MD|DDS|PHD)$", "", name)


def reference_match(name, first, usable):
    cleaned = reference_clean(name)
    if cleaned is None:
        return 5, -1

    def find(key):
        row = first.get(key, -1)
        return row if row >= 0 and usable[row] else -1

    if find(cleaned) >= 0:
        return 0, find(cleaned)
    for attempt, (regex, split, last) in enumerate(ATTEMPTS, 1):
        key = cleaned
        if split:
            key = key.split(split)[-1 if last else 0]
        key = re.sub(regex, "", key)[:15]
        if find(key) >= 0:
            return attempt, find(key)
    return 5, -1


def test_surnames_cleaned_and_matched_in_parts(monkeypatch):
    monkeypatch.setattr(race, "_PART_ROWS", 97)
    rng = np.random.default_rng(3)
    keys = ["SMITH", "LEE", "GARCIA", "OBRIEN", "VANDERLEE", "STRAUSS", "", "ABCDEFGHIJKLMNO", "LEE",
            "NOWHITE", None, "<DEFAULT>"]
    usable = np.array([key != "NOWHITE" for key in keys], dtype=np.uint8)
    first = {}
    for row, key in enumerate(keys):
        if isinstance(key, str):
            first.setdefault(key, row)
    words = ["smith", "Lee", "garcia", "o'brien", "van der-lee", "Strauß", "nowhite", "abcdefghijklmnopq",
             "ZZZ", "é", "lee\u00a0", "\u2003smith", "2lee"]
    names = []
    for _ in range(2000):
        name = " ".join(rng.choice(words, rng.integers(1, 3)))
        if rng.random() < 0.3:
            name = name.replace(" ", rng.choice(["-", "  ", "\t", ""]))
        if rng.random() < 0.2:
            name += rng.choice([" jr", " iii", ", md", " v"])
        names.append(name)
    names += [None, np.nan, pd.NA, 17, 2.5, "bad\ud800lee", "ß", ""]
    groups, rows = race.match_raw_surnames(pd.Series(names, dtype=object), pd.Index(keys), usable)
    expected = [reference_match(name, first, usable) for name in names]
    assert groups.tolist() == [group for group, _row in expected]
    assert rows.tolist() == [row for _group, row in expected]
    assert set(groups.tolist()) == {0, 1, 2, 3, 4, 5}


@pytest.mark.parametrize("path", ["GEOID", "ZIP+4"])
def test_estimate_in_many_parts_equals_the_pandas_steps(bench, isolated_cache, monkeypatch, path):
    monkeypatch.setattr(race, "_PART_ROWS", 700)
    folder = str(isolated_cache)
    isolated_cache.mkdir()
    reference = bench.Reference(folder, surnames=2000, tracts=150, zctas=100)
    people = reference.people(9_000, seed=8)
    people.index = people.index % 89
    arguments = {"geoid_column": "geoid"} if path == "GEOID" else {"zip9_column": "zip9"}
    estimate, report = RaceEstimation(people, "id", "last", **arguments).estimate()
    expected = (bench.pandas_by_geoid if path == "GEOID" else bench.pandas_by_zip9)(people, folder)
    bench.check_same(estimate, expected)
    # The counts of the parts add up to the whole.
    levels = expected["Summary Level"].fillna("none").value_counts()
    counts = report["Census Geo match results"]
    assert [counts[key]["Count"] for key in counts] == [
        levels.get(name, 0) for name in ["BLKGRP", "TRACT", "ZCTA", "none"]
    ]
    assert sum(entry["Count"] for entry in report["Surname match counts"].values()) == len(expected)


@pytest.mark.parametrize(
    "level, row",
    [
        (np.empty(3, dtype=np.int8), np.empty(3, dtype=np.int64)),
        (np.empty(3, dtype=np.uint8), np.empty(3, dtype=np.int32)),
        (np.empty(6, dtype=np.uint8)[::2], np.empty(3, dtype=np.int64)),
        (np.empty(3, dtype=np.uint8), np.empty(4, dtype=np.int64)),
    ],
)
def test_result_arrays_are_written_in_place_or_refused(level, row):
    table = [np.array(["01", "", ""], dtype=object), np.array(["001", "", ""], dtype=object),
             np.array(["000100", "", ""], dtype=object), np.array(["1", "", ""], dtype=object),
             np.array(["", "", "35004"], dtype=object)]
    proportions = [np.array([0.5, 0.5, 0.5])] * 6
    matcher = _engine.GeoMatcher(table, np.array([0, 1, 2], dtype=np.int8), proportions)
    people = [np.array([value] * 3, dtype=object) for value in ["01", "001", "000100", "1", "35004"]]
    with pytest.raises(ValueError, match="must be a writable contiguous array of one value per person"):
        matcher.choose(people, level, row)
    level, row = np.empty(3, dtype=np.uint8), np.empty(3, dtype=np.int64)
    assert matcher.choose(people, level, row).tolist() == [3, 0, 0, 0]
    assert level.tolist() == [0, 0, 0] and row.tolist() == [0, 0, 0]


@pytest.mark.parametrize("surnames", [["Lee", 5], [None, 5], [5, "Lee"], [5, 6], [np.nan, np.nan]])
def test_surname_column_check_on_the_estimate(tables, surnames):
    people = pd.DataFrame({"id": [1, 2], "last": pd.Series(surnames, dtype=object),
                           "geoid": ["01001000100135004"] * 2})
    filled = pd.Series(surnames, dtype=object).where(pd.Series(surnames).notna(), "")
    try:
        filled.str
    except AttributeError as error:
        with pytest.raises(AttributeError) as raised:
            RaceEstimation(people, "id", "last", geoid_column="geoid").estimate()
        assert str(raised.value) == str(error)
    else:
        estimate, _report = RaceEstimation(people, "id", "last", geoid_column="geoid").estimate()
        assert len(estimate) == 2


@pytest.mark.parametrize(
    "ids",
    [
        np.random.default_rng(1).permutation(1000),
        np.random.default_rng(2).permutation(np.arange(-100, 100, dtype=np.int8)),
        np.random.default_rng(3).choice(np.arange(2**63, 2**63 + 900, dtype=np.uint64), 500, replace=False),
        np.random.default_rng(4).choice(3000, 1000, replace=False),
        np.array([5, 3, 5, 1, 3, 2]),
        np.array([7, 2**40, -3]),
        np.random.default_rng(5).permutation(1000).astype(np.float64),
        np.array([], dtype=np.int64),
    ],
)
def test_people_put_in_id_order(ids):
    from nalvo_vuzozodov.demographic_estimation._race_geography import id_order

    order = id_order(pd.Series(ids))
    expected = pd.Series(ids).reset_index(drop=True).sort_values(kind="stable").index.to_numpy()
    if order is None:
        assert pd.Series(ids).is_monotonic_increasing
    else:
        assert np.asarray(ids)[order].tolist() == np.asarray(ids)[expected].tolist()


@pytest.mark.parametrize(
    "values",
    [["a", 1], ["a", None, 2.5], [1, "a"], [1, 2], [None, None], [b"x", 1], [], ["a", b"x"],
     [True, "a"], ["a", pd.NA]],
)
def test_text_check_as_the_text_accessor(values):
    series = pd.Series(values, dtype=object)
    try:
        series.str
        refused = None
    except AttributeError as error:
        refused = str(error)
    if refused is None:
        check_text(series)
        strip_text(series)
    else:
        with pytest.raises(AttributeError) as raised:
            check_text(series)
        assert str(raised.value) == refused
