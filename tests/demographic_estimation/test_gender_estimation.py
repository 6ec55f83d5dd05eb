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


# ---------------------------------------------------------------- one strategy on the pool

EXACT_ARGS, SPACE_ARGS, HYPHEN_ARGS = ("[' \\-]", " ", False), ("['\\-]", " ", True), ("[' ]", "-", True)
POOL_NAMES = ["zelda", "Mary", "anne-marie", "jo", None, "mary ann", 7, "D'Andre"]


@pytest.fixture
def table():
    """A forename table with a repeated name and a column beyond the two that are used."""
    return pd.DataFrame(
        {
            "FORENAME": ["MARY", "ANNE", "DANDRE", "JO", "JO"],
            "FEMALE_PCT": [0.99, 0.98, 0.05, 0.3, 0.9],
            "RANK": [1, 2, 3, 4, 5],
        }
    )


def pool_of(names, index=None):
    return pd.DataFrame(
        {
            "id": np.arange(10, 10 + len(names)),
            "first": pd.Series(names, dtype=object),
            "group": pd.Categorical(["a", "b"] * (len(names) // 2) + ["a"] * (len(names) % 2)),
        }
    ).set_axis(pd.RangeIndex(len(names)) if index is None else index)


def perform(pool, table, args):
    return GenderEstimation(pool, "id", "first")._perform_matching(pool, "first", table, *args)


@pytest.mark.parametrize(
    "args, positions, table_rows",
    [
        # MARY, JO (its first row) and DANDRE; ANNEMARIE and MARYANN are absent.
        (EXACT_ARGS, [1, 3, 7], [0, 3, 2]),
        # "mary ann" is cut to MARY at the blank.
        (SPACE_ARGS, [1, 3, 5, 7], [0, 3, 0, 2]),
        # "anne-marie" is cut to ANNE at the hyphen; "mary ann" stays MARYANN.
        (HYPHEN_ARGS, [1, 2, 3, 7], [0, 1, 3, 2]),
    ],
)
@pytest.mark.parametrize(
    "index",
    [
        None,
        pd.Index([10, 3, 7, 0, 11, 5, 2, 1]),
        pd.Index([4, 4, 2, 4, 2, 4, 9, 4], name="row"),  # repeated labels, named
        pd.Index(list("hgfedcba")),
    ],
    ids=["range", "unordered", "repeated", "text"],
)
def test_perform_matching_takes_exactly_the_matched_rows(table, args, positions, table_rows, index):
    pool = pool_of(POOL_NAMES, index)
    before = pool.copy()
    matched = perform(pool, table, args)

    # The pool's columns, the key in the first-name column, then the table's columns, under
    # the pool's labels and in its order.
    expected = before.iloc[positions].copy()
    expected["first"] = table["FORENAME"].to_numpy()[table_rows]
    for column in table.columns:
        expected[column] = table[column].to_numpy()[table_rows]
    pd.testing.assert_frame_equal(matched, expected)
    assert matched.columns.tolist() == ["id", "first", "group", "FORENAME", "FEMALE_PCT", "RANK"]
    assert matched["first"].tolist() == matched["FORENAME"].tolist()

    # The same pool, shrunk to the unmatched rows with their own labels.
    unmatched = [row for row in range(len(POOL_NAMES)) if row not in positions]
    pd.testing.assert_frame_equal(pool, before.iloc[unmatched])


def test_perform_matching_nobody_matched_leaves_the_pool(table):
    pool = pool_of(["zelda", None, "", "'-"])
    before = pool.copy()
    matched = perform(pool, table, EXACT_ARGS)
    assert matched.empty
    assert matched.columns.tolist() == ["id", "first", "group", "FORENAME", "FEMALE_PCT", "RANK"]
    pd.testing.assert_frame_equal(pool, before)
    pd.testing.assert_index_equal(pool.index, before.index, exact=True)


def test_perform_matching_everybody_matched_empties_the_pool(table):
    pool = pool_of(["jo", "Mary", "d'andre"], pd.Index([3, 3, 3]))
    matched = perform(pool, table, EXACT_ARGS)
    assert matched.index.tolist() == [3, 3, 3]
    assert matched["FEMALE_PCT"].tolist() == [0.3, 0.99, 0.05]
    assert pool.empty
    assert pool.columns.tolist() == ["id", "first", "group"]


def test_perform_matching_keeps_the_first_names_of_later_strategies(table):
    """A strategy cleans the names as they stand in the pool, not an earlier key."""
    pool = pool_of(["anne-marie", "mary ann"])
    assert perform(pool, table, SPACE_ARGS)["first"].tolist() == ["MARY"]
    assert pool["first"].tolist() == ["anne-marie"]
    assert perform(pool, table, HYPHEN_ARGS)["first"].tolist() == ["ANNE"]
    assert pool.empty


def test_perform_matching_refuses_a_column_without_text(table):
    pool = pool_of([5, 6])
    before = pool.copy()
    with pytest.raises(AttributeError) as error:
        perform(pool, table, EXACT_ARGS)
    assert str(error.value) == "Can only use .str accessor with string values!"
    pd.testing.assert_frame_equal(pool, before)


@pytest.mark.parametrize(
    "names, pool_sizes",
    [
        (["mary", "zelda"], [2, 1, 1]),
        (["mary ann", "mary"], [2, 1]),  # the second strategy empties the pool
        (["mary", "john"], [2]),  # the first strategy empties the pool
        ([], []),  # nobody: no strategy runs
    ],
)
def test_estimate_runs_each_strategy_through_perform_matching(forenames, monkeypatch, names, pool_sizes):
    calls = []
    original = GenderEstimation._perform_matching

    def recording(self, input_df, first_name_variable, forename_df, regex, split_char, use_first):
        strategy = (regex, split_char, use_first)
        calls.append((input_df, len(input_df), first_name_variable, forename_df, strategy))
        return original(self, input_df, first_name_variable, forename_df, regex, split_char, use_first)

    monkeypatch.setattr(GenderEstimation, "_perform_matching", recording)
    data = pd.DataFrame({"id": pd.Series(range(len(names))), "first": pd.Series(names, dtype=object)})
    frame, report = GenderEstimation(data, "id", "first").estimate()

    assert [size for _, size, *_ in calls] == pool_sizes
    assert [strategy for *_, strategy in calls] == [EXACT_ARGS, SPACE_ARGS, HYPHEN_ARGS][: len(pool_sizes)]
    assert all(first == "first" for _, _, first, _, _ in calls)
    # One pool, shrunk in place from call to call.
    assert all(pool is calls[0][0] for pool, *_ in calls)
    for _, _, _, table, _ in calls:
        assert table.columns.tolist() == ["FORENAME", "FEMALE_PCT"]
        assert table["FORENAME"].notna().all()
    assert list(report[SECTION]) == [EXACT, SPACE, HYPHEN][: len(pool_sizes)] + ["Unmatched"]
    assert len(frame) == len(names)


@pytest.mark.parametrize(
    "columns, id_column, first_column",
    [
        (["first"], "first", "first"),  # the ids are the first names
        (["id", "FORENAME"], "id", "FORENAME"),
        (["FORENAME", "FEMALE_PCT"], "FORENAME", "FEMALE_PCT"),
        (["FEMALE_PCT", "first"], "FEMALE_PCT", "first"),
    ],
)
def test_columns_named_like_the_tables(forenames, columns, id_column, first_column):
    names = ["zelda", "anne-marie", "Mary"]
    values = {"first": names, "FEMALE_PCT": names, "FORENAME": names, "id": ["z", "a", "m"]}
    if id_column != first_column:
        values[id_column] = ["z", "a", "m"]
    data = pd.DataFrame({column: values[column] for column in columns})
    before = data.copy()
    frame, _ = GenderEstimation(data, id_column, first_column).estimate()
    expected_ids = ["Mary", "anne-marie", "zelda"] if id_column == first_column else ["m", "a", "z"]
    assert frame.columns.tolist() == [id_column, "Female Pct"]
    assert frame[id_column].tolist() == expected_ids
    np.testing.assert_array_equal(frame["Female Pct"], [0.99, 0.98, np.nan])
    pd.testing.assert_frame_equal(data, before)
