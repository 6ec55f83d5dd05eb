import os
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov.demographic_estimation import _zip9_mixin
from nalvo_vuzozodov.demographic_estimation._zip9_mixin import (
    GEOCODING_COLUMNS,
    INVALID_ZIP9_WARNING,
    ZIP9MatchMixin,
)

STAMP = r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}"
VALIDATION = "ZIP9 Validation Results"
MATCHING = "Zip9 to Census Geocoding Match"


class Host(ZIP9MatchMixin):
    def __init__(self, census_year=2020, verbose=False):
        self.zip9_column = "zip9"
        self.unique_id_column = "id"
        self.census_year = census_year
        self.verbose = verbose
        self.report = {}


class SurnameHost(Host):
    last_name_column = "last"


def people(codes, index=None):
    return pd.DataFrame(
        {"id": pd.array(range(1, len(codes) + 1), dtype="Int64"), "zip9": codes,
         "last": [f"N{i}" for i in range(len(codes))], "STATE": "input column"},
        index=index,
    )


VALIDITY = [
    ("12345-1234", True), ("12345-12ND", True), ("12345-123D", True), ("12345-12N4", True),
    ("123451234", False), ("12345 1234", False), ("12345-1234 ", False), ("12345-12nd", False),
    ("1234-51234", False), ("12345-12345", False), (" 12345-1234", False), ("12345-1D34", False),
    ("１２３４５-1234", False), ("", False), (None, False), (np.nan, False), (pd.NA, False),
]


def test_valid_zip9_mask():
    codes = pd.Series([code for code, _ in VALIDITY], index=range(100, 100 + len(VALIDITY)), dtype=object)
    mask = Host()._valid_zip9_mask(codes)
    assert mask.dtype == bool and mask.index.equals(codes.index)
    assert mask.tolist() == [valid for _, valid in VALIDITY]
    # The same on a column of pandas' string type.
    assert Host()._valid_zip9_mask(codes.astype("string")).tolist() == mask.tolist()


def test_valid_zip9_mask_agrees_with_the_pattern():
    rng = np.random.default_rng(3)
    alphabet = list("0123456789-ND n")
    codes = ["".join(rng.choice(alphabet, rng.integers(8, 12))) for _ in range(3000)]
    codes += ["%05d-%04d" % (rng.integers(10**5), rng.integers(10**4)) for _ in range(1000)]
    expected = [re.fullmatch(r"[0-9]{5}\-[0-9]{2}[0-9N][0-9D]", code) is not None for code in codes]
    assert Host()._valid_zip9_mask(pd.Series(codes)).tolist() == expected
    assert sum(expected) > 1000


def test_a_host_pattern_of_its_own():
    class Strict(Host):
        zip9_regex = r"[0-9]{5}-[0-9]{4}"

    codes = pd.Series(["12345-1234", "12345-12ND", None, 5])
    assert Strict()._valid_zip9_mask(codes).tolist() == [True, False, False, False]


def warning_text(count, examples):
    return INVALID_ZIP9_WARNING.format(num_invalid=count, zip9_column="zip9", invalid_records="\n".join(examples))


def test_invalid_zip9_warning_template():
    assert warning_text(2, ["a", "b"]) == (
        "\n\nWARNING: 2 records in the zip9 column did not match expected format of 12345-1234"
        "\n\nExample invalid records:\na\nb\n\n"
    )


def test_sanity_check_counts_warning_and_lines(capsys):
    codes = ["12345-1234", "bad-1", "94000-0001", None, "07001-0001", "1234", "07002-00ND", "94001-0002"]
    host = Host(verbose=True)
    data = people(codes, index=[7, 3, 9, 1, 0, 5, 2, 8])
    before = data.copy()
    with pytest.warns(UserWarning) as caught:
        assert host._zip9_sanity_check(data) is None
    assert [str(w.message) for w in caught] == [warning_text(2, ["bad-1", "1234"])]
    assert host.report == {
        VALIDATION: {
            "Valid Zip9 pattern (12345-1234)": {"Count": 5, "Percent": 0.625},
            "Records not matching pattern": {"Count": 2, "Percent": 0.25},
            "Records that are NaN": {"Count": 1, "Percent": 0.125},
        }
    }
    lines = capsys.readouterr().out.split("\n")
    assert re.fullmatch(STAMP + " - Input data Zip 9 sanity check", lines[0])
    assert lines[1:] == [
        "",
        "Valid Zip9 pattern (12345-1234)           5  62.50%",
        "  Records not matching pattern           2  25.00%",
        "          Records that are NaN           1  12.50%",
        "",
    ]
    pd.testing.assert_frame_equal(data, before)


def test_sanity_check_missing_values_alone_do_not_warn(capsys):
    host = Host()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        host._zip9_sanity_check(people(["12345-1234", None, np.nan]))
    section = host.report[VALIDATION]
    assert [entry["Count"] for entry in section.values()] == [1, 0, 2]
    assert capsys.readouterr().out == ""


def test_sanity_check_lists_first_five():
    bad = [f"bad{i}" for i in range(7)]
    with pytest.warns(UserWarning) as caught:
        Host()._zip9_sanity_check(people(bad))
    assert str(caught[0].message) == warning_text(7, bad[:5])


def test_second_sanity_check_replaces_only_its_section():
    host = Host()
    host.report[MATCHING] = {"kept": {"Count": 1, "Percent": 1.0}}
    host._zip9_sanity_check(people(["12345-1234"]))
    host._zip9_sanity_check(people(["12345-1234", "94000-0001"]))
    assert list(host.report) == [MATCHING, VALIDATION]
    assert host.report[VALIDATION]["Valid Zip9 pattern (12345-1234)"]["Count"] == 2
    assert host.report[MATCHING] == {"kept": {"Count": 1, "Percent": 1.0}}


def test_sanity_check_of_an_empty_frame():
    # No denominator: the counts are 0 and the percentages NaN.
    host = Host()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        host._zip9_sanity_check(people([]))
    section = host.report[VALIDATION]
    assert [entry["Count"] for entry in section.values()] == [0, 0, 0]
    assert all(np.isnan(entry["Percent"]) for entry in section.values())


# Matching the valid codes to census geography


def geography(rows):
    """The 2020 and 2010 geography of the synthetic prefix tables, by row (0 or 1)."""
    return {
        2020: (["01", "02"][rows], ["001", "002"][rows], ["000100", "000200"][rows], ["1", "2"][rows]),
        2010: (["11", "12"][rows], ["011", "012"][rows], ["001100", "001200"][rows], ["3", "4"][rows]),
    }


def expected(ids, surnames, rows, zctas, decade=2020):
    frame = pd.DataFrame({"id": pd.array(ids, dtype="Int64")})
    if surnames is not None:
        frame["SURNAME"] = surnames
    for position, column in enumerate(["STATE", "COUNTY", "TRACT", "BLKGRP"]):
        frame[column] = pd.Series(
            [np.nan if r is None else geography(r)[decade][position] for r in rows], dtype=object
        )
    frame["ZCTA5"] = zctas
    return frame


@pytest.fixture
def loads(monkeypatch):
    """The prefixes whose tables were loaded, in order."""
    made = []
    real = ZIP9MatchMixin._load_geocoding_data

    def recording(self, zip2):
        made.append(zip2)
        return real(self, zip2)

    monkeypatch.setattr(ZIP9MatchMixin, "_load_geocoding_data", recording)
    return made


def test_match_order_sections_and_result(data_server, loads):
    # Valid codes of the prefixes 94, 07, 94 among a malformed and a missing code.
    codes = ["94002-00ND", "bad", "07001-0001", None, "94001-0001"]
    host = SurnameHost()
    data = people(codes, index=[40, 30, 40, 10, 30])
    before = data.copy()
    result = host._match_zip9(data)
    assert loads == ["07", "94"] and data_server.downloads() == ["zip9.tar.gz"]
    assert host.report == {
        MATCHING: {
            "Matched ZIP2: 07": {"Count": 1, "Percent": 1 / 3},
            "Matched ZIP2: 94": {"Count": 2, "Percent": 2 / 3},
        }
    }
    want = expected([3, 1, 5], ["N2", "N0", "N4"], [0, 1, 0], ["07001", "94002", "94001"])
    pd.testing.assert_frame_equal(result, want)
    pd.testing.assert_frame_equal(data, before)
    # Without a last-name column on the host: six columns.
    assert list(Host()._match_zip9(data).columns) == ["id", "STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5"]


@pytest.mark.parametrize("year, decade", [(2019, 2010), (2010, 2010), (2020, 2020), (2029, 2020)])
def test_census_decade(data_server, year, decade):
    result = Host(census_year=year)._match_zip9(people(["12001-0001"]))
    pd.testing.assert_frame_equal(result, expected([1], None, [0], ["12001"], decade))


@pytest.mark.parametrize("year", [2009, 2030])
def test_year_outside_the_decades(data_server, year):
    table = pd.DataFrame(columns=GEOCODING_COLUMNS)
    assert Host(census_year=year)._apply_census_year(table) is table
    with pytest.raises(ValueError) as raised:
        Host(census_year=year)._match_zip9(people(["12001-0001"]))
    assert str(raised.value) == (
        f"The ZIP+4 tables hold no geography for the census year {year}: they hold the 2010 "
        "geography for the years 2010 to 2019 and the 2020 geography for the years 2020 to 2029."
    )


def test_code_missing_from_its_table(data_server):
    host = Host()
    data = people(["07999-9999", "07001-0001"])
    data["id"] = np.array([1, 2], dtype=">i8")  # ids stored big-endian
    result = host._match_zip9(data)
    want = expected([1, 2], None, [None, 0], ["07999", "07001"])
    pd.testing.assert_frame_equal(result, want.assign(id=np.array([1, 2], dtype=np.int64)))
    assert host.report[MATCHING] == {"Matched ZIP2: 07": {"Count": 2, "Percent": 1.0}}


def test_repeated_code_in_a_table_keeps_one_row(data_server, make):
    # The table of 07 lists one code twice: the person is still one row, with the first.
    table = pd.DataFrame(
        {"ZIP9": ["07001-0001", "07001-0001", "07002-00ND"], "STATE20": ["01", "99", "02"],
         "COUNTY20": ["001", "999", "002"], "TRACT20": ["000100", "999999", "000200"],
         "BLKGRP20": ["1", "9", "2"], "STATE10": "11", "COUNTY10": "011", "TRACT10": "001100",
         "BLKGRP10": "3"}
    )
    data_server.files["zip9.tar.gz"] = make.tar_gz([("ZIP07.csv.gz", make.gzip_csv(table))])
    host = Host()
    result = host._match_zip9(people(["07001-0001", "07002-00ND", "07001-0001"]))
    pd.testing.assert_frame_equal(
        result, expected([1, 2, 3], None, [0, 1, 0], ["07001", "07002", "07001"])
    )
    assert host.report[MATCHING]["Matched ZIP2: 07"] == {"Count": 3, "Percent": 1.0}


def test_no_valid_code(data_server):
    host = SurnameHost()
    result = host._match_zip9(people(["bad", None]))
    assert list(result.columns) == ["id", "SURNAME", "STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5"]
    assert len(result) == 0 and host.report == {MATCHING: {}}
    assert data_server.requests == []


def test_verbose_lines(data_server, capsys):
    codes = ["07001-0001"] * 1234 + ["94001-0001"] * 3766 + ["bad"]
    Host(verbose=True)._match_zip9(people(codes))
    out = capsys.readouterr().out.split("\n")
    assert re.fullmatch(STAMP + " - Starting Zip9 to Census Geocoding Match", out[0])
    assert out[1] == "Downloading and cacheing file: zip9.tar.gz"
    assert out[2:5] == [
        "\r\tGeocoded zip2: 07\tcount:       1,234  ( 24.68% )",
        "\r\tGeocoded zip2: 94\tcount:       3,766  ( 75.32% )",
        "",
    ]
    assert re.fullmatch(STAMP + " - Completed Zip9 -> Census Geocoding", out[5]) and out[6:] == [""]


def test_load_missing_file_gives_empty_table(monkeypatch, capsys):
    def missing(zip2):
        raise FileNotFoundError("gone")

    monkeypatch.setattr(_zip9_mixin.Cache, "_zip9_data_path", staticmethod(missing))
    table = Host()._load_geocoding_data("07")
    assert list(table.columns) == GEOCODING_COLUMNS and len(table) == 0
    result = Host()._match_zip9(people(["07001-0001"]))
    pd.testing.assert_frame_equal(result, expected([1], None, [None], ["07001"]))
    assert capsys.readouterr().out == ""


def test_load_other_os_error_prints_prefix(data_server, monkeypatch, capsys):
    def unreadable(path, **options):
        raise PermissionError("denied")

    monkeypatch.setattr(_zip9_mixin, "read_reference_csv", unreadable)
    host = Host()
    host.report["earlier"] = {}
    with pytest.raises(PermissionError):
        host._match_zip9(people(["94001-0001", "07001-0001"]))
    assert capsys.readouterr().out.endswith("\n07\n")
    assert host.report == {"earlier": {}}


def test_archive_without_the_prefix_table(data_server, make, isolated_cache):
    data_server.files["zip9.tar.gz"] = make.tar_gz([("ZIP07.csv.gz", make.zip9_table("07"))])
    host = Host()
    with pytest.raises(Exception) as raised:
        host._match_zip9(people(["07001-0001", "55001-0001"]))
    wanted = os.path.join(str(isolated_cache), "zip9", "ZIP55.csv.gz")
    assert str(raised.value) == "File " + wanted + " does not exist in the decompressed data"
    assert MATCHING not in host.report


def test_many_rows_agree_with_a_merge(data_server):
    # An independent computation: pandas merge of each person with the prefix tables.
    rng = np.random.default_rng(11)
    prefixes = rng.choice(["00", "07", "12", "55", "94"], 5000)
    suffixes = rng.choice(["001-0001", "002-00ND", "003-0003"], 5000)
    codes = pd.Series([p + s for p, s in zip(prefixes, suffixes)], dtype=object)
    codes[rng.random(5000) < 0.05] = None
    codes[rng.random(5000) < 0.05] = "x"
    data = people(list(codes), index=rng.permutation(5000))
    result = SurnameHost(census_year=2012)._match_zip9(data)

    table = pd.concat(
        [pd.read_csv(_zip9_mixin.Cache._zip9_data_path(p), dtype=str) for p in ["00", "07", "12", "55", "94"]]
    )
    valid = data[data["zip9"].str.fullmatch(r"[0-9]{5}\-[0-9]{2}[0-9N][0-9D]", na=False)].copy()
    valid["order"] = np.arange(len(valid))
    valid["prefix"] = valid["zip9"].str[:2]
    merged = valid.merge(table, how="left", left_on="zip9", right_on="ZIP9").sort_values(["prefix", "order"])
    assert result["id"].tolist() == merged["id"].tolist()
    assert result["SURNAME"].tolist() == merged["last"].tolist()
    for column in ["STATE", "COUNTY", "TRACT", "BLKGRP"]:
        pd.testing.assert_series_equal(
            result[column], merged[column + "10"].reset_index(drop=True), check_names=False
        )
    assert result[["STATE"]].isna().sum().item() > 100
    assert result["ZCTA5"].tolist() == merged["zip9"].str[:5].tolist()


@pytest.mark.parametrize(
    "ids",
    [
        pd.array([3, 1], dtype="Int64"),
        pd.date_range("2024-01-01", periods=2, tz="Europe/Paris"),
        pd.Categorical(["b", "a"]),
        np.array([3.5, 1.5]),
        pd.array(["x", "y"], dtype="string"),
    ],
)
def test_ids_keep_their_type(data_server, ids):
    data = people(["07001-0001", "07999-9999"])
    data["id"] = ids
    result = SurnameHost()._match_zip9(data)
    # The rows of the one prefix in input order, as a plain selection of the rows gives them.
    want = data["id"].iloc[[0, 1]].reset_index(drop=True)
    pd.testing.assert_series_equal(result["id"], want)
    assert result["SURNAME"].tolist() == ["N0", "N1"]
