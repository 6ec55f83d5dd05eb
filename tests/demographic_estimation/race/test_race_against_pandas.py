"""The whole estimate against the plain pandas version of the same steps that the
benchmark times (merges and whole-column arithmetic), on random people."""
import importlib.util
from pathlib import Path

import pandas as pd
import pytest

from nalvo_vuzozodov.demographic_estimation import RaceEstimation


@pytest.fixture(scope="module")
def bench():
    path = Path(__file__).resolve().parents[3] / "benchmarks" / "race_estimation.py"
    found = importlib.util.spec_from_file_location("race_benchmark", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.mark.parametrize("path", ["GEOID", "ZIP+4"])
def test_estimate_equals_the_pandas_steps(bench, isolated_cache, path):
    folder = str(isolated_cache)
    isolated_cache.mkdir()
    reference = bench.Reference(folder, surnames=3000, tracts=200, zctas=150)
    people = reference.people(20_000, seed=3)
    # Row labels that repeat, and people in no particular id order.
    people.index = people.index % 97
    arguments = {"geoid_column": "geoid"} if path == "GEOID" else {"zip9_column": "zip9"}
    estimate, _report = RaceEstimation(people, "id", "last", **arguments).estimate()
    expected = (bench.pandas_by_geoid if path == "GEOID" else bench.pandas_by_zip9)(people, folder)
    assert estimate["Summary Level"].nunique(dropna=False) == 4
    assert estimate["Cleaned Name"].eq("<DEFAULT>").any()
    bench.check_same(estimate, expected)
    assert estimate["Geo Basis"].eq("GEO_ID" if path == "GEOID" else "ZIP_9").all()
    assert pd.Index(estimate["id"]).is_monotonic_increasing
