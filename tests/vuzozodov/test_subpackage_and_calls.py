"""The metric subpackage's public names, and what every metric owes its caller: the
caller's objects untouched, and the same results from several threads at once."""
import copy
import importlib
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest

import nalvo_vuzozodov
from nalvo_vuzozodov import vuzozodov

PUBLISHED_ORDER = [
    "adverse_impact_ratio_by_quantile", "adverse_impact_ratio", "categorical_adverse_impact_ratio",
    "custom_vuzozodov_metric", "false_discovery_rate", "false_negative_rate", "false_positive_rate",
    "odds_ratio", "precision", "relative_rate", "residual_standardized_mean_difference",
    "scoring_impact_ratio", "segmented_adverse_impact_ratio", "selection_impact_ratio",
    "standardized_mean_difference", "true_negative_rate", "true_positive_rate",
]


def test_subpackage_names(not_built):
    names = vuzozodov.__all__
    assert names == [name for name in PUBLISHED_ORDER if name not in not_built]
    star = {}
    exec("from nalvo_vuzozodov.vuzozodov import *", star)
    assert sorted(set(star) - {"__builtins__"}) == sorted(names)
    for name in names:
        module = importlib.import_module(f"nalvo_vuzozodov.vuzozodov._{name}")
        assert getattr(vuzozodov, name) is getattr(module, name) is getattr(nalvo_vuzozodov, name)
        assert name in nalvo_vuzozodov.__all__


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(30)
    n = 5000
    white = rng.random(n)
    male = rng.integers(0, 2, n).astype(float)
    group_data = pd.DataFrame({"W": white, "B": 1 - white, "M": male, "F": 1 - male})
    group_data.loc[rng.random(n) < 0.05, ["M", "F"]] = np.nan
    outcome = pd.Series(rng.random(n) < 0.5, dtype="boolean")
    score = pd.Series(rng.normal(size=n))
    label = pd.Series(rng.integers(0, 2, n), dtype="Int64")
    weight = pd.Series(rng.integers(1, 4, n), dtype="Int32")
    return group_data, outcome, score, label, weight


def calls(data):
    group_data, outcome, score, label, weight = data
    groups = (group_data, ["B", "F"], ["W", "M"], ["Race", "Gender"])
    return [
        lambda: nalvo_vuzozodov.adverse_impact_ratio(
            *groups, outcome, 0.8, 0.0, label=label, sample_weight=weight),
        lambda: nalvo_vuzozodov.odds_ratio(*groups, outcome, 1.0, 0.0, label=label, sample_weight=weight),
        lambda: nalvo_vuzozodov.relative_rate(*groups, outcome, 1.2, 0.0, sample_weight=weight),
        lambda: nalvo_vuzozodov.standardized_mean_difference(
            *groups, score, 0.0, label=score, sample_weight=weight),
        lambda: nalvo_vuzozodov.residual_standardized_mean_difference(
            *groups, score, label, 0.0, sample_weight=weight, residual_smd_denominator="pooled"),
        lambda: nalvo_vuzozodov.custom_vuzozodov_metric(
            *groups, score, weighted_mean, label=label, sample_weight=weight),
    ]


def weighted_mean(outcome, sample_weight):
    return float((outcome * sample_weight).sum() / sample_weight.sum())


def test_callers_objects_are_not_modified(data):
    before = copy.deepcopy(data)
    for call in calls(data):
        call()
    for original, now in zip(before, data):
        if isinstance(now, pd.DataFrame):
            pd.testing.assert_frame_equal(now, original)
        else:
            pd.testing.assert_series_equal(now, original)


def test_threads_give_the_results_of_one_at_a_time(data):
    functions = calls(data)
    want = [function() for function in functions]
    with ThreadPoolExecutor(max_workers=8) as pool:
        futures = [pool.submit(functions[i % len(functions)]) for i in range(40)]
        got = [future.result() for future in futures]
    for i, result in enumerate(got):
        assert result == want[i % len(functions)]
