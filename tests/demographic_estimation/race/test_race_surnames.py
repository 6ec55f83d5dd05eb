import re
import sys

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov.demographic_estimation import RaceEstimation

STAMP = r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}"
S = ["WHITE_S", "BLACK_S", "ASIAN_S", "AMIND_S", "MULTI_S", "HISPA_S"]


def reference_clean(name):
    """The cleaning by the interpreter's own text operations."""
    if not isinstance(name, str):
        return float("nan")
    name = re.sub(r"[^A-Z \-]", "", name.upper().strip())
    return re.sub(r"\s+(I|II|III|IV|V|SR|JR|MD|DDS|PHD)$", "", name)


def estimator(tables, people=None, **arguments):
    people = people if people is not None else pd.DataFrame({"id": [1], "last": ["x"], "geoid": [""]})
    race = RaceEstimation(people, "id", "last", geoid_column="geoid", **arguments)
    race.surname_df = race._load_surname_data()
    return race


def persons(names):
    return pd.DataFrame(
        {"id": range(len(names)), "SURNAME": pd.Series(names, dtype=object), "STATE": "01",
         "COUNTY": None, "TRACT": "000100", "BLKGRP": "1", "ZCTA5": np.nan}
    )


@pytest.mark.parametrize(
    "name, cleaned",
    [
        (" o'brien ", "OBRIEN"),
        ("Smith, Jr.", "SMITH"),
        ("Garcia-Lopez", "GARCIA-LOPEZ"),
        ("Strauß", "STRAUSS"),
        ("Müller", "MLLER"),
        (None, ""),
        (np.nan, ""),
        (pd.NA, ""),
        (42, np.nan),
        ("SMITH .", "SMITH "),
        ("SMITH2", "SMITH"),
        ("smith jr iii", "SMITH JR"),
        ("JR", "JR"),
        ("\u2003Lee\u00a0 v", "LEE"),
        ("ﬁsher", "FISHER"),
        ("ıvan", "IVAN"),
        ("Smith\tJr", "SMITHJR"),
        ("bad\ud800name", "BADNAME"),
    ],
)
def test_cleanup_examples(tables, name, cleaned):
    # Beside a name: a number among texts (a column of numbers only is refused below).
    data = persons([name, "Lee"])
    result = RaceEstimation._data_cleanup(None, data)
    assert result is data
    value = result["SURNAME"].iloc[0]
    assert value == cleaned or (pd.isna(cleaned) and pd.isna(value))
    # Missing geography parts become empty text; present ones stay.
    assert result.loc[0, ["STATE", "COUNTY", "ZCTA5"]].tolist() == ["01", "", ""]


def test_cleanup_equals_the_interpreter_for_every_character():
    # Each code point alone, between letters and after a blank, so upper-casing, the
    # removal of white space at the ends and the filter are all exercised.
    points = [chr(c) for c in range(sys.maxunicode + 1)]
    names = pd.Series(points + ["a" + p + "b" for p in points[::7]] + [" x " + p for p in points[::11]])
    cleaned = RaceEstimation._data_cleanup(None, persons(names.tolist()))["SURNAME"]
    expected = [reference_clean(name) for name in names]
    assert cleaned.tolist() == expected


def test_cleanup_on_random_names():
    rng = np.random.default_rng(7)
    alphabet = list("abcxyzABCXYZ -'.,") + ["ß", "é", "ı", "ﬁ", "\t", "\u00a0", "\u2003", "2", "Ö"]
    words = ["jr", "sr", "iii", "md", "phd", "dds", "iv", "v", "i", "ii"]
    names = []
    for _ in range(3000):
        name = "".join(rng.choice(alphabet, rng.integers(0, 12)))
        if rng.random() < 0.4:
            name += rng.choice([" ", "  ", "\t", ", "]) + rng.choice(words)
        names.append(name)
    cleaned = RaceEstimation._data_cleanup(None, persons(names))["SURNAME"]
    assert cleaned.tolist() == [reference_clean(name) for name in names]


def test_surname_table_reading(tables, make):
    # Lower-case surnames, the census names NAN and NULL, a further column, missing values.
    table = pd.DataFrame(
        {"SURNAME": ["smith", "NAN", "NULL", "", "<DEFAULT>"], "EXTRA": ["a", "b", "c", "d", "e"],
         "WHITE_S": [0.5, 0.1, 0.2, 0.3, 0.6], "BLACK_S": [0.5, 0.1, None, 0.3, 0.1],
         "ASIAN_S": 0.0, "AMIND_S": 0.0, "MULTI_S": 0.0, "HISPA_S": 0.0}
    )
    (tables.cache / "surname_2010_proportion.csv.gz").write_bytes(make.gzip_csv(table))
    loaded = estimator(tables).surname_df
    assert loaded.index.name == "SURNAME" and list(loaded.columns) == S
    assert loaded.index[:3].tolist() == ["SMITH", "NAN", "NULL"] and pd.isna(loaded.index[3])
    assert loaded["BLACK_S"].isna().tolist() == [False, False, True, False, False]
    assert loaded.dtypes.tolist() == [np.float64] * 6


def test_surname_table_layout_error(tables, make):
    table = pd.DataFrame({"SURNAME": ["A"], **{c: [0.1] for c in S if c != "MULTI_S"}})
    (tables.cache / "surname_2010_proportion.csv.gz").write_bytes(make.gzip_csv(table))
    with pytest.raises(ValueError) as raised:
        estimator(tables)
    message = str(raised.value)
    assert message.startswith(
        "Surname layout error, must contain SURNAME, " + ", ".join(S) + ".\n"
        "Provided layout was missing MULTI_S.Complete layout was Index(["
    )


def expected_rows(race, keys):
    table = race.surname_df
    return [[np.nan] * 6 if key is None else table.loc[key, S].tolist() for key in keys]


def test_match_groups_names_and_counts(tables, capsys):
    race = estimator(tables, verbose=True)
    names = ["ZZZ", "GARCIA-LOPEZ", "SMITH", "LEE SMITHX", "VAN LEE", "NOWHITE", "SMITH ",
             "O-BRIEN", "NAN", "", "LEE"]
    data = persons(names)
    before = data.copy()
    result = race._match_surname(data)
    pd.testing.assert_frame_equal(data, before)
    # Exact, then attempts 1 to 4, then the rest; input order within each group.
    order = [2, 8, 10, 6, 7, 1, 3, 4, 0, 5, 9]
    assert result.index.tolist() == list(range(11))
    assert result["id"].tolist() == order
    assert result["SURNAME"].tolist() == [names[i] for i in order]
    clean = ["SMITH", "NAN", "LEE", "SMITH", "OBRIEN", "GARCIA", "LEE", "LEE",
             "<DEFAULT>", "<DEFAULT>", "<DEFAULT>"]
    assert result["CLEAN_NAME"].tolist() == clean
    assert result[S].to_numpy().tolist() == expected_rows(race, clean)
    assert list(result.columns) == list(data.columns) + S + ["CLEAN_NAME"]

    race._get_surname_match_counts(result)
    assert race.report == {
        "Surname match counts": {
            "Exact matches": {"Count": 3, "Percent": 3 / 11},
            "Adjusted names": {"Count": 5, "Percent": 5 / 11},
            "Default names": {"Count": 3, "Percent": 3 / 11},
            "Unmatched names": {"Count": 0, "Percent": 0.0},
        }
    }
    lines = capsys.readouterr().out.splitlines()
    assert re.fullmatch(STAMP + " - Surname match counts", lines[0])
    assert lines[1:] == [
        "\t                 Exact matches           3  27.27%",
        "\t                Adjusted names           5  45.45%",
        "\t                 Default names           3  27.27%",
        "\t               Unmatched names           0   0.00%",
    ]


def test_match_without_defaults(tables, capsys):
    race = estimator(tables, use_surname_defaults=False)
    result = race._match_surname(persons(["ZZZ", "SMITH", 17]))
    assert result["id"].tolist() == [1, 0, 2]
    assert result["CLEAN_NAME"].tolist() == ["SMITH", None, None]
    assert result[S].iloc[1:].isna().all().all()
    race._get_surname_match_counts(result)
    assert race.report["Surname match counts"]["Unmatched names"] == {"Count": 2, "Percent": 2 / 3}
    assert race.report["Surname match counts"]["Default names"] == {"Count": 0, "Percent": 0.0}
    assert capsys.readouterr().out == ""


def test_fifteen_character_keys(tables):
    table = pd.DataFrame({"SURNAME": ["ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNO", "<DEFAULT>"],
                          **{c: [0.1, 0.2, 0.3] for c in S}})
    tables(surnames=table)
    race = estimator(tables)
    result = race._match_surname(persons(["ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOPQ"]))
    # The whole name is an exact match when the table holds it; otherwise its first 15.
    assert result["CLEAN_NAME"].tolist() == ["ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNO"]
    assert result["WHITE_S"].tolist() == [0.1, 0.2]


def test_repeated_surname_key_keeps_one_row_per_person(tables):
    # The first row of a repeated key wins; every person keeps exactly one row.
    table = pd.concat([pd.DataFrame({"SURNAME": ["Smith"], **{c: [0.3] for c in S}}), tables.surnames])
    tables(surnames=table)
    race = estimator(tables)
    result = race._match_surname(persons(["SMITH", "SMITH JR", "ZZZ"]))
    assert len(result) == 3 and result["WHITE_S"].tolist() == [0.3, 0.3, 0.6]


def test_missing_default_row(tables):
    table = pd.DataFrame({"SURNAME": ["SMITH"], **{c: [0.1] for c in S}})
    tables(surnames=table)
    race = estimator(tables)
    # Nobody needs the default row: its absence goes unnoticed.
    assert race._match_surname(persons(["SMITH"]))["CLEAN_NAME"].tolist() == ["SMITH"]
    with pytest.raises(KeyError) as raised:
        race._match_surname(persons(["SMITH", "JONES"]))
    assert raised.value.args == ("<DEFAULT>",)


def test_attempt_helpers(tables):
    race = estimator(tables)
    frame = persons(["VAN DER-LEE SMITH", "A B-C"])
    assert race._process_surname(frame, r"[^a-zA-Z]+", " ", True) is frame
    assert frame["SURNAME"].tolist() == ["SMITH", "BC"]
    frame = persons(["VAN DER-LEE SMITH"])
    assert race._process_surname(frame, r"[^\w]+")["SURNAME"].tolist() == ["VANDERLEESMITH"]
    frame = persons(["VAN DER-LEE SMITH"])
    assert race._process_surname(frame, r"[^a-zA-Z]+", "-")["SURNAME"].tolist() == ["VANDER"]
    joined = persons(["A", "B"]).assign(**{c: [0.1, np.nan] for c in S})
    matched, unmatched = race._split_dataframe(joined)
    assert matched["SURNAME"].tolist() == ["A"] and unmatched["SURNAME"].tolist() == ["B"]
    kept = race._clean_no_match(unmatched, save_original=True)
    assert "WHITE_S" not in kept and kept["ORIG_SURNAME"].tolist() == ["B"]
    filled = race._assign_defaults(kept)
    assert filled["CLEAN_NAME"].tolist() == ["<DEFAULT>"] and filled["HISPA_S"].tolist() == [0.1]


def test_text_kernels_equal_the_interpreter():
    from nalvo_vuzozodov._engine_api.text import fill_empty, strip_text, upper

    points = [chr(c) for c in range(sys.maxunicode + 1)]
    values = pd.Series(points + [" \u2003ab\u00a0", None, np.nan, 5, "x\ud800 "], dtype=object)
    upper = upper(values)
    stripped = strip_text(values)
    for kernel, method in [(upper, str.upper), (stripped, str.strip)]:
        expected = values.str.__getattribute__(method.__name__)()
        assert kernel.index.equals(values.index)
        assert kernel.iloc[:-4].tolist() == expected.iloc[:-4].tolist()
        assert kernel.iloc[-1] == expected.iloc[-1]
        assert kernel.iloc[-4] is None and np.isnan(kernel.iloc[-3]) and np.isnan(kernel.iloc[-2])
    filled = fill_empty(values)
    assert filled.iloc[-4:-2].tolist() == ["", ""] and filled.iloc[-2] == 5
    assert fill_empty(values.iloc[:3]) is not None
    with pytest.raises(AttributeError):
        strip_text(pd.Series([1, 2]))


def test_cleanup_of_a_column_without_text():
    # Missing values only: every surname becomes empty text.
    data = persons([None, None]).assign(SURNAME=np.nan)
    assert RaceEstimation._data_cleanup(None, data)["SURNAME"].tolist() == ["", ""]
    # Numbers only: the text operations refuse the column.
    with pytest.raises(AttributeError) as raised:
        RaceEstimation._data_cleanup(None, persons([1, 2]).assign(SURNAME=[1, 2]))
    assert str(raised.value) == "Can only use .str accessor with string values!"
