import warnings

import pandas as pd
import pytest

from nalvo_vuzozodov.demographic_estimation._demographic_estimation import (
    _validate_column_in_dataframe,
    _validate_columns_for_gender_estimation,
    _validate_columns_for_race_estimation,
)

RACE_ONLY = "as it is only applicable for estimating race proportions"
NO_GEOGRAPHY = (
    "Atleast `zip9_column`, `geoid_column` or (`latitude_column`, `longitude_column` and "
    "`zip5_column`) must be provided for estimating race proportions"
)
YEAR = "`census_year` must be between 2010-2021."
ADULT = "`adult_population_only` for estimating race is only supported for Decennial Census (2010 or 2020)"
DATA = pd.DataFrame({"id": [1], "first": ["A"], "last": ["B"], "zip": ["12345-1234"]})

GENDER_DEFAULTS = dict(
    last_name_column=None, first_name_column="first", zip9_column=None, geoid_column=None,
    latitude_column=None, longitude_column=None, zip5_column=None, census_year=None,
    adult_population_only=None, use_surname_defaults=None, estimate_race_proportion=False,
)
RACE_DEFAULTS = dict(
    last_name_column="last", first_name_column=None, zip9_column="zip", geoid_column=None,
    latitude_column=None, longitude_column=None, zip5_column=None, census_year=None,
    adult_population_only=None, estimate_gender_proportion=True,
)


def run(check, defaults, data=DATA, **changes):
    """Runs a check with its arguments passed by position; returns the warning texts and
    the error text (None when it passes)."""
    arguments = {**defaults, **changes}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            check(data, *arguments.values())
            error = None
        except ValueError as raised:
            error = str(raised)
    assert all(w.category is UserWarning for w in caught)
    return [str(w.message) for w in caught], error


@pytest.mark.parametrize(
    "changes, expected_warnings, expected_error",
    [
        ({}, [], None),
        ({"first_name_column": None, "census_year": 2015}, [], "`None` must be a string."),
        ({"first_name_column": "given"}, [], "`given` not found in `input_data`."),
        (
            {"adult_population_only": False, "use_surname_defaults": True},
            [f"Ignoring `adult_population_only`: False {RACE_ONLY}", f"Ignoring `use_surname_defaults`: True {RACE_ONLY}"],
            None,
        ),
        (
            {"census_year": 2015, "last_name_column": "last"},
            [f"Ignoring `census_year`: 2015 {RACE_ONLY}", f"Ignoring `last_name_column`: last {RACE_ONLY}"],
            None,
        ),
        (
            {"zip5_column": "", "zip9_column": "zip", "geoid_column": "g", "latitude_column": "la", "longitude_column": "lo"},
            [f"Ignoring `{name}`: {value} {RACE_ONLY}" for name, value in
             [("zip9_column", "zip"), ("geoid_column", "g"), ("latitude_column", "la"), ("longitude_column", "lo"), ("zip5_column", "")]],
            None,
        ),
        # With race estimation on, the race options are not the gender check's business.
        ({"census_year": 1999, "last_name_column": "last", "estimate_race_proportion": True}, [], None),
    ],
)
def test_gender_check(changes, expected_warnings, expected_error):
    assert run(_validate_columns_for_gender_estimation, GENDER_DEFAULTS, **changes) == (expected_warnings, expected_error)


@pytest.mark.parametrize("race", [True, False])
def test_gender_check_reserved_label(race):
    data = DATA.assign(**{"Female Pct": 0.5})
    messages, error = run(_validate_columns_for_gender_estimation, GENDER_DEFAULTS, data=data, estimate_race_proportion=race)
    assert (messages, error) == (["column name `Female Pct` reserved. It will be renamed in the return object"], None)


@pytest.mark.parametrize(
    "changes, expected_warnings, expected_error",
    [
        ({}, [], None),
        ({"last_name_column": None}, [], "`None` must be a string."),
        ({"last_name_column": "surname", "zip9_column": None}, [], "`surname` not found in `input_data`."),
        ({"zip9_column": None}, [], NO_GEOGRAPHY),
        ({"zip9_column": None, "zip5_column": "z5"}, [], None),
        ({"zip9_column": None, "latitude_column": "la"}, [], None),
        (
            {"first_name_column": "first", "estimate_gender_proportion": False, "zip9_column": None},
            ["Ignoring `first`: `first_name_column` as it is only applicable for estimating gender proportions"],
            NO_GEOGRAPHY,
        ),
        ({"census_year": 2009}, [], YEAR),
        ({"census_year": 2022}, [], YEAR),
        ({"census_year": 2010}, [], None),
        ({"census_year": 2021}, [], None),
        ({"adult_population_only": True, "census_year": 2015}, [], ADULT),
        ({"adult_population_only": True}, [], ADULT),
        ({"adult_population_only": True, "census_year": 2009}, [], YEAR),
        ({"adult_population_only": True, "census_year": 2010}, [], None),
        ({"adult_population_only": True, "census_year": 2020}, [], None),
        ({"adult_population_only": False, "census_year": 2015}, [], None),
    ],
)
def test_race_check(changes, expected_warnings, expected_error):
    assert run(_validate_columns_for_race_estimation, RACE_DEFAULTS, **changes) == (expected_warnings, expected_error)


def test_race_check_reserved_labels_after_every_error_check():
    data = DATA.assign(Hispanic=0.1, Black=0.2, White=0.3)
    reserved = "column name `{}` reserved. It will be renamed in the return object"
    assert run(_validate_columns_for_race_estimation, RACE_DEFAULTS, data=data) == (
        [reserved.format("White"), reserved.format("Black"), reserved.format("Hispanic")], None
    )
    assert run(_validate_columns_for_race_estimation, RACE_DEFAULTS, data=data, census_year=2030) == ([], YEAR)


@pytest.mark.parametrize(
    "name, data, message",
    [
        (None, DATA, "`None` must be a string."),
        (3, DATA, "`3` must be a string."),
        ("id", pd.DataFrame({0: [1], 1: [2]}), "`id` not found in `input_data`."),
        ("1", pd.DataFrame({0: [1], 1: [2]}), "`1` not found in `input_data`."),
    ],
)
def test_column_check(name, data, message):
    with pytest.raises(ValueError) as error:
        _validate_column_in_dataframe(name, data)
    assert str(error.value) == message
