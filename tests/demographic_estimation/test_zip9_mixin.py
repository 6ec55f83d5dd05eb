import re
import warnings

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov.demographic_estimation._zip9_mixin import INVALID_ZIP9_WARNING, ZIP9MatchMixin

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
