"""The two estimate paths that ``RaceEstimation.estimate()`` runs, by GEOID and by ZIP+4.
Each takes the caller's table, the estimator's options, the loaded reference tables and
the report, prepares the people (id, surname, the five geography parts) and runs the BISG
step in one go; neither changes the caller's table."""
import functools

import pandas as pd

from nalvo_vuzozodov._engine_api.text import fill_empty, native, strip_text

from nalvo_vuzozodov.demographic_estimation import _race_coordinates as coordinates
from nalvo_vuzozodov.demographic_estimation import _race_geography as geography
from nalvo_vuzozodov.demographic_estimation import _race_surnames as surnames
from nalvo_vuzozodov.demographic_estimation._checks import assert_zip9_column, check_layout
from nalvo_vuzozodov.demographic_estimation._race_common import GEOGRAPHY, SURNAME, RaceOptions, RaceTables
from nalvo_vuzozodov.demographic_estimation._report import Report
from nalvo_vuzozodov.demographic_estimation._zip9_mixin import (
    geocoding_table, match_zip9, valid_zip9_mask, zip9_sanity_check,
)


def estimates_by_geoid(source: pd.DataFrame, options: RaceOptions, tables: RaceTables,
                       report: Report) -> pd.DataFrame:
    """The GEOID path: the GEOIDs checked and split into their parts (empty text for a
    GEOID of no shape), the surnames cleaned, the BISG step."""
    id_column, geoid_column = options.unique_id_column, options.geoid_column
    geoids = fill_empty(source[geoid_column])
    # The working frame holds only what the steps read, never written in place: the
    # caller's table is untouched.
    data = pd.DataFrame(
        {id_column: native(source[id_column]), geoid_column: geoids}, index=source.index, copy=False
    )
    # The GEOIDs are classed once, for the check and for the split into parts.
    shapes = coordinates.geoid_shapes(geoids, options.geo_patterns, geoid_column)
    coordinates.geoid_sanity_check(shapes, options.geo_patterns, report)
    if not coordinates.standard_patterns(options.geo_patterns):
        for column, values in zip(GEOGRAPHY, coordinates.geoid_columns(geoids, shapes, options.geo_patterns)):
            data[column] = values
        data[SURNAME] = source[options.last_name_column]
        check_layout(data, [id_column, SURNAME] + GEOGRAPHY, "Geoid Input data")
        data = surnames.data_cleanup(data)
        return geography.process_bisg(data, tables, id_column, options.use_surname_defaults, report)
    # The parts are the fixed slices of the GEOIDs, never missing: the look-ups read
    # the GEOIDs in their place, so the seven columns of the layout are there by
    # construction and the geography needs no cleanup. The surnames are cleaned in the
    # pass that matches them, after the cleanup's own check of the column.
    data[SURNAME] = source[options.last_name_column]
    surnames.check_surname_text(data[SURNAME])
    return geography.process_bisg(
        data, tables, id_column, options.use_surname_defaults, report, geoids=(geoids, shapes),
        raw_surnames=True,
    )


def estimates_by_zip9(source: pd.DataFrame, options: RaceOptions, tables: RaceTables,
                      report: Report) -> pd.DataFrame:
    """The ZIP+4 path: the codes stripped, checked and geocoded (only the rows with a
    valid code go on), the BISG step."""
    id_column, zip9_column = options.unique_id_column, options.zip9_column
    assert_zip9_column(source, zip9_column)
    data = pd.DataFrame(
        {id_column: native(source[id_column]), options.last_name_column: source[options.last_name_column]},
        index=source.index,
        # The working copy's columns are read, never written in place: they are taken
        # as they are, so that the caller's table is not copied whole.
        copy=False,
    )
    data[zip9_column] = strip_text(source[zip9_column])
    # The codes are tested once, for the check and for the geocoding.
    valid = valid_zip9_mask(data[zip9_column], options.zip9_regex)
    zip9_sanity_check(data[zip9_column], zip9_column, valid, report)
    data = match_zip9(
        data,
        zip9_column=zip9_column,
        unique_id_column=id_column,
        surname_column=options.last_name_column,
        census_year=options.census_year,
        valid=valid,
        load_table=functools.partial(geocoding_table, census_year=options.census_year),
        report=report,
    )
    check_layout(data, [id_column, SURNAME] + GEOGRAPHY, "Zip9 Input data")
    # The cleanup, with the surnames cleaned in the pass that matches them.
    surnames.fill_geography(data)
    surnames.check_surname_text(data[SURNAME])
    return geography.process_bisg(
        data, tables, id_column, options.use_surname_defaults, report, raw_surnames=True
    )
