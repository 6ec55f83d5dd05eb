import os
import subprocess
import sys

import geopandas as gpd
import httpx
import pandas as pd
import pytest

from nalvo_vuzozodov.demographic_estimation import Cache, _cache


@pytest.mark.parametrize(
    "call, downloaded, local",
    [
        (lambda: Cache._headcount_data_path(2020, True), "geo_headcounts_2020_18plus.csv.gz",
         ["geo_headcounts_2020_18plus.csv.gz"]),
        *[
            (lambda flag=flag: Cache._headcount_data_path(2020, flag), "geo_headcounts_2020.csv.gz",
             ["geo_headcounts_2020.csv.gz"])
            for flag in (False, None, 0, "")
        ],
        (lambda: Cache._bisg_geo_proportion_path(2010, "yes"), "bisg_geo_proportion_2010_18plus.csv.gz",
         ["bisg_geo_proportion_2010_18plus.csv.gz"]),
        (lambda: Cache._bisg_geo_proportion_path(2019, False), "bisg_geo_proportion_2019.csv.gz",
         ["bisg_geo_proportion_2019.csv.gz"]),
        (Cache._surname_data_path, "surname_2010_proportion.csv.gz", ["surname_2010_proportion.csv.gz"]),
        (Cache._forename_data_path, "forename_gender_proportion_2020.csv.gz",
         ["forename_gender_proportion_2020.csv.gz"]),
        (lambda: Cache._zip9_data_path("07"), "zip9.tar.gz", ["zip9", "ZIP07.csv.gz"]),
        (lambda: Cache._gis_data_path(2020, "blkgrp", "06"), "block_group_data_2020.tar.gz",
         ["block_group_data_2020", "block_group_06_2020.parquet"]),
        (lambda: Cache._gis_data_path(2020, "state"), "block_group_data_2020.tar.gz",
         ["block_group_data_2020", "states_2020.parquet"]),
        (lambda: Cache._gis_data_path(census_decade=2010, level="zcta"), "block_group_data_2010.tar.gz",
         ["block_group_data_2010", "zcta_2010.parquet"]),
    ],
)
def test_path_operations(data_server, isolated_cache, call, downloaded, local):
    path = call()
    assert path == os.path.join(str(isolated_cache), *local)
    assert os.path.isfile(path)
    assert data_server.downloads() == [downloaded]


def test_adult_variant_of_any_year_is_asked_for(data_server):
    # No check refuses the combination: the server's answer decides.
    with pytest.raises(httpx.HTTPStatusError):
        Cache._bisg_geo_proportion_path(2015, True)
    assert data_server.requests == [("HEAD", "bisg_geo_proportion_2015_18plus.csv.gz")]


def test_level_is_exact_text(data_server, isolated_cache):
    with pytest.raises(Exception) as raised:
        Cache._gis_data_path(2020, "State")
    wanted = os.path.join(str(isolated_cache), "block_group_data_2020", "block_group_None_2020.parquet")
    assert str(raised.value) == "File " + wanted + " does not exist in the decompressed data"


def test_one_archive_serves_every_member(data_server):
    Cache._zip9_data_path("07")
    Cache._zip9_data_path("94")
    assert data_server.downloads() == ["zip9.tar.gz"]


def test_cache_folder_is_read_at_every_call(data_server, isolated_cache, tmp_path, monkeypatch):
    first = Cache._surname_data_path()
    monkeypatch.setattr(_cache.CONFIG, "DEMOGRAPHIC_ESTIMATION_DATA_DIR", str(tmp_path / "other"))
    second = Cache._surname_data_path()
    assert first == os.path.join(str(isolated_cache), "surname_2010_proportion.csv.gz")
    assert second == os.path.join(str(tmp_path / "other"), "surname_2010_proportion.csv.gz")
    assert data_server.downloads() == ["surname_2010_proportion.csv.gz"] * 2
    # The shared package's settings object is another one, and does not steer the cache.
    import nalvo_shared

    assert nalvo_shared.CONFIG is not _cache.CONFIG


def test_cache_folder_from_the_environment(tmp_path):
    # Settings are fixed at import, so this runs in a fresh interpreter.
    folder = str(tmp_path / "from-env")
    env = {k: v for k, v in os.environ.items() if not k.startswith("NALVO_")}
    env["NALVO_DEMOGRAPHIC_ESTIMATION_DATA_DIR"] = folder
    code = "from nalvo_vuzozodov.demographic_estimation import _cache\n" \
           "print(_cache.CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR)"
    done = subprocess.run(
        [sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True, check=True
    )
    assert done.stdout.strip() == folder


def test_files_read_in_their_layouts(data_server):
    # The readers' own calls: census codes as text keep their leading zeros.
    proportions = pd.read_csv(
        Cache._bisg_geo_proportion_path(2020, False),
        dtype={c: str for c in ("SUMLEV", "STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5")},
    )
    assert proportions.loc[0, ["SUMLEV", "STATE", "COUNTY", "TRACT", "BLKGRP"]].tolist() == [
        "150", "01", "001", "000100", "1",
    ]
    surnames = pd.read_csv(Cache._surname_data_path())
    assert "<DEFAULT>" in set(surnames["SURNAME"])
    states = gpd.read_parquet(Cache._gis_data_path(2010, "state"))
    assert states.crs.to_epsg() == 4326 and states["STATE"].tolist() == ["01"]
    block_groups = gpd.read_parquet(Cache._gis_data_path(2010, "blkgrp", "56"))
    assert list(block_groups.columns) == ["COUNTY", "TRACT", "BLKGRP", "geometry"]
