"""Reference tables of the race estimator, written straight into the test's cache folder
(so no download is made)."""
import gzip
import os

import geopandas as gpd
import pandas as pd
import pytest
from shapely.geometry import box

SURNAMES = pd.DataFrame(
    {
        "SURNAME": ["SMITH", "GARCIA", "NAN", "NULL", "OBRIEN", "LEE", "NOWHITE", "<DEFAULT>"],
        "WHITE_S": [0.70, 0.05, 0.05, 0.50, 0.90, 0.40, None, 0.60],
        "BLACK_S": [0.20, 0.01, 0.01, 0.20, 0.02, 0.10, 0.50, 0.10],
        "ASIAN_S": [0.05, 0.01, 0.66, 0.10, 0.02, 0.40, 0.50, 0.10],
        "AMIND_S": [0.01, 0.01, 0.08, 0.05, 0.02, 0.02, 0.00, 0.05],
        "MULTI_S": [0.02, 0.02, 0.10, 0.05, 0.02, 0.04, 0.00, 0.05],
        "HISPA_S": [0.02, 0.90, 0.10, 0.10, 0.02, 0.04, 0.00, 0.10],
    }
)

# Block group 01-001-000100-1 is usable; block group 2 of that tract is all zeros; tract
# 000200 has no block groups; ZCTA 35004 is usable, 35005 lacks one proportion.
GEOGRAPHY = pd.DataFrame(
    {
        "SUMLEV": ["150", "150", "140", "140", "860", "860", "040"],
        "STATE": ["01", "01", "01", "01", None, None, "01"],
        "COUNTY": ["001", "001", "001", "001", None, None, None],
        "TRACT": ["000100", "000100", "000100", "000200", None, None, None],
        "BLKGRP": ["1", "2", None, None, None, None, None],
        "ZCTA5": [None, None, None, None, "35004", "35005", None],
        "WHITE_G": [0.50, 0.0, 0.40, 0.30, 0.20, 0.30, 0.9],
        "BLACK_G": [0.20, 0.0, 0.30, 0.30, 0.30, 0.30, 0.1],
        "ASIAN_G": [0.10, 0.0, 0.10, 0.20, 0.20, None, 0.0],
        "AMIND_G": [0.10, 0.0, 0.10, 0.10, 0.10, 0.10, 0.0],
        "MULTI_G": [0.05, 0.0, 0.05, 0.05, 0.10, 0.10, 0.0],
        "HISPA_G": [0.05, 0.0, 0.05, 0.05, 0.10, 0.20, 0.0],
    }
)

S_COLUMNS = ["WHITE_S", "BLACK_S", "ASIAN_S", "AMIND_S", "MULTI_S", "HISPA_S"]
G_COLUMNS = ["WHITE_G", "BLACK_G", "ASIAN_G", "AMIND_G", "MULTI_G", "HISPA_G"]
RACES = ["White", "Black", "Asian/PI", "AI/AN", "Multi-Race", "Hispanic"]


def write_csv(folder, name, frame):
    os.makedirs(folder, exist_ok=True)
    with gzip.open(os.path.join(folder, name), "wt", newline="") as file:
        frame.to_csv(file, index=False)


def write_polygons(folder, name, frame, boxes):
    os.makedirs(folder, exist_ok=True)
    gpd.GeoDataFrame(frame, geometry=[box(*b) for b in boxes], crs="EPSG:4326").to_parquet(
        os.path.join(folder, name)
    )


@pytest.fixture
def tables(isolated_cache):
    """Writes the surname table and the proportion tables of every year; returns a
    function that rewrites one of them."""

    def write(surnames=SURNAMES, geography=GEOGRAPHY, years=None, adult=False):
        write_csv(isolated_cache, "surname_2010_proportion.csv.gz", surnames)
        for year in years or [2021]:
            suffix = "_18plus" if adult else ""
            write_csv(isolated_cache, f"bisg_geo_proportion_{year}{suffix}.csv.gz", geography)

    write()
    write.cache = isolated_cache
    write.surnames, write.geography = SURNAMES, GEOGRAPHY
    return write



# State polygons: 06 and 01, and 72 (a code beyond the 56 that are looked at).
STATES = (["06", "01", "72"], [(0, 0, 10, 10), (20, 0, 30, 10), (40, 0, 50, 10)])
# ZCTAs: 99999 overlaps 90001 and comes after it; 02134 lies in no state.
ZCTAS = (["90001", "99999", "35004", "02134"], [(0, 0, 5, 10), (0, 0, 5, 10), (20, 0, 30, 10), (60, 0, 70, 10)])
# Block groups of 06 (the third overlaps the first) and of 01.
BLOCK_GROUPS = {
    "06": (pd.DataFrame({"COUNTY": ["001", "001", "009"], "TRACT": ["000100", "000100", "000900"],
                         "BLKGRP": ["1", "2", "9"]}), [(0, 0, 5, 5), (5, 0, 10, 5), (0, 0, 5, 5)]),
    "01": (pd.DataFrame({"COUNTY": ["003"], "TRACT": ["000300"], "BLKGRP": ["3"]}), [(20, 0, 25, 10)]),
}


@pytest.fixture
def polygons(isolated_cache):
    """The polygon files of both decades, unpacked in the cache folder; the 2010 ZCTAs
    differ (90001 is 90010 there)."""
    for decade in (2010, 2020):
        folder = isolated_cache / f"block_group_data_{decade}"
        names, boxes = STATES
        write_polygons(folder, f"states_{decade}.parquet", pd.DataFrame({"STATE": names}), boxes)
        names, boxes = ZCTAS
        if decade == 2010:
            names = ["90010"] + names[1:]
        write_polygons(folder, f"zcta_{decade}.parquet", pd.DataFrame({"ZCTA5": names}), boxes)
        for code, (frame, boxes) in BLOCK_GROUPS.items():
            write_polygons(folder, f"block_group_{code}_{decade}.parquet", frame, boxes)
    return isolated_cache
