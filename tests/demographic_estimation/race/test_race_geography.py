import re

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov.demographic_estimation import RaceEstimation

STAMP = r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}"
S = ["WHITE_S", "BLACK_S", "ASIAN_S", "AMIND_S", "MULTI_S", "HISPA_S"]
G = ["WHITE_G", "BLACK_G", "ASIAN_G", "AMIND_G", "MULTI_G", "HISPA_G"]
RACES = ["White", "Black", "Asian/PI", "AI/AN", "Multi-Race", "Hispanic"]
RESULT = ["id", "Cleaned Name", "Summary Level"] + RACES


def loaded(tables, **arguments):
    race = RaceEstimation(pd.DataFrame({"id": [1], "last": ["x"], "g": [""]}), "id", "last",
                          geoid_column="g", **arguments)
    race.surname_df = race._load_surname_data()
    race.geo_bisg_df = race._load_geo_proportion_data()
    return race


# id, surname, state, county, tract, block group, ZCTA, expected level, geography row used
PEOPLE = [
    (40, "SMITH", "01", "001", "000100", "1", "35004", "BLKGRP", 0),
    (10, "GARCIA", "01", "001", "000100", "2", "", "TRACT", 2),  # block group all zeros
    (30, "LEE", "01", "001", "000200", "", "35004", "TRACT", 3),  # no block group row
    (20, "ZZZ", "", "", "", "", "35004", "ZCTA", 4),
    (50, "NAN", "09", "001", "000100", "1", "35005", None, 5),  # ZCTA lacks a proportion
    (5, "SMITH", "", "", "", "", "", None, None),
]


def people():
    return pd.DataFrame(
        [row[:7] for row in PEOPLE],
        columns=["id", "SURNAME", "STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5"],
        index=[7, 7, 3, 9, 0, 1],
    )


def test_geo_table_reading(tables):
    table = loaded(tables).geo_bisg_df
    assert table["SUMLEV"].tolist()[:3] == ["150", "150", "140"]
    assert table.loc[4, ["STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5"]].tolist() == ["", "", "", "", "35004"]
    assert np.isnan(table.loc[5, "ASIAN_G"]) and table[G].dtypes.tolist() == [np.float64] * 6


def test_geo_table_layout_errors(tables):
    tables(geography=tables.geography.drop(columns="HISPA_G"))
    with pytest.raises(ValueError) as raised:
        loaded(tables)
    assert str(raised.value).startswith(
        "Geo Proportion layout error, must contain SUMLEV, STATE, COUNTY, TRACT, BLKGRP, ZCTA5, "
        + ", ".join(G) + ".\nProvided layout was missing HISPA_G.Complete layout was Index(["
    )
    tables(geography=tables.geography.drop(columns="ZCTA5"))
    with pytest.raises(KeyError):
        loaded(tables)


def independent_bisg(race, surname, geo_row):
    s = race.surname_df.loc[surname, S].to_numpy(dtype=float)
    g = np.full(6, np.nan) if geo_row is None else race.geo_bisg_df.loc[geo_row, G].to_numpy(dtype=float)
    products = s * g
    return products / products.sum() if not np.isnan(products).any() else np.full(6, np.nan)


def test_bisg_levels_values_order_and_labels(tables, capsys):
    race = loaded(tables, verbose=True)
    data = people()
    before = data.copy()
    result = race._process_bisg(data)
    pd.testing.assert_frame_equal(data, before)
    assert list(result.columns) == RESULT
    assert result["id"].tolist() == [5, 10, 20, 30, 40, 50]
    by_id = {row[0]: row for row in PEOPLE}
    assert result["Summary Level"].tolist() == [by_id[i][7] for i in result["id"]]
    assert result["Cleaned Name"].tolist() == ["SMITH", "GARCIA", "<DEFAULT>", "LEE", "SMITH", "NAN"]
    names = {5: "SMITH", 10: "GARCIA", 20: "<DEFAULT>", 30: "LEE", 40: "SMITH", 50: "NAN"}
    expected = np.array([independent_bisg(race, names[i], by_id[i][8]) for i in result["id"]])
    np.testing.assert_allclose(result[RACES].to_numpy(), expected, rtol=1e-15, atol=0)
    assert np.allclose(result[RACES].iloc[1:5].sum(axis=1), 1.0)
    # Labels are positions in the rows taken level by level (block group: 40; tract: 10
    # and 30; ZCTA: 20; none: 50 and 5), each level in the order of the surname step
    # (exact matches 40, 10, 30, 50, 5, then the default 20).
    assert result.index.tolist() == [5, 1, 3, 2, 0, 4]

    assert race.report["Census Geo match results"] == {
        "Blockgroup match": {"Count": 1, "Percent": 1 / 6},
        "Tract match": {"Count": 2, "Percent": 2 / 6},
        "ZCTA match": {"Count": 1, "Percent": 1 / 6},
        "Unmatched Geog": {"Count": 2, "Percent": 2 / 6},
    }
    lines = capsys.readouterr().out.splitlines()
    assert [re.sub("^" + STAMP + " - ", "", line) for line in lines] == [
        "Matching Surname Proportions",
        "Matching Surname Complete",
        "Surname match counts",
        "\t                 Exact matches           5  83.33%",
        "\t                Adjusted names           0   0.00%",
        "\t                 Default names           1  16.67%",
        "\t               Unmatched names           0   0.00%",
        "Matching Geography Proportions",
        "Matching Geography Complete",
        "Census Geo match results",
        "\t              Blockgroup match           1  16.67%",
        "\t                   Tract match           2  33.33%",
        "\t                    ZCTA match           1  16.67%",
        "\t                Unmatched Geog           2  33.33%",
        "Starting BISG Calculation",
        "BISG Calculation Complete",
    ]
    assert all(re.match(STAMP + " - ", line) for line in lines if not line.startswith("\t"))


def test_one_step_equals_the_frame_steps(tables):
    # The whole step in one go gives what the surname match, the three levels, the
    # counts and the calculation give when chained frame by frame.
    for defaults in (True, False):
        race = loaded(tables, use_surname_defaults=defaults)
        data = people()
        merged = race._match_surname(data)
        blkgrp, rest = race._match_geo_by_blkgrp(merged)
        tract, rest = race._match_geo_by_tract(rest)
        zcta, unmatched = race._match_geo_by_zcta5(rest)
        for frame in (blkgrp, tract, zcta, unmatched):
            assert list(frame.columns) == list(merged.columns) + G + ["SUMLEV"]
        assert unmatched["SUMLEV"].tolist() == [None, None]
        race._get_geo_match_counts(merged, blkgrp, tract, zcta, unmatched)
        sections = dict(race.report)
        chained = race._calc_bisg(pd.concat([blkgrp, tract, zcta, unmatched], ignore_index=True))
        chained.columns = RESULT
        race.report = {}
        race._get_surname_match_counts(merged)
        sections.update(race.report)
        race.report = {}
        whole = race._process_bisg(data)
        pd.testing.assert_frame_equal(whole, chained)
        assert race.report == sections


def test_summary_levels_compared_as_text(tables):
    geography = tables.geography.copy()
    geography["SUMLEV"] = ["150.0", " 150", "140", "140", "860", "860", "040"]
    tables(geography=geography)
    race = loaded(tables)
    result = race._process_bisg(people().iloc[:1])
    assert result["Summary Level"].tolist() == ["TRACT"]


def test_repeated_geography_keys_keep_one_row_per_person(tables):
    # A second, different row for block group 1 and for ZCTA 35004: the first row wins.
    geography = pd.concat([tables.geography, tables.geography.iloc[[0, 4]].assign(WHITE_G=0.9)])
    tables(geography=geography)
    race = loaded(tables)
    result = race._process_bisg(people())
    assert len(result) == 6 and result["id"].is_unique
    plain = race.geo_bisg_df.iloc[:7]
    assert result.loc[result["id"] == 40, "White"].item() == pytest.approx(
        0.7 * plain.loc[0, "WHITE_G"] / (np.array([0.7, 0.2, 0.05, 0.01, 0.02, 0.02]) @ plain.loc[0, G].to_numpy(dtype=float))
    )


def test_zero_denominator_and_no_rows(tables):
    surnames = pd.DataFrame({"SURNAME": ["ONLYHISP", "<DEFAULT>"], "WHITE_S": [0.0, 0.5],
                             "BLACK_S": 0.0, "ASIAN_S": 0.0, "AMIND_S": 0.0, "MULTI_S": 0.0,
                             "HISPA_S": [1.0, 0.5]})
    geography = tables.geography.assign(HISPA_G=0.0)
    tables(surnames=surnames, geography=geography)
    race = loaded(tables)
    result = race._process_bisg(people().assign(SURNAME="ONLYHISP").iloc[:1])
    assert result[RACES].isna().all(axis=None) and result["Summary Level"].tolist() == ["BLKGRP"]
    empty = race._process_bisg(people().iloc[:0])
    assert list(empty.columns) == RESULT and len(empty) == 0
    assert race.report["Census Geo match results"]["Tract match"]["Count"] == 0
