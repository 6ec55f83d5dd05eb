"""The estimation part of the demonstration runs from the tables it writes, without any
download, and leaves the cache settings as it found them."""
import importlib.util
from pathlib import Path

import httpx
import pytest

from nalvo_vuzozodov import const
from nalvo_vuzozodov.demographic_estimation import _cache
from nalvo_vuzozodov.demographic_estimation._cache import Cache

DEMO = Path(__file__).resolve().parents[2] / "examples" / "estimation_demo.py"
RACES = ["White", "Black", "Asian/PI", "AI/AN", "Multi-Race", "Hispanic"]


@pytest.fixture
def demo():
    found = importlib.util.spec_from_file_location("estimation_demo", DEMO)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_estimates_without_downloading(demo, monkeypatch, capsys):
    def refuse(url, cache_dir):
        raise AssertionError("the demonstration asked for a download: " + url)

    monkeypatch.setattr(Cache, "_download_file", staticmethod(refuse))
    folder, url = _cache.CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR, const.DI_DATA_BASE_URL
    estimate, estimated, actual = demo.estimation_demo()
    assert (_cache.CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR, const.DI_DATA_BASE_URL) == (folder, url)

    output = estimate.output
    assert len(output) == 20_000 and output["applicant"].is_unique
    # Every step of the estimate was used: block group, tract and ZCTA, defaults, the
    # second first-name strategy, people without a ZIP+4 code or a known first name.
    assert set(output["Summary Level"].dropna()) == {"BLKGRP", "TRACT", "ZCTA"}
    assert (output["Cleaned Name"] == "<DEFAULT>").any()
    assert 0 < output["White"].isna().sum() < 1_000 and 0 < output["Female Pct"].isna().sum() < 1_000
    assert output[RACES].dropna().sum(axis=1).between(1 - 1e-12, 1 + 1e-12).all()
    report = estimate.report.data
    assert report.loc[("Gender Estimate: Forename Match Results", "First Word (Space Delimited) Match"), "Count"] > 0
    assert list(estimated.summary_table.index) == list(actual.summary_table.index)
    assert "Adverse impact ratio of approvals on the estimated probabilities" in capsys.readouterr().out


def test_a_table_missing_from_the_folder_is_not_fetched(demo, tmp_path, monkeypatch):
    # Inside the block a missing table fails on the closed local port, whatever the address was.
    monkeypatch.setattr(const, "DI_DATA_BASE_URL", "http://example.invalid")
    with demo.reference_data(tmp_path):
        assert const.DI_DATA_BASE_URL.startswith("http://127.0.0.1:")
        with pytest.raises(httpx.ConnectError):
            Cache._surname_data_path()
    assert const.DI_DATA_BASE_URL == "http://example.invalid"
    assert list(tmp_path.iterdir()) == []
