import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.text import first_rows, strip_text, take_rows

from nalvo_vuzozodov.demographic_estimation import _checks as checks
from nalvo_vuzozodov.demographic_estimation._cache import Cache, read_cached_table
from nalvo_vuzozodov.demographic_estimation._zip9_mixin import ZIP9MatchMixin

# The identifier columns of the headcount table, read as text.
IDENTIFIER_COLUMNS = ["SUMLEV", "STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5"]
TRACT_KEY = ["STATE", "COUNTY", "TRACT"]
TRACT_LEVEL = "140"

# The estimate's columns after the unique id: working name -> label.
ESTIMATE_LABELS = {
    "STATE": "State",
    "COUNTY": "County",
    "TRACT": "Tract",
    "minority_proportion": "Minority Proportion",
    "TOTAL": "Total",
    "NHISP_TOTAL": "Non-Hispanic Total",
    "NHISP_WHITE": "Non-Hispanic White",
    "NHISP_BLACK": "Non-Hispanic Black",
    "NHISP_AMIND": "Non-Hispanic AI/AN",
    "NHISP_ASIAN": "Non-Hispanic Asian",
    "NHISP_NHPI": "Non-Hispanic PI",
    "NHISP_OTHER": "Non-Hispanic Other",
    "NHISP_MULTI": "Non-Hispanic Multi-Race",
    "HISPA_TOTAL": "Hispanic Total",
    "HISPA_WHITE": "Hispanic White",
    "HISPA_BLACK": "Hispanic Black",
    "HISPA_AMIND": "Hispanic AI/AN",
    "HISPA_ASIAN": "Hispanic Asian",
    "HISPA_NHPI": "Hispanic PI",
    "HISPA_OTHER": "Hispanic Other",
    "HISPA_MULTI": "Hispanic Multi-Race",
}
HEADCOUNT_COLUMNS = list(ESTIMATE_LABELS)[4:]


class MinorityEstimation(ZIP9MatchMixin):
    """The minority proportion (the share that is not non-Hispanic White) and the
    headcounts of the census tract of each person's ZIP+4 code."""

    @validate_arguments(config=dict(arbitrary_types_allowed=True))
    def __init__(
        self,
        input_data: pd.DataFrame,
        unique_id_column: str,
        zip9_column: str,
        census_year: int = const.BISG_DEFAULT_CENSUS_YEAR,
        adult_population_only: bool = False,
        verbose: bool = False,
    ):
        self.data = input_data
        self.unique_id_column = unique_id_column
        self.zip9_column = zip9_column
        self.adult_population_only = adult_population_only
        self.census_year = census_year
        self.verbose = verbose
        self.report = {}

    def estimate(self):
        data = self.data.copy(deep=True)
        checks.assert_zip9_column(data, self.zip9_column)
        checks.require_adult_only_year(self.adult_population_only, self.census_year, checks.MINORITY_ADULT_ONLY)
        checks.refuse_working_id_name(self.unique_id_column, IDENTIFIER_COLUMNS[1:])

        data[self.zip9_column] = strip_text(data[self.zip9_column])
        self._zip9_sanity_check(data)
        geocoded = self._match_zip9(data)

        path = Cache._headcount_data_path(
            census_year=self.census_year, adult_population_only=self.adult_population_only
        )
        headcounts = read_cached_table(
            path, lambda stream: pd.read_csv(stream, dtype={column: str for column in IDENTIFIER_COLUMNS})
        )
        tracts = headcounts[headcounts["SUMLEV"] == TRACT_LEVEL]

        # One tract row per person (the first where the table repeats a tract); a person
        # without codes finds none.
        found = first_rows(
            [tracts[column] for column in TRACT_KEY], [geocoded[column] for column in TRACT_KEY]
        )
        found[geocoded[TRACT_KEY].isna().any(axis=1).to_numpy()] = -1
        columns = {column: geocoded[column].to_numpy(dtype=object) for column in TRACT_KEY}
        for column in HEADCOUNT_COLUMNS:
            columns[column] = take_rows(tracts[column], found)

        total = pd.Series(columns["TOTAL"], dtype=np.float64)
        white = pd.Series(columns["NHISP_WHITE"], dtype=np.float64)
        proportion = ((total - white) / total).to_numpy()
        no_proportion = np.isnan(proportion)
        for column in TRACT_KEY:
            columns[column][no_proportion] = None

        pieces = [geocoded[self.unique_id_column]]
        pieces += [pd.Series(columns[column]) for column in TRACT_KEY]
        pieces.append(pd.Series(proportion))
        pieces += [pd.Series(columns[column]) for column in HEADCOUNT_COLUMNS]
        estimate = pd.concat(pieces, axis=1, ignore_index=True)
        # The labels are set by position, so an id column named like a working column
        # keeps its name.
        estimate.columns = [self.unique_id_column, *ESTIMATE_LABELS.values()]
        ascending = estimate.iloc[:, 0].sort_values(kind="stable").index.to_numpy()
        # The rows taken in that order are new arrays of the estimate's own.
        estimate = estimate.take(ascending)
        estimate.index = pd.RangeIndex(len(estimate))
        return estimate, self.report
