"""The race, gender and minority estimators and the two front ends, given generated
tables of people (ids of several types, hostile names, GEOIDs and ZIP+4 codes of every
shape, text columns of every storage, non-range and repeated indexes, extra columns),
either return what an independent pandas computation from the same reference tables
gives, or stop with the documented message of the first check the table fails; they
give the documented warnings only, and leave the caller's table unchanged.

The reference tables are written once per module into a folder of their own (the
``reference_cache`` fixture); the data server's address points at a closed port, so
nothing is downloaded."""
import io
import warnings
from contextlib import redirect_stdout

import numpy as np
import pandas as pd
import pytest
from hypothesis import event, given, settings
from hypothesis import strategies as st

import estimator_references as ref
from estimator_inputs import MINORITY_TABLES, people, rarely
from estimator_plans import MINORITY_ADULT_ONLY, front_end_plan, race_plan
from test_properties import assert_unchanged, snapshot

from nalvo_vuzozodov.demographic_estimation import (
    GenderEstimation, MinorityEstimation, RaceEstimation, demographic_estimation, minority_estimation,
)

ROBUSTNESS = settings(settings.get_profile("robustness"))


def run(function):
    """(result, exception, warning texts, printed text) of one call."""
    out = io.StringIO()
    with warnings.catch_warnings(record=True) as caught, redirect_stdout(out):
        warnings.simplefilter("always")
        try:
            result, error = function(), None
        except Exception as exception:  # compared with the documented outcome below
            result, error = None, exception
    return result, error, [str(w.message) for w in caught], out.getvalue()


def assert_outcome(error, expected_error, error_type=ValueError):
    event("refused: " + str(expected_error)[:30] if expected_error is not None else "estimated")
    if expected_error is None:
        assert error is None, f"refused valid arguments: {error!r}"
    elif expected_error == ref.ANY_ERROR:
        assert isinstance(error, (ValueError, AttributeError)), f"accepted what must fail, or {error!r}"
    else:
        assert isinstance(error, error_type), f"expected {error_type.__name__}({expected_error!r}), got {error!r}"
        assert str(error) == expected_error


def assert_report(report, expected):
    assert list(report) == list(expected)
    for section, keys in expected.items():
        assert list(report[section]) == list(keys), section
        for key, record in keys.items():
            got = report[section][key]
            assert got["Count"] == record["Count"], (section, key)
            assert got["Percent"] == pytest.approx(record["Percent"], rel=1e-12, nan_ok=True), (section, key)


def assert_same_frame(got: pd.DataFrame, expected: pd.DataFrame):
    got = got.reset_index(drop=True)
    if "id" in got.columns:  # an unknown id (NaN or pandas' NA) as the reference holds it
        got["id"] = ref.id_values(got["id"])
    pd.testing.assert_frame_equal(got, expected.reset_index(drop=True), check_dtype=False,
                                  check_index_type=False, rtol=1e-9)


def with_fault(data, frame, faults):
    """The table, now and then with one of ``faults`` put in (a new table)."""
    fault = data.draw(st.sampled_from([None] * 3 * len(faults) + faults), label="fault")
    if fault == "ZIP+4 codes as numbers":
        return frame.assign(zip9=35004 + 7 * np.arange(len(frame), dtype=np.int64))
    if fault == "a number among the GEOIDs" and len(frame):
        geoids = frame["geoid"].to_numpy(dtype=object).copy()
        geoids[data.draw(st.integers(0, len(frame) - 1))] = 1001000100135004
        return frame.assign(geoid=geoids)
    return frame


def geography(data):
    return data.draw(st.sampled_from([("geoid", None), (None, "zip9"), ("geoid", "zip9")]), label="paths")


@ROBUSTNESS
@given(data=st.data())
def test_race_estimate_equals_the_pandas_steps(reference_cache, data):
    drawn = data.draw(people(min_rows=0, repeated_ids=True))
    frame = drawn.frame
    geoid, zip9 = geography(data)
    use_defaults, verbose = data.draw(st.booleans()), data.draw(st.booleans())
    frame = with_fault(data, frame, ["ZIP+4 codes as numbers", "a number among the GEOIDs"])
    last = "surname" if rarely(data.draw, 8) else "last"  # now and then a column the table lacks
    before = snapshot({"frame": frame})
    expected_error, error_type = race_plan(frame, last), ValueError
    expected = ref.RaceReference(None, None, [], None)
    if expected_error is None:
        expected = ref.race_estimate(frame, "id", last, reference_cache, geoid=geoid, zip9=zip9,
                                     use_defaults=use_defaults)
        if expected.error is not None:
            expected_error, error_type = expected.error, AttributeError

    result, error, caught, _printed = run(lambda: RaceEstimation(
        frame, "id", last, zip9_column=zip9, geoid_column=geoid, use_surname_defaults=use_defaults,
        verbose=verbose).estimate())
    assert_outcome(error, expected_error, error_type)
    assert caught == expected.warnings
    assert_unchanged(before, {"frame": frame})
    if result is None:
        return
    estimate, report = result
    # In ascending id order (an unknown id last) for one path, by precedence for two.
    assert_same_frame(estimate, expected.estimate)
    if geoid and zip9:
        assert estimate.index.tolist() == list(range(len(estimate)))
    assert_report(report, expected.report)


@ROBUSTNESS
@given(data=st.data())
def test_gender_estimate_equals_a_merge_on_the_cleaned_forename(reference_cache, data):
    frame = data.draw(people(repeated_ids=True)).frame
    verbose = data.draw(st.booleans())
    before = snapshot({"frame": frame})
    try:
        expected, expected_report, lines = ref.gender_estimate(frame, "id", "first")
        expected_error = None
    except AttributeError as refusal:  # a first-name column without any text
        expected_error = str(refusal)

    result, error, caught, printed = run(lambda: GenderEstimation(frame, "id", "first", verbose).estimate())
    assert_outcome(error, expected_error, AttributeError)
    assert caught == []
    assert_unchanged(before, {"frame": frame})
    if expected_error is not None:
        assert printed == ""
        return
    estimate, report = result
    assert estimate.columns.tolist() == ["id", "Female Pct"]
    assert estimate.index.equals(pd.RangeIndex(len(estimate)))
    assert estimate["Female Pct"].dtype == np.float64
    assert_same_frame(estimate, expected)
    assert_report(report, expected_report)
    assert printed.splitlines() == (lines if verbose else [])


@ROBUSTNESS
@given(data=st.data())
def test_minority_estimate_equals_the_tract_proportions(reference_cache, data):
    frame = data.draw(people(repeated_ids=True)).frame
    tables = MINORITY_TABLES + [(2021, True), (2015, True)] if rarely(data.draw, 4) else MINORITY_TABLES
    year, adult = data.draw(st.sampled_from(tables), label="table")
    column = "no such column" if rarely(data.draw, 6) else "zip9"
    verbose = data.draw(st.booleans())
    frame = with_fault(data, frame, ["ZIP+4 codes as numbers"])
    before = snapshot({"frame": frame})
    expected_error, error_type = None, ValueError
    if column not in frame.columns:
        expected_error, error_type = "", AssertionError
    elif (year, adult) not in MINORITY_TABLES:
        expected_error = MINORITY_ADULT_ONLY
    elif ref.text_refusal(frame[column]) is not None:
        expected_error, error_type = ref.text_refusal(frame[column]), AttributeError
    expected_warnings = []
    if expected_error is None:
        expected, expected_report, expected_warnings = ref.minority_estimate(frame, "id", column, year)

    result, error, caught, printed = run(lambda: MinorityEstimation(frame, "id", column, year, adult, verbose).estimate())
    assert_outcome(error, expected_error, error_type)
    assert caught == expected_warnings
    assert_unchanged(before, {"frame": frame})
    if expected_error is not None:
        assert printed == ""
        return
    estimate, report = result
    assert estimate.index.equals(pd.RangeIndex(len(estimate)))
    assert_same_frame(estimate, expected)
    assert_report(report, expected_report)


# One fault at a time in the front end's arguments, or none.
FRONT_END_FAULTS = {
    "no first name": dict(first_name_column=None),
    "no last name": dict(last_name_column=None),
    "year before": dict(census_year=2009),
    "year after": dict(census_year=2022),
    "adult only": dict(adult_population_only=True),
    "no geography": dict(geoid_column=None, zip9_column=None, zip5_column=None),
    "five-digit ZIP only": dict(geoid_column=None, zip9_column=None, zip5_column="zip5"),
    "no such id column": dict(unique_id_column="person"),
    "no such last-name column": dict(last_name_column="surname"),
}


def front_end_arguments(data, frame):
    gender, race = data.draw(st.sampled_from([(True, True), (True, False), (False, True)]), label="flags")
    geoid, zip9 = geography(data)
    kwargs = dict(
        input_data=frame, unique_id_column="id", estimate_gender_proportion=gender,
        estimate_race_proportion=race, first_name_column="first", last_name_column="last",
        geoid_column=geoid, zip9_column=zip9,
        zip5_column=data.draw(st.sampled_from([None, None, "zip5"]), label="zip5"),
        census_year=data.draw(st.sampled_from([None, 2021]), label="year"),
        adult_population_only=data.draw(st.sampled_from([None, False]), label="adult"),
        use_surname_defaults=data.draw(st.sampled_from([None, True, False]), label="defaults"),
        verbose=data.draw(st.booleans()),
    )
    if gender and not race and data.draw(st.booleans(), label="race options left out"):
        kwargs.update(last_name_column=None, geoid_column=None, zip9_column=None)
    fault = data.draw(st.sampled_from([None] * len(FRONT_END_FAULTS) + sorted(FRONT_END_FAULTS)), label="fault")
    kwargs.update(FRONT_END_FAULTS.get(fault, {}))
    return kwargs


@ROBUSTNESS
@given(data=st.data())
def test_demographic_estimation_merges_the_references(reference_cache, data):
    frame = data.draw(people(min_rows=0, repeated_ids=True, extra_labels=("White", "Female Pct"))).frame
    kwargs = front_end_arguments(data, frame)
    gender = race = None
    if kwargs["estimate_gender_proportion"]:
        try:
            gender = ref.gender_estimate(frame, "id", "first")
        except AttributeError as refusal:
            gender = str(refusal)
    plan = front_end_plan(frame, kwargs, gender if isinstance(gender, str) else None)
    if plan.error is None and plan.race:
        race = ref.race_estimate(frame, "id", "last", reference_cache, geoid=kwargs["geoid_column"],
                                 zip9=kwargs["zip9_column"], use_defaults=kwargs["use_surname_defaults"] is not False)
        plan.warnings.extend(race.warnings)  # the ZIP+4 check's warning comes last
        if race.error is not None:
            plan = plan._replace(error=race.error, error_type=AttributeError)
    before = snapshot({"frame": frame})

    result, error, caught, _printed = run(lambda: demographic_estimation(**kwargs))
    assert_outcome(error, plan.error, plan.error_type)
    assert caught == plan.warnings
    assert_unchanged(before, {"frame": frame})
    if plan.error is not None:
        return
    estimates, reports = [], []
    if plan.gender:
        estimates.append(gender[0])
        reports.append(gender[1])
    if plan.race:
        estimates.append(race.estimate)
        reports.append(race.report)
    assert_same_frame(result.output, ref.merged_output(frame, "id", *estimates))
    assert result.output.index.equals(pd.RangeIndex(len(result.output)))
    table = result.report.data
    assert list(zip(table.index, table["Count"])) == ref.report_rows(*reports)
    assert table["Count"].dtype == np.int64


@ROBUSTNESS
@given(data=st.data())
def test_minority_front_end_merges_the_reference(reference_cache, data):
    frame = data.draw(people(repeated_ids=True, extra_labels=("Total",))).frame
    year, adult = data.draw(st.sampled_from(MINORITY_TABLES), label="table")
    verbose = data.draw(st.booleans())
    expected, expected_report, expected_warnings = ref.minority_estimate(frame, "id", "zip9", year)
    before = snapshot({"frame": frame})

    result, error, caught, _printed = run(lambda: minority_estimation(
        frame, "id", "zip9", census_year=year, adult_population_only=adult, verbose=verbose))
    assert error is None, repr(error)
    assert caught == expected_warnings
    assert_unchanged(before, {"frame": frame})
    assert_same_frame(result.output, ref.merged_output(frame, "id", expected))
    table = result.report.data
    assert list(zip(table.index, table["Count"])) == ref.report_rows(expected_report)
