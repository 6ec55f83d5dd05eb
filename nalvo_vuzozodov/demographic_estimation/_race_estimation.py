"""Race and ethnicity probabilities by Bayesian Improved Surname Geocoding (BISG)."""
from typing import Optional

import pandas as pd

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.text import fill_empty, native, strip_text

from nalvo_vuzozodov.demographic_estimation import _checks as checks
from nalvo_vuzozodov.demographic_estimation import _race_coordinates as coordinates
from nalvo_vuzozodov.demographic_estimation import _race_geography as geography
from nalvo_vuzozodov.demographic_estimation import _race_merge as merge
from nalvo_vuzozodov.demographic_estimation import _race_surnames as surnames
from nalvo_vuzozodov.demographic_estimation._race_common import (
    GEO_PATTERNS, GEOGRAPHY, SURNAME, VESTRA_GEOID,
)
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
            self.input_data = coordinates.join_geoids(self, geoid_data)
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
        return surnames.load_surname_data(self)

    def _load_geo_proportion_data(self) -> pd.DataFrame:
        return geography.load_geo_proportion_data(self)

    def _assign_geoid_to_coords(self) -> pd.DataFrame:
        return coordinates.assign_geoid_to_coords(self)

    def _geoid_sanity_check(self, data: pd.DataFrame) -> None:
        coordinates.geoid_sanity_check(self, data)

    def _data_cleanup(self, data: pd.DataFrame) -> pd.DataFrame:
        return surnames.data_cleanup(data)

    def _get_estimates_by_geoid(self) -> pd.DataFrame:
        source = self.input_data
        geoids = fill_empty(source[self.geoid_column])
        # The working frame holds only what the steps read, never written in place: the
        # caller's table is untouched.
        data = pd.DataFrame(
            {self.unique_id_column: native(source[self.unique_id_column]), self.geoid_column: geoids},
            index=source.index,
            copy=False,
        )
        # The GEOIDs are classed once, for the check and for the split into parts.
        shapes = coordinates.geoid_shapes(self, geoids)
        coordinates.geoid_sanity_check(self, data, shapes)
        if list(self.geo_patterns.items()) != list(GEO_PATTERNS.items()):
            for column, values in zip(GEOGRAPHY, coordinates.geoid_columns(self, geoids, shapes)):
                data[column] = values
            data[SURNAME] = source[self.last_name_column]
            self._test_layout(data, [self.unique_id_column, SURNAME] + GEOGRAPHY, "Geoid Input data")
            data = self._data_cleanup(data)
            return self._process_bisg(data)
        # The parts are the fixed slices of the GEOIDs, never missing: the look-ups read
        # the GEOIDs in their place, so the seven columns of the layout are there by
        # construction and the geography needs no cleanup. The surnames are cleaned in the
        # pass that matches them, after the cleanup's own check of the column.
        data[SURNAME] = source[self.last_name_column]
        surnames.check_surname_text(data[SURNAME])
        return geography.process_bisg(self, data, (geoids, shapes), raw_surnames=True)

    def _get_estimates_by_zip9(self) -> pd.DataFrame:
        source = self.input_data
        checks.assert_zip9_column(source, self.zip9_column)
        data = pd.DataFrame(
            {
                self.unique_id_column: native(source[self.unique_id_column]),
                self.last_name_column: source[self.last_name_column],
            },
            index=source.index,
            # The working copy's columns are read, never written in place: they are taken
            # as they are, so that the caller's table is not copied whole.
            copy=False,
        )
        data[self.zip9_column] = strip_text(source[self.zip9_column])
        self._zip9_sanity_check(data)
        data = self._match_zip9(data)
        self._test_layout(data, [self.unique_id_column, SURNAME] + GEOGRAPHY, "Zip9 Input data")
        # The cleanup, with the surnames cleaned in the pass that matches them.
        surnames.fill_geography(data)
        surnames.check_surname_text(data[SURNAME])
        return geography.process_bisg(self, data, raw_surnames=True)

    def _split_dataframe(self, dataframe):
        return surnames.split_dataframe(dataframe)

    def _clean_no_match(self, no_match, save_original=False):
        return surnames.clean_no_match(no_match, save_original)

    def _process_surname(self, df, regex, split_char=None, last=False):
        return surnames.process_surname(df, regex, split_char, last)

    def _assign_defaults(self, no_match):
        return surnames.assign_defaults(self, no_match)

    def _match_surname(self, input_df: pd.DataFrame) -> pd.DataFrame:
        return surnames.match_surname(self, input_df)

    def _match_geo_by_blkgrp(self, input_df: pd.DataFrame):
        return geography.match_level(self, 0, input_df)

    def _match_geo_by_tract(self, input_df: pd.DataFrame):
        return geography.match_level(self, 1, input_df)

    def _match_geo_by_zcta5(self, input_df: pd.DataFrame):
        return geography.match_level(self, 2, input_df)

    def _calc_bisg(self, df: pd.DataFrame) -> pd.DataFrame:
        return geography.calc_bisg(self, df)

    def _process_bisg(self, data):
        return geography.process_bisg(self, data)

    def _get_surname_match_counts(self, df) -> None:
        surnames.get_surname_match_counts(self, df)

    def _get_geo_match_counts(self, merged_df: pd.DataFrame, matched_blkgrp: pd.DataFrame,
                              matched_tract: pd.DataFrame, matched_zcta: pd.DataFrame,
                              unmatched: pd.DataFrame) -> None:
        counts = [len(matched_blkgrp), len(matched_tract), len(matched_zcta), len(unmatched)]
        geography.store_geo_counts(self, counts, len(merged_df))

