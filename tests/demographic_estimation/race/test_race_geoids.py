import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov.demographic_estimation import RaceEstimation, _cache
from nalvo_vuzozodov.demographic_estimation._cache import Cache

CLASSES = [
    "Tract, Block Group and ZIP Code", "Tract & Block Group, No ZIP Code",
    "Tract & ZIP Code, No Block Group", "Tract Only, No Block Group or ZIP Code",
    "ZIP Code Only, No Tract or Block Group", "Invalid Geocoding",
]


def race(data, **arguments):
    return RaceEstimation(data, "id", "last", **arguments)


@pytest.mark.parametrize(
    "geoid, shape",
    [
        ("06001000100190001", 0),
        ("060010001001     ", 1),
        ("06001000100 90001", 2),
        ("06001000100      ", 3),
        ("            90001", 4),
        ("06001000100190001\n", 0),  # "$" also matches before a final line break
        ("06001000100190001\n\n", 5),
        ("", 5),
        ("0600100010019000", 5),
        ("0600100010019000A", 5),
        ("06" + " " * 10 + "90001", 5),
        (" " * 17, 5),
        ("06001000100190001 ", 5),
        ("٠6001000100190001", 5),  # a digit of another script is no [0-9]
        ("           190001", 5),
    ],
)
def test_geoid_classes(geoid, shape):
    data = pd.DataFrame({"id": [1], "last": ["A"], "g": [geoid]})
    estimator = race(data, geoid_column="g")
    estimator._geoid_sanity_check(data)
    section = estimator.report["GeoID Validation results"]
    assert list(section) == CLASSES
    assert [entry["Count"] for entry in section.values()] == [int(k == shape) for k in range(6)]


def test_sanity_check_counts_and_lines(capsys):
    geoids = ["06001000100190001"] * 1234 + ["060010001001     ", " " * 17]
    data = pd.DataFrame({"id": range(len(geoids)), "last": "A", "g": geoids})
    estimator = race(data, geoid_column="g", verbose=True)
    estimator._geoid_sanity_check(data)
    total = len(geoids)
    assert estimator.report["GeoID Validation results"] == {
        name: {"Count": count, "Percent": count / total}
        for name, count in zip(CLASSES, [1234, 1, 0, 0, 0, 1])
    }
    assert capsys.readouterr().out.splitlines() == [
        "GeoIDs sanity check. ",
        "\tTract, Block Group and ZIP Code          - 1,234",
        "\tTract & Block Group, No ZIP Code         - 1",
        "\tTract & ZIP Code, No Block Group         - 0",
        "\tTract Only, No Block Group or ZIP Code   - 0",
        "\tZIP Code Only, No Tract or Block Group   - 0",
        "\tInvalid Geocoding                        - 1",
    ]
    estimator.verbose = False
    estimator._geoid_sanity_check(data.iloc[:3])
    assert capsys.readouterr().out == ""
    assert estimator.report["GeoID Validation results"]["Invalid Geocoding"]["Percent"] == 0.0


def test_patterns_of_the_callers_own():
    data = pd.DataFrame({"id": [1, 2, 3], "last": "A", "g": ["06001000100190001", "X", "Y"]})
    estimator = race(data, geoid_column="g")
    estimator.geo_patterns = {"Letter": "^[A-X]$", **estimator.geo_patterns}
    estimator._geoid_sanity_check(data)
    counts = {name: entry["Count"] for name, entry in estimator.report["GeoID Validation results"].items()}
    assert counts == {"Letter": 1, **{name: int(name in (CLASSES[0], CLASSES[5])) for name in CLASSES}}


def test_geoids_that_are_not_text():
    data = pd.DataFrame({"id": [1, 2], "last": "A", "g": ["06001000100190001", 6001]})
    with pytest.raises(ValueError) as raised:
        race(data, geoid_column="g")._geoid_sanity_check(data)
    assert str(raised.value) == "`geoid_column`: g must hold GEOIDs as text; 1 values are not text."


@pytest.fixture
def asked(monkeypatch):
    """The polygon files asked for, as (decade, level, block)."""
    calls = []
    real = Cache._gis_data_path

    def recording(census_decade, level, block=None):
        calls.append((census_decade, level, block))
        return real(census_decade, level, block)

    monkeypatch.setattr(Cache, "_gis_data_path", staticmethod(recording))
    return calls


POINTS = pd.DataFrame(
    {
        "id": ["a", "b", "c", "d", "e", "f", "g"],
        "last": "A",
        "lon": [1.0, 7.0, 65.0, 100.0, np.nan, 22.0, 45.0],
        "lat": [1.0, 7.0, 5.0, 100.0, np.nan, 5.0, 5.0],
        "zip": ["11111", "02134", None, "0213", "02134", "22222", 2134],
    },
    # Repeated row labels: rows are told apart by position, never by label.
    index=[5, 5, 5, 1, 1, 0, 0],
)


def test_geoids_from_coordinates(polygons, asked):
    data = POINTS.copy()
    estimator = race(data, latitude_column="lat", longitude_column="lon", zip5_column="zip")
    result = estimator._assign_geoid_to_coords()
    pd.testing.assert_frame_equal(data, POINTS)
    assert result.index.name == "id" and list(result.columns) == ["VESTRA_GEOID"]
    geoids = result["VESTRA_GEOID"]
    # A ZIP value that is a number is not padded: the GEOID is missing.
    assert pd.isna(geoids["g"])
    assert geoids.drop("g").to_dict() == {
        "f": "01003000300335004",
        "a": "06001000100190001",  # the first of two overlapping block groups and ZCTAs
        "b": "06" + " " * 10 + "02134",  # in no block group: the ZIP fills the ZCTA
        "c": " " * 12 + "02134",  # in no state but in a ZCTA
        "d": " " * 12 + "0213 ",  # a four-character ZIP is padded
        "e": " " * 12 + "02134",
    }
    # State 01's points, then 06's, then the points without one of the 56 codes.
    assert result.index.tolist() == ["f", "a", "b", "c", "d", "e", "g"]
    assert asked == [(2020, "state", None), (2020, "zcta", None), (2020, "blkgrp", "01"),
                     (2020, "blkgrp", "06")]


def test_geoids_without_zip_and_by_decade(polygons, asked):
    data = POINTS.drop(columns="zip").iloc[[0, 2, 3]]
    estimator = race(data, latitude_column="lat", longitude_column="lon", census_year=2019)
    result = estimator._assign_geoid_to_coords()["VESTRA_GEOID"]
    assert result.tolist() == ["06001000100190010", " " * 12 + "02134", " " * 17]
    assert asked[0] == (2010, "state", None)


def test_a_zip_that_is_a_number_gives_a_missing_geoid(polygons):
    data = POINTS.iloc[[0, 3, 6]].assign(zip=[None, 2134, None])
    result = race(data, latitude_column="lat", longitude_column="lon", zip5_column="zip")._assign_geoid_to_coords()
    assert result.index.tolist() == ["a", "d", "g"]
    assert result["VESTRA_GEOID"].isna().tolist() == [False, True, False]


@pytest.mark.parametrize("latitude, longitude", [([5.0, 5.0], [65.0, 100.0]), ([np.nan, 5.0], [np.nan, 65.0])])
def test_no_point_in_a_state(polygons, latitude, longitude):
    # Latitude and longitude swapped, or points only outside the states.
    data = pd.DataFrame({"id": [1, 2], "last": "A", "lat": latitude, "lon": longitude})
    with pytest.raises(ValueError) as raised:
        race(data, latitude_column="lon", longitude_column="lat")._assign_geoid_to_coords()
    assert str(raised.value) == (
        "None of the coordinates lies within a state of the census 2020 polygons (state codes "
        "01 to 56), so no GEOID can be built: check that `latitude_column` holds latitudes and "
        "`longitude_column` longitudes, in degrees."
    )


def test_state_beyond_the_fifty_six_codes(polygons):
    data = POINTS.iloc[[0, 6]].drop(columns="zip")
    result = race(data, latitude_column="lat", longitude_column="lon")._assign_geoid_to_coords()
    # Its state code stays, with no block group and no ZCTA.
    assert result["VESTRA_GEOID"].tolist() == ["06001000100190001", "72" + " " * 15]


def test_geoid_classes_and_parts_on_random_texts():
    import re

    rng = np.random.default_rng(5)
    pieces = ["0", "7", " ", "a", "\n", "٣"]
    texts = ["".join(rng.choice(pieces, rng.integers(15, 19), p=[0.4, 0.3, 0.2, 0.03, 0.04, 0.03]))
             for _ in range(20000)]
    shapes = ["06001000100190001", "060010001001     ", "06001000100 90001", "06001000100      ",
              "            90001"]
    texts += [shape[:k] + ch + shape[k + 1:] for shape in shapes for k in range(17) for ch in "0 x"]
    data = pd.DataFrame({"id": range(len(texts)), "last": "A", "g": texts})
    estimator = race(data, geoid_column="g")
    estimator._geoid_sanity_check(data)
    patterns = list(estimator.geo_patterns.values())
    expected = [next((k for k, p in enumerate(patterns) if re.match(p, t)), 5) for t in texts]
    counts = [entry["Count"] for entry in estimator.report["GeoID Validation results"].values()]
    assert counts == [expected.count(k) for k in range(6)]
    # The parts: the slices of the texts that match one of the patterns, empty text otherwise.
    from nalvo_vuzozodov.demographic_estimation import _race_coordinates

    series = data["g"]
    found = _race_coordinates.geoid_shapes(series, estimator.geo_patterns, "g")
    assert found.tolist() == expected
    parts = _race_coordinates.geoid_columns(series, found, estimator.geo_patterns)
    for (start, end), column in zip([(0, 2), (2, 5), (5, 11), (11, 12), (12, 17)], parts):
        assert column.tolist() == [t[start:end] if k < 5 else "" for t, k in zip(texts, expected)]
