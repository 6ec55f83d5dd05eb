import os
import shutil

import pytest

from nalvo_vuzozodov import const
from nalvo_vuzozodov.demographic_estimation import Cache, _cache

PROPORTIONS = (
    ["bisg_geo_proportion_2000.csv.gz", "bisg_geo_proportion_2010.csv.gz",
     "bisg_geo_proportion_2010_18plus.csv.gz"]
    + [f"bisg_geo_proportion_{year}.csv.gz" for year in range(2011, 2021)]
    + ["bisg_geo_proportion_2020_18plus.csv.gz", "bisg_geo_proportion_2021.csv.gz"]
)
POLYGONS = ["block_group_data_2010.tar.gz", "block_group_data_2020.tar.gz"]
SURNAME = ["surname_2010_proportion.csv.gz"]
RACE = ["zip9.tar.gz"] + POLYGONS + PROPORTIONS + SURNAME
GENDER = ["forename_gender_proportion_2020.csv.gz"]
MINORITY = (
    ["geo_headcounts_2010.csv.gz", "geo_headcounts_2010_18plus.csv.gz"]
    + [f"geo_headcounts_{year}.csv.gz" for year in range(2011, 2021)]
    + ["geo_headcounts_2020_18plus.csv.gz", "geo_headcounts_2021.csv.gz"]
)


@pytest.fixture
def requests_made(monkeypatch):
    """Every request of a path operation to the cache, as (remote name, member)."""
    made = []
    real = Cache._download_and_cache

    def counting(remote_file, cache_dir, file_name=None):
        made.append((remote_file, file_name))
        return real(remote_file, cache_dir, file_name)

    monkeypatch.setattr(Cache, "_download_and_cache", staticmethod(counting))
    return made


@pytest.mark.parametrize(
    "operation, downloads, requests",
    [
        (Cache.download_all_minority_estimation_data, MINORITY, 14),
        (Cache.download_all_gender_estimation_data, GENDER, 1),
        (Cache._download_race_estimation_with_lat_lon, POLYGONS + PROPORTIONS + SURNAME, 122),
        (Cache._download_race_estimation_with_zip9, PROPORTIONS + SURNAME, 16),
    ],
    ids=["minority", "gender", "race-lat-lon", "race-zip9"],
)
def test_prefetch_order(data_server, requests_made, capsys, operation, downloads, requests):
    assert operation() is None
    assert data_server.downloads() == downloads
    assert len(requests_made) == requests
    # On a full cache: nothing requested, nothing printed, no bar.
    before = len(data_server.requests)
    capsys.readouterr()
    assert operation() is None
    assert len(data_server.requests) == before
    assert capsys.readouterr() == ("", "")


def test_everything_then_offline(data_server, requests_made, isolated_cache, tmp_path, monkeypatch):
    # Race, gender, minority: 34 files in 237 requests.
    assert Cache.download_all_demographic_estimation_data() is None
    assert data_server.downloads() == RACE + GENDER + MINORITY
    assert len(requests_made) == 237

    # A copy of the filled folder serves a machine that reaches no server at all.
    copy = tmp_path / "copied"
    shutil.copytree(isolated_cache, copy)
    monkeypatch.setattr(_cache.CONFIG, "DEMOGRAPHIC_ESTIMATION_DATA_DIR", str(copy))
    monkeypatch.setattr(const, "DI_DATA_BASE_URL", "http://127.0.0.1:9")
    assert Cache.download_all_demographic_estimation_data() is None
    assert Cache._zip9_data_path("42") == os.path.join(str(copy), "zip9", "ZIP42.csv.gz")
    assert len(data_server.requests) == 68


def test_race_prefetch_requests(data_server, requests_made):
    # 222 requests; on an empty cache 19 downloads, the ZIP+4 archive first.
    assert Cache.download_all_race_estimation_data() is None
    assert data_server.downloads() == RACE
    zip9 = [("zip9.tar.gz", f"ZIP{n:02d}.csv.gz") for n in range(100)]
    codes = [f"{n:02d}" for n in range(1, 57) if f"{n:02d}" not in ("03", "07", "14", "43", "52")]
    polygons = [
        (f"block_group_data_{decade}.tar.gz", name)
        for decade in (2010, 2020)
        for name in [f"states_{decade}.parquet", f"zcta_{decade}.parquet"]
        + [f"block_group_{code}_{decade}.parquet" for code in codes]
    ]
    assert len(codes) == 51
    assert requests_made == zip9 + polygons + [(name, None) for name in PROPORTIONS + SURNAME]


def test_deleted_block_group_file_is_fetched_again(data_server, isolated_cache):
    Cache.download_all_race_estimation_data()
    os.remove(isolated_cache / "block_group_data_2010" / "block_group_36_2010.parquet")
    Cache.download_all_race_estimation_data()
    assert data_server.downloads() == RACE + ["block_group_data_2010.tar.gz"]
    assert os.path.isfile(isolated_cache / "block_group_data_2010" / "block_group_36_2010.parquet")


def test_prefetch_stops_at_first_failure_and_resumes(data_server, isolated_cache, make, reference_files):
    # The 2010 polygons lack the file of state 12.
    codes = [code for code in make.state_codes if code != "12"]
    data_server.files["block_group_data_2010.tar.gz"] = make.tar_gz(make.polygon_members(2010, codes))
    with pytest.raises(Exception) as raised:
        Cache.download_all_race_estimation_data()
    folder = os.path.join(str(isolated_cache), "block_group_data_2010")
    assert str(raised.value) == (
        "File " + os.path.join(folder, "block_group_12_2010.parquet")
        + " does not exist in the decompressed data"
    )
    # The member is looked for again in a fresh copy of the archive before giving up.
    assert data_server.downloads() == ["zip9.tar.gz"] + ["block_group_data_2010.tar.gz"] * 2
    assert len(os.listdir(isolated_cache / "zip9")) == 100
    assert "block_group_11_2010.parquet" in os.listdir(folder)

    # Fixed on the server: the next run finds what it has and fetches the rest.
    data_server.files["block_group_data_2010.tar.gz"] = reference_files["block_group_data_2010.tar.gz"]
    Cache.download_all_race_estimation_data()
    assert data_server.downloads() == ["zip9.tar.gz"] + ["block_group_data_2010.tar.gz"] * 2 + RACE[1:]
