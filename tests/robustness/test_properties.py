"""Every public metric and group test, given generated data of every accepted column type
with missing values, zeros, fractional memberships, zero, missing and infinite weights,
empty and single-member groups, non-range indexes and extra columns, either returns what
an independent pandas computation gives, or raises the documented error of the one fault
put into its arguments; it never warns, and never changes the caller's objects."""
import copy
import warnings

import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from cases import CASES, published
from inputs import drawn_inputs


def snapshot(kwargs):
    """A copy of every argument; a frame column by column (a copy of the whole frame
    would merge its columns into blocks of one byte order)."""
    copies = {}
    for name, value in kwargs.items():
        if isinstance(value, pd.DataFrame):
            value = (value.index.copy(), [value.iloc[:, j].copy() for j in range(value.shape[1])])
        copies[name] = copy.deepcopy(value)
    return copies


def assert_unchanged(before, after):
    for name, value in before.items():
        now = after[name]
        if isinstance(now, pd.DataFrame):
            index, columns = value
            pd.testing.assert_index_equal(now.index, index, exact=True)
            assert now.shape[1] == len(columns)
            for j, column in enumerate(columns):
                pd.testing.assert_series_equal(now.iloc[:, j], column, check_exact=True)
        elif isinstance(value, pd.Series):
            pd.testing.assert_series_equal(now, value, check_exact=True)
        else:
            assert now == value or (now != now and value != value), name  # NaN is unchanged too


@pytest.mark.parametrize("name", list(CASES))
@settings(settings.get_profile("robustness"))
@given(data=st.data())
def test_result_equals_the_reference_or_the_documented_error(name, data):
    case, function = CASES[name], published(name)
    kwargs = case.arguments(data.draw, data.draw(drawn_inputs()))
    # Data the function refuses as it is, else now and then one fault put in.
    expected_error = None if case.refusal is None else case.refusal(kwargs)
    if expected_error is None and case.faults and data.draw(st.integers(0, 2)) == 0:
        name = data.draw(st.sampled_from(sorted(case.faults)), label="fault")
        expected_error = case.faults[name](kwargs, case.roles)
    # The warnings the function documents for these arguments (none for most).
    expected_warnings = case.roles.get("warnings", lambda _kwargs, _error: [])(kwargs, expected_error)
    before = snapshot(kwargs)

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = function(**kwargs)
        except ValueError as error:
            assert expected_error is not None, f"refused valid arguments: {error}"
            assert str(error) == expected_error
            result = None
    messages = [str(w.message) for w in caught]
    assert messages == expected_warnings, [(str(w.message), w.filename, w.lineno) for w in caught]
    assert_unchanged(before, kwargs)
    if result is not None:
        assert expected_error is None, f"accepted arguments that must fail with: {expected_error}"
        case.check(result, kwargs)
