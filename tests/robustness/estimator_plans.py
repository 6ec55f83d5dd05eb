"""What the estimators and front ends must do with a drawn call: the documented refusal
it meets first (whole message), the warnings given before it, in order, and the
arguments of the references that compute the result otherwise."""
import re
from typing import List, NamedTuple, Optional

import pandas as pd

RESERVED = ["Cleaned Name", "Geo Basis", "Summary Level", "White", "Black", "Asian/PI", "AI/AN",
            "Multi-Race", "Hispanic"]
RACE_OPTIONS = ["last_name_column", "zip9_column", "geoid_column", "latitude_column", "longitude_column",
                "zip5_column", "adult_population_only", "use_surname_defaults"]
NO_GEOGRAPHY = ("Atleast `zip9_column`, `geoid_column` or (`latitude_column`, `longitude_column` and "
                "`zip5_column`) must be provided for estimating race proportions")
NO_GEOGRAPHY_FOR_ESTIMATOR = ("Atleast `zip9_column`, `geoid_column` or (`latitude_column` and "
                              "`longitude_column`) must be provided for estimating race proportions")
CENSUS_YEAR = "`census_year` must be between 2010-2021."
ADULT_ONLY = "`adult_population_only` for estimating race is only supported for Decennial Census (2010 or 2020)"
MINORITY_ADULT_ONLY = (
    "Adult population census data is only available for the Decennial Census. "
    "`census_year` must be 2010 or 2020 when `adult_population_only` is set to true."
)
ZIP5_NOT_TEXT = (
    "WARNING: The {column} column is being used for ZIP 5 data, but it is not a string dtype.\n\n"
    "This is very likely to cause problems because it means leading zeros in an otherwise valid zip "
    "code (e.g. 07661) will not be preserved!"
)
ZIP5_INVALID = ("WARNING: {count} records in the {column} column did not match expected format of "
                "12345.\n\nExample invalid values:\n{examples}")


class Plan(NamedTuple):
    error: Optional[str]  # the documented message the call stops with, or None
    warnings: List[str]  # the warnings given (before the error, if any), in order
    gender: bool  # whether the gender estimate is part of the result
    race: bool
    error_type: type = ValueError


def unique_ids(frame: pd.DataFrame) -> bool:
    return pd.Series(frame["id"].tolist(), dtype=object).is_unique


def zip5_warnings(column: pd.Series, name: str) -> List[str]:
    found = []
    text = pd.api.types.is_string_dtype(column.dtype) and (
        column.dtype != object or all(isinstance(v, str) for v in column if not pd.isna(v)))
    if not text:
        found.append(ZIP5_NOT_TEXT.format(column=name))
    present = [v for v in column.tolist() if not pd.isna(v)]
    invalid = [v for v in present if re.fullmatch("[0-9]{5}", str(v)) is None]
    if invalid:
        found.append(ZIP5_INVALID.format(count=len(invalid), column=name,
                                         examples=", ".join(str(v) for v in invalid[:5])))
    return found


def front_end_plan(frame: pd.DataFrame, kwargs: dict, gender_refusal: Optional[str]) -> Plan:
    """The front end's checks in their documented order, up to the race estimator (its
    ZIP+4 check's warning and refusal are the reference's). ``gender_refusal`` is the
    table library's refusal of a first-name column without text, if any."""
    found: List[str] = []
    gender, race = kwargs["estimate_gender_proportion"], kwargs["estimate_race_proportion"]

    def stop(message):
        return Plan(message, found, gender, race)

    if kwargs["unique_id_column"] not in frame.columns:
        return stop(f"`{kwargs['unique_id_column']}` not found in `input_data`.")
    if kwargs.get("zip5_column") is not None:
        found += zip5_warnings(frame[kwargs["zip5_column"]], kwargs["zip5_column"])
    if not unique_ids(frame):
        return stop("`unique_id_column`: id in input_data must be unique")
    if frame.empty:
        return stop("`data` is empty")
    first = kwargs.get("first_name_column")
    if gender:
        if first is None:
            return stop("`None` must be a string.")
        if not race:
            if kwargs.get("census_year") is not None:
                found.append(f"Ignoring `census_year`: {kwargs['census_year']} as it is only applicable for "
                             "estimating race proportions")
            for name in RACE_OPTIONS:
                if kwargs.get(name) is not None:
                    found.append(f"Ignoring `{name}`: {kwargs[name]} as it is only applicable for estimating "
                                 "race proportions")
        if "Female Pct" in frame.columns:
            found.append("column name `Female Pct` reserved. It will be renamed in the return object")
        if gender_refusal is not None:
            return Plan(gender_refusal, found, gender, race, AttributeError)
    if race:
        if kwargs.get("last_name_column") is None:
            return stop("`None` must be a string.")
        if kwargs["last_name_column"] not in frame.columns:
            return stop(f"`{kwargs['last_name_column']}` not found in `input_data`.")
        if not gender and first is not None:
            found.append(f"Ignoring `{first}`: `first_name_column` as it is only applicable for estimating "
                         "gender proportions")
        if all(kwargs.get(name) is None for name in ["zip9_column", "geoid_column", "latitude_column",
                                                     "longitude_column", "zip5_column"]):
            return stop(NO_GEOGRAPHY)
        year = kwargs.get("census_year")
        if year is not None and year not in range(2010, 2022):
            return stop(CENSUS_YEAR)
        if kwargs.get("adult_population_only") and year not in (2010, 2020):
            return stop(ADULT_ONLY)
        found += [f"column name `{label}` reserved. It will be renamed in the return object"
                  for label in RESERVED if label in frame.columns]
        if kwargs.get("zip9_column") is None and kwargs.get("geoid_column") is None:
            return stop(NO_GEOGRAPHY_FOR_ESTIMATOR)
    return Plan(None, found, gender, race)


def race_plan(frame: pd.DataFrame, last_name_column: str) -> Optional[str]:
    if frame.empty:
        return "`input_data` is empty"
    if not unique_ids(frame):
        return "`unique_id_column`: id in input data must be unique"
    if last_name_column not in frame.columns:
        return f"`{last_name_column}` not found in `input_data`."
    return None
