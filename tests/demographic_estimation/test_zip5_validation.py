import decimal
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov.demographic_estimation._zip_validations import _zip5_validation


def type_warning(column):
    return (
        f"WARNING: The {column} column is being used for ZIP 5 data, but it is not a string dtype.\n"
        "\n"
        "This is very likely to cause problems because it means leading zeros in an otherwise "
        "valid zip code (e.g. 07661) will not be preserved!"
    )


def values_warning(count, column, examples):
    return (
        f"WARNING: {count} records in the {column} column did not match expected format of 12345.\n"
        "\n"
        "Example invalid values:\n"
        + examples
    )


def messages(frame, column="zip5"):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert _zip5_validation(data=frame, zip5_column_name=column) is None
    assert all(w.category is UserWarning for w in caught)
    return [str(w.message) for w in caught]


CASES = [
    # A text column with a missing value: no warning at all.
    (pd.Series(["07661", "12345", np.nan]), []),
    (pd.Series(["07661", None, pd.NA], dtype="string"), []),
    (pd.Series([None, np.nan, pd.NaT, decimal.Decimal("NaN")], dtype=object), []),
    (pd.Series(["7661", "123456", "1234a", None, "00000"]),
     [values_warning(3, "zip5", "7661, 123456, 1234a")]),
    (pd.Series([" 12345", "12345\n", "١٢٣٤٥"]), [values_warning(3, "zip5", " 12345, 12345\n, ١٢٣٤٥")]),
    # Numbers: the type warning, then the values whose text is not five digits.
    (pd.Series([7661, 12345]), [type_warning("zip5"), values_warning(1, "zip5", "7661")]),
    (pd.Series([12345, 99999, 10000], dtype="uint32"), [type_warning("zip5")]),
    (pd.Series(np.array([7661, 12345], dtype=">i8")), [type_warning("zip5"), values_warning(1, "zip5", "7661")]),
    (pd.Series([7661, None, 12345], dtype="Int64"), [type_warning("zip5"), values_warning(1, "zip5", "7661")]),
    (pd.Series([12345.0, np.nan]), [type_warning("zip5"), values_warning(1, "zip5", "12345.0")]),
    (pd.Series([True]), [type_warning("zip5"), values_warning(1, "zip5", "True")]),
    # Mixed objects are not a text column; each value is judged by its text form.
    (pd.Series(["07661", 12345, 7661, b"12345"], dtype=object),
     [type_warning("zip5"), values_warning(1, "zip5", "7661")]),
    (pd.Series([f"{i}" for i in range(8)]),
     [values_warning(8, "zip5", "0, 1, 2, 3, 4")]),
]


@pytest.mark.parametrize("values, expected", CASES)
def test_zip5_warnings(values, expected):
    assert messages(pd.DataFrame({"zip5": values, "other": np.nan})) == expected


def test_missing_values_elsewhere_do_not_matter():
    frame = pd.DataFrame(
        {"zip5": ["1234", "12345", "abcde"], "name": [None, "A", None]}, index=[5, 3, 9]
    )
    assert messages(frame) == [values_warning(2, "zip5", "1234, abcde")]


def test_missing_column():
    with pytest.raises(KeyError):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            _zip5_validation(data=pd.DataFrame({"a": [1]}), zip5_column_name="zip5")


def test_agrees_with_the_text_form():
    # An independent computation: the text form by pandas, then the five-digit pattern.
    rng = np.random.default_rng(2)
    pool = ["07661", "12345", "1234", "123456", "abcde", "99999", "0000", "1.5"]
    values = pd.Series(rng.choice(pool, 20000), dtype=object)
    values[rng.random(20000) < 0.1] = None
    text = values.fillna("").astype("string")
    invalid = values[~text.str.fullmatch(r"^[0-9]{5}$") & values.notna()]
    (message,) = messages(pd.DataFrame({"zip5": values}))
    assert message == values_warning(len(invalid), "zip5", ", ".join(invalid.iloc[:5]))


def test_stack_level():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        _zip5_validation(pd.DataFrame({"zip5": [1]}), "zip5")
    # Attributed far up the stack, away from the caller's own line.
    assert not any(re.search("test_zip5_validation", w.filename) for w in caught)
