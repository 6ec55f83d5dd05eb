"""Race and ethnicity probabilities by Bayesian Improved Surname Geocoding (BISG)."""
from typing import Optional

import pandas as pd

from nalvo_vuzozodov import const
from nalvo_vuzozodov.demographic_estimation import _checks as checks
from nalvo_vuzozodov.demographic_estimation import _race_coordinates as coordinates
from nalvo_vuzozodov.demographic_estimation import _race_frame_steps as frame_steps
from nalvo_vuzozodov.demographic_estimation import _race_geography as geography
from nalvo_vuzozodov.demographic_estimation import _race_merge as merge
from nalvo_vuzozodov.demographic_estimation import _race_paths as paths
from nalvo_vuzozodov.demographic_estimation import _race_surnames as surnames
from nalvo_vuzozodov.demographic_estimation._race_common import (
    GEO_PATTERNS, GEOGRAPHY, SURNAME, VESTRA_GEOID, RaceOptions, RaceTables,
)
from nalvo_vuzozodov.demographic_estimation._report import Report
from nalvo_vuzozodov.demographic_estimation._zip9_mixin import ZIP9MatchMixin


class RaceEstimation(ZIP9MatchMixin):
    """Estimates, for every person of a table, the probabilities of six race and ethnicity
    groups from the person's surname and census geography (a GEOID column, coordinates, a
    ZIP+4 column, or a GEOID or coordinates together with ZIP+4)."""

    def __init__(
        self,
        input_data: pd.DataFrame,
        unique_id_column: str,
        last_name_column: str,
        zip9_column: Optional[str] = None,
        geoid_column: Optional[str] = None,
        latitude_column: Optional[str] = None,
        longitude_column: Optional[str] = None,
        zip5_column: Optional[str] = None,
        census_year: int = const.BISG_DEFAULT_CENSUS_YEAR,
        adult_population_only: bool = False,
        use_surname_defaults: bool = True,
        verbose: bool = False,
    ):
        checks.require_rows(input_data, "input_data")
        checks.validate_column_in_dataframe(unique_id_column, input_data)
        checks.require_unique_ids(input_data, unique_id_column, "input data")
        checks.validate_column_in_dataframe(last_name_column, input_data)
        checks.require_int_year(census_year)
        checks.require_census_year(census_year, checks.RACE_YEAR_RANGE)
        checks.require_adult_only_year(adult_population_only, census_year, checks.RACE_ADULT_ONLY)
        checks.require_race_location(zip9_column, geoid_column, latitude_column, longitude_column)
        self.input_data = input_data
        self.unique_id_column = unique_id_column
        self.last_name_column = last_name_column
        self.zip9_column = zip9_column
        self.geoid_column = geoid_column
        self.latitude_column = latitude_column
        self.longitude_column = longitude_column
        self.zip5_column = zip5_column
        self.census_year = census_year
        self.adult_population_only = adult_population_only
        self.use_surname_defaults = use_surname_defaults
        self.verbose = verbose
        self.geo_patterns = dict(GEO_PATTERNS)
        self.report = {}

    def estimate(self):
        checks.refuse_working_id_name(self.unique_id_column, [SURNAME] + GEOGRAPHY)
        self.surname_df = self._load_surname_data()
        self.geo_bisg_df = self._load_geo_proportion_data()
        if self.latitude_column and self.longitude_column:
            geoid_data = self._assign_geoid_to_coords()
            self.input_data = coordinates.join_geoids(self.input_data, self.unique_id_column, geoid_data)
            self.geoid_column = VESTRA_GEOID
        geo_estimate = zip_estimate = None
        if self.geoid_column:
            geo_estimate = self._get_estimates_by_geoid()
            basis = "LAT_LON" if self.geoid_column == VESTRA_GEOID else "GEO_ID"
            geo_estimate.insert(2, const.GEO_BASIS, basis)
        if self.zip9_column:
            zip_estimate = self._get_estimates_by_zip9()
            zip_estimate.insert(2, const.GEO_BASIS, "ZIP_9")
        if geo_estimate is not None and zip_estimate is not None:
            return self._merge_geo_zip(geo_estimate, zip_estimate), self.report
        if geo_estimate is not None:
            return geo_estimate, self.report
        return zip_estimate, self.report

    def _merge_geo_zip(self, b_geo: pd.DataFrame, b_zip: pd.DataFrame) -> pd.DataFrame:
        return merge.merge_geo_zip(self.unique_id_column, b_geo, b_zip)

    def _test_layout(self, df: pd.DataFrame, columns, input_type: str) -> None:
        checks.check_layout(df, columns, input_type)

    def _load_surname_data(self) -> pd.DataFrame:
        return surnames.load_surname_data()

    def _load_geo_proportion_data(self) -> pd.DataFrame:
        return geography.load_geo_proportion_data(self.census_year, self.adult_population_only)

    def _assign_geoid_to_coords(self) -> pd.DataFrame:
        return coordinates.assign_geoid_to_coords(
            self.input_data, self.unique_id_column, self.latitude_column, self.longitude_column,
            self.zip5_column, self.census_year,
        )

    def _geoid_sanity_check(self, data: pd.DataFrame) -> None:
        shapes = coordinates.geoid_shapes(data[self.geoid_column], self.geo_patterns, self.geoid_column)
        coordinates.geoid_sanity_check(shapes, self.geo_patterns, self._report_to())

    def _data_cleanup(self, data: pd.DataFrame) -> pd.DataFrame:
        return surnames.data_cleanup(data)

    def _get_estimates_by_geoid(self) -> pd.DataFrame:
        return paths.estimates_by_geoid(self.input_data, self._options(), self._tables(), self._report_to())

    def _get_estimates_by_zip9(self) -> pd.DataFrame:
        return paths.estimates_by_zip9(self.input_data, self._options(), self._tables(), self._report_to())

    # The step-by-step surface: one frame per step.

    def _split_dataframe(self, dataframe):
        return frame_steps.split_dataframe(dataframe)

    def _clean_no_match(self, no_match, save_original=False):
        return frame_steps.clean_no_match(no_match, save_original)

    def _process_surname(self, df, regex, split_char=None, last=False):
        return frame_steps.process_surname(df, regex, split_char, last)

    def _assign_defaults(self, no_match):
        return frame_steps.assign_defaults(no_match, self.surname_df, self.use_surname_defaults)

    def _match_surname(self, input_df: pd.DataFrame) -> pd.DataFrame:
        return frame_steps.match_surname(input_df, self.surname_df, self.use_surname_defaults)

    def _match_geo_by_blkgrp(self, input_df: pd.DataFrame):
        return frame_steps.match_geo_level(0, input_df, self.geo_bisg_df)

    def _match_geo_by_tract(self, input_df: pd.DataFrame):
        return frame_steps.match_geo_level(1, input_df, self.geo_bisg_df)

    def _match_geo_by_zcta5(self, input_df: pd.DataFrame):
        return frame_steps.match_geo_level(2, input_df, self.geo_bisg_df)

    def _calc_bisg(self, df: pd.DataFrame) -> pd.DataFrame:
        return frame_steps.calc_bisg(df, self.unique_id_column)

    def _process_bisg(self, data):
        """The BISG step as the engine path runs it, in one go."""
        return geography.process_bisg(
            data, self._tables(), self.unique_id_column, self.use_surname_defaults, self._report_to()
        )

    def _get_surname_match_counts(self, df) -> None:
        frame_steps.get_surname_match_counts(df, self._report_to())

    def _get_geo_match_counts(self, merged_df: pd.DataFrame, matched_blkgrp: pd.DataFrame,
                              matched_tract: pd.DataFrame, matched_zcta: pd.DataFrame,
                              unmatched: pd.DataFrame) -> None:
        frame_steps.get_geo_match_counts(
            merged_df, matched_blkgrp, matched_tract, matched_zcta, unmatched, self._report_to()
        )

    # What the steps read of the object, handed to them explicitly.

    def _options(self) -> RaceOptions:
        return RaceOptions(
            unique_id_column=self.unique_id_column,
            last_name_column=self.last_name_column,
            geoid_column=self.geoid_column,
            zip9_column=self.zip9_column,
            census_year=self.census_year,
            use_surname_defaults=self.use_surname_defaults,
            geo_patterns=self.geo_patterns,
            zip9_regex=self.zip9_regex,
        )

    def _tables(self) -> RaceTables:
        return RaceTables(surnames=self.surname_df, geography=self.geo_bisg_df)

    def _report_to(self) -> Report:
        return Report(self.report, self.verbose)
