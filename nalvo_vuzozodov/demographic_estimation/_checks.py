"""The checks of the estimators' and the front ends' arguments and tables: columns, ids,
census years, location columns and table layouts. Each raises ValueError with its
message (AssertionError without one for a ZIP+4 column that is not there); every caller
runs the checks it needs in its own order. The front ends and the estimators word some
messages differently: each such check has its wordings side by side here."""
from nalvo_vuzozodov._engine_api.text import native

CENSUS_YEARS = range(2010, 2022)
# The decennial censuses, the only years with adult-population tables.
ADULT_ONLY_YEARS = (2010, 2020)

# The census year out of range: the race estimator's and the front end's wording.
RACE_YEAR_RANGE = "`census_year` must be an int in range [2010 to 2021]"
FRONT_END_YEAR_RANGE = "`census_year` must be between 2010-2021."

# Adult populations asked for a year that is no decennial census: the race estimator's,
# the front end's and the minority estimator's wording.
RACE_ADULT_ONLY = "Adult Populations by Race are only available in the Decennial Census (2010 or 2020)."
FRONT_END_ADULT_ONLY = (
    "`adult_population_only` for estimating race is only supported for Decennial Census "
    "(2010 or 2020)"
)
MINORITY_ADULT_ONLY = (
    "Adult population census data is only available for the Decennial Census. "
    "`census_year` must be 2010 or 2020 when `adult_population_only` is set to true."
)

# No way to the geography: the race estimator needs ZIP+4, a GEOID or both coordinates;
# the front end lets any one of its five location columns through.
RACE_NO_LOCATION = (
    "Atleast `zip9_column`, `geoid_column` or (`latitude_column` and `longitude_column`) "
    "must be provided for estimating race proportions"
)
FRONT_END_NO_LOCATION = (
    "Atleast `zip9_column`, `geoid_column` or (`latitude_column`, `longitude_column` and "
    "`zip5_column`) must be provided for estimating race proportions"
)

WORKING_ID_MESSAGE = (
    "`unique_id_column`: {name} is the name of a column that the estimate builds ({names}); "
    "give the id column another name"
)


def validate_column_in_dataframe(column_name, data) -> None:
    """``column_name`` is text naming a column of ``data``."""
    if column_name is None or not isinstance(column_name, str):
        raise ValueError(f"`{column_name}` must be a string.")
    if column_name not in data.columns:
        raise ValueError(f"`{column_name}` not found in `input_data`.")


def require_rows(data, name: str) -> None:
    """``data`` has rows and columns; ``name`` is the table's name in the message."""
    if data.empty:
        raise ValueError(f"`{name}` is empty")


def require_unique_ids(data, unique_id_column, table: str) -> None:
    """The id column's values are distinct; ``table`` names the table in the message.
    Columns stored in the other byte order are compared in the machine's order (pandas'
    hashing reads native order only)."""
    if not native(data[unique_id_column]).is_unique:
        raise ValueError(f"`unique_id_column`: {unique_id_column} in {table} must be unique")


def refuse_working_id_name(unique_id_column, working_columns) -> None:
    """The estimates carry the id beside working columns of fixed names; an id column of
    one of those names would be overwritten and no estimate would find its person."""
    if unique_id_column in working_columns:
        raise ValueError(
            WORKING_ID_MESSAGE.format(name=unique_id_column, names=", ".join(working_columns))
        )


def require_int_year(census_year) -> None:
    """The year is an instance of int (booleans are; NumPy integers and text are not)."""
    if not isinstance(census_year, int):
        raise ValueError(f"`census_year`: {census_year} - {type(census_year)} - must be an int. ")


def require_census_year(census_year, message: str) -> None:
    if int(census_year) not in CENSUS_YEARS:
        raise ValueError(message)


def require_adult_only_year(adult_population_only, census_year, message: str) -> None:
    """Adult populations only for a decennial census (a year of None is none)."""
    if adult_population_only and census_year not in ADULT_ONLY_YEARS:
        raise ValueError(message)


def require_race_location(zip9_column, geoid_column, latitude_column, longitude_column) -> None:
    """The race estimator's test: a ZIP+4 column, a GEOID column or both coordinates
    (None only is absent)."""
    if zip9_column is None and geoid_column is None and (latitude_column is None or longitude_column is None):
        raise ValueError(RACE_NO_LOCATION)


def require_any_location(zip9_column, geoid_column, latitude_column, longitude_column, zip5_column) -> None:
    """The front end's test: any one of the five location columns."""
    if all(column is None for column in [zip9_column, geoid_column, latitude_column, longitude_column, zip5_column]):
        raise ValueError(FRONT_END_NO_LOCATION)


def assert_zip9_column(data, zip9_column) -> None:
    """The ZIP+4 column is named and present (AssertionError without a message)."""
    assert zip9_column is not None
    assert zip9_column in data.columns


def check_layout(df, columns, input_type: str) -> None:
    """Every name of ``columns`` is a column of ``df`` (others may be there too);
    ``input_type`` names the table in the message."""
    missing = [column for column in columns if column not in df.columns]
    if not missing:
        return
    raise ValueError(
        f"{input_type} layout error, must contain {', '.join(columns)}.\n"
        f"Provided layout was missing {', '.join(missing)}."
        f"Complete layout was {df.columns}"
    )
