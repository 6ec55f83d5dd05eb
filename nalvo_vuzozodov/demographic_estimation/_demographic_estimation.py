import warnings
from typing import Optional

import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.text import native

from nalvo_vuzozodov.types import DemographicEstimation
from nalvo_vuzozodov.demographic_estimation import _checks as checks
from nalvo_vuzozodov.demographic_estimation._checks import (
    validate_column_in_dataframe as _validate_column_in_dataframe,
)
from nalvo_vuzozodov.demographic_estimation._gender_estimation import GenderEstimation
from nalvo_vuzozodov.demographic_estimation._minority_estimation import MinorityEstimation
from nalvo_vuzozodov.demographic_estimation._race_estimation import RaceEstimation
from nalvo_vuzozodov.demographic_estimation._zip_validations import _zip5_validation

RACE_ONLY_MESSAGE = "Ignoring `{name}`: {value} as it is only applicable for estimating race proportions"
GENDER_ONLY_MESSAGE = (
    "Ignoring `{value}`: `first_name_column` as it is only applicable for estimating gender "
    "proportions"
)
RESERVED_MESSAGE = "column name `{label}` reserved. It will be renamed in the return object"
NO_RACE_ESTIMATE_MESSAGE = (
    "No race estimate was made: `zip9_column`, `geoid_column` or (`latitude_column` and "
    "`longitude_column`) must name columns of `input_data`, not empty text"
)


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def demographic_estimation(
    input_data: pd.DataFrame,
    unique_id_column: str,
    last_name_column: Optional[str] = None,
    first_name_column: Optional[str] = None,
    zip9_column: Optional[str] = None,
    geoid_column: Optional[str] = None,
    latitude_column: Optional[str] = None,
    longitude_column: Optional[str] = None,
    zip5_column: Optional[str] = None,
    census_year: Optional[int] = None,
    adult_population_only: Optional[bool] = None,
    use_surname_defaults: Optional[bool] = None,
    estimate_race_proportion: bool = True,
    estimate_gender_proportion: bool = True,
    verbose: bool = False,
) -> DemographicEstimation:
    _validate_column_in_dataframe(unique_id_column, input_data)
    if zip5_column is not None:
        _zip5_validation(data=input_data, zip5_column_name=zip5_column)
    checks.require_unique_ids(input_data, unique_id_column, "input_data")
    checks.require_rows(input_data, "data")

    gender_estimation_df = None
    gender_estimation_report = None
    race_estimation_df = None
    race_estimation_report = None

    if estimate_gender_proportion:
        _validate_columns_for_gender_estimation(
            input_data, last_name_column, first_name_column, zip9_column, geoid_column,
            latitude_column, longitude_column, zip5_column, census_year, adult_population_only,
            use_surname_defaults, estimate_race_proportion,
        )
        gender_estimation_df, gender_estimation_report = GenderEstimation(
            input_data=input_data,
            unique_id_column=unique_id_column,
            first_name_column=first_name_column,
            verbose=verbose,
        ).estimate()
        if not estimate_race_proportion:
            return _single_estimate(
                input_data, unique_id_column, gender_estimation_df, gender_estimation_report
            )

    if estimate_race_proportion:
        _validate_columns_for_race_estimation(
            input_data, last_name_column, first_name_column, zip9_column, geoid_column,
            latitude_column, longitude_column, zip5_column, census_year, adult_population_only,
            estimate_gender_proportion,
        )
        if census_year is None:
            census_year = const.BISG_DEFAULT_CENSUS_YEAR
        if adult_population_only is None:
            adult_population_only = False
        if use_surname_defaults is None:
            use_surname_defaults = True
        race_estimation_df, race_estimation_report = RaceEstimation(
            input_data=input_data,
            unique_id_column=unique_id_column,
            last_name_column=last_name_column,
            zip9_column=zip9_column,
            geoid_column=geoid_column,
            latitude_column=latitude_column,
            longitude_column=longitude_column,
            zip5_column=zip5_column,
            census_year=census_year,
            adult_population_only=adult_population_only,
            use_surname_defaults=use_surname_defaults,
            verbose=verbose,
        ).estimate()
        if race_estimation_df is None:
            # Column names given as empty text select no way to the geography.
            raise ValueError(NO_RACE_ESTIMATE_MESSAGE)
        if not estimate_gender_proportion:
            return _single_estimate(
                input_data, unique_id_column, race_estimation_df, race_estimation_report
            )

    if estimate_gender_proportion and estimate_race_proportion:
        return _merge_estimates(
            input_data, unique_id_column, gender_estimation_df, gender_estimation_report,
            race_estimation_df, race_estimation_report,
        )
    return None


@validate_arguments(config=dict(arbitrary_types_allowed=True))
def minority_estimation(
    input_data: pd.DataFrame,
    unique_id_column: str,
    zip9_column: str,
    census_year: int = const.BISG_DEFAULT_CENSUS_YEAR,
    adult_population_only: bool = False,
    verbose: bool = False,
) -> DemographicEstimation:
    minority_estimation_df, minority_estimation_report = MinorityEstimation(
        input_data=input_data,
        unique_id_column=unique_id_column,
        zip9_column=zip9_column,
        census_year=census_year,
        adult_population_only=adult_population_only,
        verbose=verbose,
    ).estimate()
    return _single_estimate(
        input_data, unique_id_column, minority_estimation_df, minority_estimation_report
    )


def _validate_columns_for_gender_estimation(
    input_data, last_name_column, first_name_column, zip9_column, geoid_column,
    latitude_column, longitude_column, zip5_column, census_year, adult_population_only,
    use_surname_defaults, estimate_race_proportion,
):
    _validate_column_in_dataframe(first_name_column, input_data)
    if not estimate_race_proportion:
        _warn_if_not_none(
            census_year,
            f"Ignoring `census_year`: {census_year} as it is only applicable for estimating "
            "race proportions",
        )
        race_related_columns = [
            ("last_name_column", last_name_column),
            ("zip9_column", zip9_column),
            ("geoid_column", geoid_column),
            ("latitude_column", latitude_column),
            ("longitude_column", longitude_column),
            ("zip5_column", zip5_column),
            ("adult_population_only", adult_population_only),
            ("use_surname_defaults", use_surname_defaults),
        ]
        for name, value in race_related_columns:
            _warn_if_not_none(value, RACE_ONLY_MESSAGE.format(name=name, value=value))
    if const.FEMALE_PCT in input_data.columns:
        warnings.warn(RESERVED_MESSAGE.format(label=const.FEMALE_PCT))


def _validate_columns_for_race_estimation(
    input_data, last_name_column, first_name_column, zip9_column, geoid_column,
    latitude_column, longitude_column, zip5_column, census_year, adult_population_only,
    estimate_gender_proportion,
):
    _validate_column_in_dataframe(last_name_column, input_data)
    if not estimate_gender_proportion and first_name_column is not None:
        warnings.warn(GENDER_ONLY_MESSAGE.format(value=first_name_column))
    checks.require_any_location(zip9_column, geoid_column, latitude_column, longitude_column, zip5_column)
    if census_year is not None:
        checks.require_census_year(census_year, checks.FRONT_END_YEAR_RANGE)
    checks.require_adult_only_year(adult_population_only, census_year, checks.FRONT_END_ADULT_ONLY)
    reserved_columns = [
        const.CLEANED_NAME,
        const.GEO_BASIS,
        const.SUMMARY_LEVEL,
        const.WHITE,
        const.BLACK,
        const.ASIAN,
        const.AMERICAN_INDIAN,
        const.MULTI_RACE,
        const.HISPANIC,
    ]
    for label in reserved_columns:
        if label in input_data.columns:
            warnings.warn(RESERVED_MESSAGE.format(label=label))


def _merge_estimates(
    data,
    unique_id_column,
    gender_estimation_df,
    gender_estimation_report,
    race_estimation_df,
    race_estimation_report,
):
    estimates = pd.merge(gender_estimation_df, race_estimation_df, how="left", on=unique_id_column)
    output = pd.merge(_merge_input(data, unique_id_column), estimates, how="left", on=unique_id_column)
    report = _report_frame([gender_estimation_report, race_estimation_report])
    return DemographicEstimation(output=output, report=_styled_report(report))


def _single_estimate(data, unique_id_column, estimate_df, estimate_report):
    """The result of one estimator: its estimate left-merged onto the input, and the
    report table of its one report."""
    report = _report_frame([estimate_report])
    output = pd.merge(_merge_input(data, unique_id_column), estimate_df, how="left", on=unique_id_column)
    return DemographicEstimation(output=output, report=_styled_report(report))


def _merge_input(data, unique_id_column):
    """The input as the left side of the merge: numbered 0, 1, 2, ... (the merged output is
    numbered afresh in any case), so that an index level named like the id column is no
    second candidate for the key; columns stored in the other byte order are given in the
    machine's order, since pandas' merge hashes and repeats rows of native columns only.
    The caller's frame is not touched."""
    frame = data.set_axis(pd.RangeIndex(len(data)), axis=0, copy=False)
    foreign = [
        position for position, dtype in enumerate(frame.dtypes)
        if isinstance(dtype, np.dtype) and not dtype.isnative
    ]
    if foreign:
        frame = frame.copy(deep=False)
        for position in foreign:
            frame.isetitem(position, native(frame.iloc[:, position]))
    return frame


def _report_frame(reports):
    """One row per (section, key) of the reports, in order; a pair seen again takes the
    later record and keeps its first place. Columns "Count" (integers) and "Percent"."""
    entries = {}
    for report in reports:
        for section, keys in report.items():
            for key, record in keys.items():
                entries[(section, key)] = record
    if not entries:
        frame = pd.DataFrame()
    else:
        fields = list(dict.fromkeys(field for record in entries.values() for field in record))
        frame = pd.DataFrame(
            [[record.get(field, np.nan) for field in fields] for record in entries.values()],
            index=pd.MultiIndex.from_tuples(list(entries)),
            columns=fields,
            dtype=np.float64,
        )
    frame["Count"] = frame["Count"].astype(np.int64)
    return frame


def _styled_report(frame):
    return frame.style.format("{:.2%}", subset=["Percent"])


def _warn_if_not_none(value, msg):
    if value is not None:
        warnings.warn(msg)
