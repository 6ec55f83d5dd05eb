import re

import numpy as np
import pandas as pd
import pydantic
import pytest

from nalvo_vuzozodov.demographic_estimation import GenderEstimation

SECTION = "Gender Estimate: Forename Match Results"
EXACT, SPACE, HYPHEN = (
    "Exact Match",
    "First Word (Space Delimited) Match",
    "First Word (Hyphen Delimited) Match",
)


@pytest.fixture
def forenames(isolated_cache, make):
    """Puts a forename table of its own into the cache; returns the function that sets it."""

    def serve(frame):
        isolated_cache.mkdir(exist_ok=True)
        path = isolated_cache / "forename_gender_proportion_2020.csv.gz"
        path.write_bytes(make.gzip_csv(frame))

    serve(
        pd.DataFrame(
            {
                "FORENAME": ["MARY", "ANNE", "DANDRE", "JOHN", "MARIA", "STRASSE", "NAN", "NULL", None],
                "FEMALE_PCT": [0.99, 0.98, 0.05, 0.01, None, 0.5, 0.7, 0.3, 0.5],
                "RANK": range(9),
            }
        )
    )
    return serve


def estimate(names, ids=None, index=None, verbose=False):
    ids = list(range(1, len(names) + 1)) if ids is None else ids
    data = pd.DataFrame({"id": ids, "first": names}, index=index)
    return GenderEstimation(data, "id", "first", verbose).estimate()


@pytest.mark.parametrize(
    "name, strategy, pct",
    [
        ("mary", EXACT, 0.99),
        ("Mary", EXACT, 0.99),
        (" mary", EXACT, 0.99),  # the blank is removed
        ("D'Andre", EXACT, 0.05),
        ("MARY ANN", SPACE, 0.99),  # MARYANN is absent
        ("anne-marie", HYPHEN, 0.98),  # ANNEMARIE is absent, and there is no blank to split at
        ("Maria", EXACT, np.nan),  # a name with a missing share still matches
        ("Straße", EXACT, 0.5),  # full upper case: ß becomes SS
        ("Nan", EXACT, 0.7),  # names that read like missing values keep their rows
        ("null", EXACT, 0.3),
        ("", "Unmatched", np.nan),
        ("'-", "Unmatched", np.nan),
        (None, "Unmatched", np.nan),
        ("ZELDA", "Unmatched", np.nan),
    ],
)
def test_each_name_finds_its_strategy(forenames, name, strategy, pct):
    frame, report = estimate([name])
    expected = {EXACT: 0, SPACE: 0, HYPHEN: 0, "Unmatched": 0}
    expected[strategy] = 1
    # Strategies after the one that emptied the pool do not run.
    order = [EXACT, SPACE, HYPHEN]
    ran = order if strategy == "Unmatched" else order[: order.index(strategy) + 1]
    assert report == {
        SECTION: {key: {"Count": expected[key], "Percent": float(expected[key])} for key in ran + ["Unmatched"]}
    }
    assert frame.columns.tolist() == ["id", "Female Pct"]
    assert frame["Female Pct"].dtype == np.float64
    np.testing.assert_array_equal(frame["Female Pct"].to_numpy(), [pct])


def test_rows_grouped_by_strategy_report_and_lines(forenames, capsys):
    # Values that are not text in a column of text match nothing.
    names = ["zelda", "anne-marie", "MARY ANN", "john", None, "mary", np.nan, 7]
    frame, report = estimate(names, ids=[10, 20, 30, 40, 50, 60, 70, 80], verbose=True)
    assert frame["id"].tolist() == [40, 60, 30, 20, 10, 50, 70, 80]
    assert frame.index.tolist() == list(range(8))
    np.testing.assert_array_equal(
        frame["Female Pct"], [0.01, 0.99, 0.99, 0.98, np.nan, np.nan, np.nan, np.nan]
    )
    assert report == {
        SECTION: {
            EXACT: {"Count": 2, "Percent": 2 / 8},
            SPACE: {"Count": 1, "Percent": 1 / 8},
            HYPHEN: {"Count": 1, "Percent": 1 / 8},
            "Unmatched": {"Count": 4, "Percent": 4 / 8},
        }
    }
    assert capsys.readouterr().out.splitlines() == [
        f"\t{EXACT}           2 (  25.00% )",
        f"\t{SPACE}           1 (  12.50% )",
        f"\t{HYPHEN}           1 (  12.50% )",
        "\tUnmatched           4 (  50.00% )",
    ]


def test_everybody_matched_by_the_first_strategy(forenames, capsys):
    frame, report = estimate(["mary"] * 1234 + ["john"] * 766, verbose=True)
    assert report == {SECTION: {EXACT: {"Count": 2000, "Percent": 1.0}, "Unmatched": {"Count": 0, "Percent": 0.0}}}
    assert capsys.readouterr().out == f"\t{EXACT}       2,000 ( 100.00% )\n\tUnmatched           0 (   0.00% )\n"
    assert frame["Female Pct"].notna().all()


def test_count_line_format(forenames, capsys):
    estimate(["mary"] * 1234 + ["zelda"] * 766, verbose=True)
    assert capsys.readouterr().out.splitlines()[0] == f"\t{EXACT}       1,234 (  61.70% )"


def test_repeated_table_name_first_row_wins(forenames):
    forenames(pd.DataFrame({"FORENAME": ["JO", "JO", "AL"], "FEMALE_PCT": [0.3, 0.9, 0.1]}))
    frame, report = estimate(["Jo", "al", "jo"])
    assert frame["id"].tolist() == [1, 2, 3]
    assert frame["Female Pct"].tolist() == [0.3, 0.1, 0.3]
    assert report[SECTION][EXACT] == {"Count": 3, "Percent": 1.0}


def test_repeated_and_named_index_and_input_unchanged(forenames):
    index = pd.Index([5, 5, 2, 5], name="row")
    names = ["zelda", "mary", "anne-marie", "mary ann"]
    data = pd.DataFrame({"id": ["a", "b", "c", "d"], "first": names}, index=index)
    before = data.copy()
    frame, report = GenderEstimation(data, "id", "first").estimate()
    assert frame["id"].tolist() == ["b", "d", "c", "a"]
    assert [entry["Count"] for entry in report[SECTION].values()] == [1, 1, 1, 1]
    pd.testing.assert_frame_equal(data, before)
    # A second call gives the same result.
    again, _ = GenderEstimation(data, "id", "first").estimate()
    pd.testing.assert_frame_equal(again, frame)


def test_nullable_and_big_endian_columns(forenames):
    data = pd.DataFrame(
        {"id": np.array([3, 1, 2], dtype=">i8"), "first": pd.array(["mary", pd.NA, "john"], dtype="string")}
    )
    frame, _ = GenderEstimation(data, "id", "first").estimate()
    assert frame["id"].tolist() == [3, 2, 1]
    np.testing.assert_array_equal(frame["Female Pct"], [0.99, 0.01, np.nan])


def test_table_downloaded_on_first_use(data_server):
    frame, _ = estimate(["Mary", "John"])
    assert frame["Female Pct"].tolist() == [0.99, 0.01]
    estimate(["Mary"])
    assert data_server.downloads() == ["forename_gender_proportion_2020.csv.gz"]


def test_failures(forenames):
    with pytest.raises(pydantic.ValidationError):
        GenderEstimation([1, 2], "id", "first")
    with pytest.raises(KeyError, match="first"):
        GenderEstimation(pd.DataFrame({"id": [1]}), "id", "first").estimate()
    with pytest.raises(AttributeError, match="Can only use .str accessor with string values"):
        GenderEstimation(pd.DataFrame({"id": [1], "first": [5]}), "id", "first").estimate()


def python_key(name, pattern, split_char, use_first):
    """The match key as the interpreter computes it."""
    key = re.sub(pattern, "", name.upper())
    return key.split(split_char)[0] if use_first else key


def test_matches_the_interpreters_upper_case_and_cleaning(forenames):
    """Random names of letters whose upper case changes length or script, against a
    plain Python computation of the three strategies."""
    rng = np.random.default_rng(7)
    alphabet = list("abzAZ '-") + ["ß", "ŉ", "ǰ", "ﬁ", "ı", "i̇", "σ", "ς", "ﬀ", "ǅ", "é", "ΐ", "ᾳ", "ﬗ", "\u0345", "𐐨", "ꭰ", "ⓐ"]
    names = ["".join(rng.choice(alphabet, size=rng.integers(1, 6))) for _ in range(3000)]
    strategies = [("[' \\-]", " ", False), ("['\\-]", " ", True), ("[' ]", "-", True)]
    keys = sorted({python_key(n, *s) for n in names[::3] for s in strategies} - {""})
    table = pd.DataFrame({"FORENAME": keys, "FEMALE_PCT": (np.arange(len(keys)) % 97) / 8})
    forenames(table)
    position = {key: row for row, key in enumerate(keys)}

    expected_groups = [[], [], [], []]
    for row, name in enumerate(names):
        for s, strategy in enumerate(strategies):
            key = python_key(name, *strategy)
            if key in position:
                expected_groups[s].append((row + 1, table["FEMALE_PCT"][position[key]]))
                break
        else:
            expected_groups[3].append((row + 1, np.nan))
    expected = [pair for group in expected_groups for pair in group]

    frame, report = estimate(names)
    assert frame["id"].tolist() == [row for row, _ in expected]
    np.testing.assert_array_equal(frame["Female Pct"], [pct for _, pct in expected])
    assert [entry["Count"] for entry in report[SECTION].values()] == [len(g) for g in expected_groups]


def test_many_names_keep_their_order(forenames):
    """More names than the engine reads at once."""
    names = np.tile(np.array(["zelda", "anne-marie", "Mary", None], dtype=object), 50_000)
    frame, report = estimate(list(names))
    ids = np.arange(1, len(names) + 1)
    # Exact matches, then hyphen-delimited ones, then the unmatched rows in row order.
    unmatched = np.sort(np.concatenate([ids[0::4], ids[3::4]]))
    assert frame["id"].tolist() == [*ids[2::4], *ids[1::4], *unmatched]
    assert [entry["Count"] for entry in report[SECTION].values()] == [50_000, 0, 50_000, 100_000]
