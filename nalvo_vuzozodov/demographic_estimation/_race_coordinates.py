"""GEOIDs of the race estimate: built from coordinates by point-in-polygon joins with the
census polygons, and classed by their shape. Rows are tracked by position throughout, so
a caller's row labels (repeated ones included) play no part."""
import numpy as np
import pandas as pd

from nalvo_vuzozodov._engine_api.race import geoid_parts, pattern_shapes, take_or
from nalvo_vuzozodov._engine_api.race import geoid_shapes as text_shapes
from nalvo_vuzozodov._engine_api.text import native

from nalvo_vuzozodov.demographic_estimation._cache import Cache
from nalvo_vuzozodov.demographic_estimation._race_common import (
    GEO_PATTERNS, GEOGRAPHY, INVALID_GEOCODING, VESTRA_GEOID,
)
from nalvo_vuzozodov.demographic_estimation._report import Report, entries

STATE_CODES = [f"{number:02d}" for number in range(1, 57)]
WIDTHS = {"STATE": 2, "COUNTY": 3, "TRACT": 6, "BLKGRP": 1, "ZCTA5": 5}
GEOID_SECTION = "GeoID Validation results"
GEOID_LINE = "\t{key:<40} - {Count:,}"
_POSITION = "__position__"


def census_decade(census_year: int) -> int:
    return 2010 if 2010 <= census_year <= 2019 else 2020


def _read_polygons(path, columns):
    import geopandas as gpd

    polygons = gpd.read_parquet(path)
    return polygons[[column for column in columns if column in polygons.columns] + [polygons.geometry.name]]


def _join_within(points, polygons):
    """Left spatial join, predicate "within"; a point inside several polygons takes the
    first of them (in the file's order), so every point keeps exactly one row."""
    import geopandas as gpd

    joined = gpd.sjoin(points, polygons, how="left", predicate="within")
    right = joined["index_right"].to_numpy(dtype=np.float64, na_value=np.nan)
    order = np.lexsort((np.nan_to_num(right, nan=-1.0), joined[_POSITION].to_numpy()))
    joined = joined.iloc[order]
    joined = joined[~joined[_POSITION].duplicated(keep="first")]
    return joined.drop(columns="index_right")


def assign_geoid_to_coords(data, unique_id_column, latitude_column, longitude_column, zip5_column,
                           census_year) -> pd.DataFrame:
    """The GEOID of each row's coordinates, in the column "VESTRA_GEOID" indexed by the
    ids: state, county, tract and block group from the census polygons of the year's
    decade, the ZCTA from its polygons or else from ``zip5_column``."""
    import geopandas as gpd

    decade = census_decade(census_year)
    # Rows by position: the caller's row labels, repeated or not, play no part.
    columns = {unique_id_column: native(data[unique_id_column]).reset_index(drop=True)}
    if zip5_column:
        columns["__zip5__"] = data[zip5_column].reset_index(drop=True).astype(object)
    columns[_POSITION] = np.arange(len(data))
    points = gpd.GeoDataFrame(
        pd.DataFrame(columns),
        geometry=gpd.points_from_xy(
            data[longitude_column].to_numpy(dtype=np.float64, na_value=np.nan),
            data[latitude_column].to_numpy(dtype=np.float64, na_value=np.nan),
        ),
        crs="EPSG:4326",
    )
    state_path = Cache._gis_data_path(census_decade=decade, level="state")
    zcta_path = Cache._gis_data_path(census_decade=decade, level="zcta")
    points = _join_within(points, _read_polygons(state_path, ["STATE"]))
    points = _join_within(points, _read_polygons(zcta_path, ["ZCTA5"]))

    state = points["STATE"].to_numpy(dtype=object)
    chunks = []
    for code in STATE_CODES:
        in_state = points[state == code]
        if not len(in_state):
            continue
        path = Cache._gis_data_path(census_decade=decade, level="blkgrp", block=code)
        chunks.append(_join_within(in_state, _read_polygons(path, ["COUNTY", "TRACT", "BLKGRP"])))
    if not chunks:
        raise ValueError(
            "None of the coordinates lies within a state of the census "
            f"{decade} polygons (state codes 01 to 56), so no GEOID can be built: check that "
            "`latitude_column` holds latitudes and `longitude_column` longitudes, in degrees."
        )
    geocoded = pd.concat(chunks)
    left = points[~np.isin(points[_POSITION].to_numpy(), geocoded[_POSITION].to_numpy())].copy()
    for column in ["COUNTY", "TRACT", "BLKGRP"]:
        left[column] = np.nan
    frame = pd.DataFrame(pd.concat([geocoded, left]).drop(columns="geometry"))

    if zip5_column:
        zip5 = frame["__zip5__"]
        fill = frame["ZCTA5"].isna() & zip5.notna()
        frame["ZCTA5"] = frame["ZCTA5"].astype(object).where(~fill, zip5)
    parts = []
    for column in GEOGRAPHY:
        values = frame[column].fillna("").to_numpy(dtype=object)
        width = WIDTHS[column]
        parts.append(
            pd.Series([v.ljust(width) if isinstance(v, str) else np.nan for v in values], dtype=object)
        )
    geoid = parts[0]
    for part in parts[1:]:
        geoid = geoid + part
    result = pd.DataFrame(
        {unique_id_column: frame[unique_id_column].array, VESTRA_GEOID: geoid.to_numpy()}
    )
    return result.set_index(unique_id_column)


def join_geoids(data, unique_id_column, geoid_data: pd.DataFrame) -> pd.DataFrame:
    """A new table: ``data`` with the column VESTRA_GEOID of each person's id (missing where
    ``geoid_data`` lacks the id), rows and row labels as they are."""
    if VESTRA_GEOID in data.columns:
        raise ValueError(
            f"`input_data` already has a column {VESTRA_GEOID}, the name of the GEOID built from "
            "the coordinates."
        )
    ids = native(data[unique_id_column])
    found = pd.Index(native(geoid_data.index.to_series())).get_indexer(ids)
    values = geoid_data[VESTRA_GEOID].to_numpy(dtype=object)
    joined = data.copy(deep=False)
    joined[VESTRA_GEOID] = take_or(values, found, np.nan)
    return joined


def standard_patterns(geo_patterns) -> bool:
    """The five patterns of the GEOID format, in their order (the engine knows them)."""
    return list(geo_patterns.items()) == list(GEO_PATTERNS.items())


def geoid_shapes(geoids: pd.Series, geo_patterns, geoid_column) -> np.ndarray:
    """The shape of each GEOID: the position of the first of ``geo_patterns`` that matches
    it, the number of patterns for none."""
    if standard_patterns(geo_patterns):
        shapes, _counts, not_text = text_shapes(geoids)
        if not_text:
            raise ValueError(
                f"`geoid_column`: {geoid_column} must hold GEOIDs as text; "
                f"{not_text} values are not text."
            )
        return shapes
    return pattern_shapes(geoids, list(geo_patterns.values()))


def geoid_sanity_check(shapes, geo_patterns, report: Report) -> None:
    """Stores (and shows) the number of GEOIDs of each shape."""
    names = list(geo_patterns) + [INVALID_GEOCODING]
    counts = np.bincount(np.minimum(shapes, len(names) - 1), minlength=len(names))
    report.line("GeoIDs sanity check. ")
    section = report.store(GEOID_SECTION, entries(dict(zip(names, counts)), len(shapes)))
    report.show(section, GEOID_LINE)


def geoid_columns(geoids: pd.Series, shapes, geo_patterns):
    """The five parts of every GEOID that has one of the shapes, empty text for others."""
    if standard_patterns(geo_patterns):
        return geoid_parts(geoids, shapes)
    valid = shapes < len(geo_patterns)
    texts = geoids.astype(object).reset_index(drop=True)
    parts = []
    for start, end in [(0, 2), (2, 5), (5, 11), (11, 12), (12, 17)]:
        parts.append(texts.str.slice(start, end).where(valid, "").to_numpy(dtype=object))
    return parts
