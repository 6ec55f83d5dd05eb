import inspect
import warnings

import pandas as pd

from nalvo_vuzozodov._engine_api.text import native, zip5_summary


EXAMPLE_COUNT = 5

# The texts are cleaned as docstrings are before the values go in, so a value that holds
# a line break or leading blanks is shown as it is and leaves the layout alone.
NOT_TEXT_WARNING = inspect.cleandoc(
    """
    WARNING: The {column} column is being used for ZIP 5 data, but it is not a string dtype.

    This is very likely to cause problems because it means leading zeros in an otherwise valid zip code (e.g. 07661) will not be preserved!
    """
)
INVALID_ZIP5_WARNING = inspect.cleandoc(
    """
    WARNING: {count} records in the {column} column did not match expected format of 12345.

    Example invalid values:
    {examples}
    """
)


def _zip5_validation(data: pd.DataFrame, zip5_column_name: str):
    column = native(data[zip5_column_name])
    summary = zip5_summary(column, EXAMPLE_COUNT)

    # A text column is one of a string dtype, or an object column whose present values
    # are all text: missing values do not make a text column suspect.
    if not summary["text"]:
        warnings.warn(NOT_TEXT_WARNING.format(column=zip5_column_name), stacklevel=99)

    if summary["invalid"]:
        examples = ", ".join(str(value) for value in column.iloc[summary["examples"]])
        warnings.warn(
            INVALID_ZIP5_WARNING.format(
                count=summary["invalid"], column=zip5_column_name, examples=examples
            ),
            stacklevel=99,
        )
