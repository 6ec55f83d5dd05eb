"""The two impact-ratio front ends: their checks, what they pass to the report builder,
and the kind they stamp on its record."""
import copy

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import scoring_impact_ratio, selection_impact_ratio
from nalvo_vuzozodov.vuzozodov import _scoring_impact_ratio, _selection_impact_ratio

RACES = ["Black", "White"]
GENDERS = ["Female", "Male"]


def people(n=200, seed=6):
    rng = np.random.default_rng(seed)
    black = rng.integers(0, 2, n).astype(float)
    female = rng.integers(0, 2, n).astype(float)
    frame = pd.DataFrame({"Black": black, "White": 1 - black, "Female": female, "Male": 1 - female})
    return frame, pd.Series(rng.normal(size=n)), pd.Series(rng.integers(0, 2, n))


@pytest.fixture
def passed(monkeypatch):
    """What each front end hands to the report builder (which still runs)."""
    calls = []
    real = _scoring_impact_ratio._postprocess_noa_document_specification

    def spy(**kwargs):
        calls.append(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(_scoring_impact_ratio, "_postprocess_noa_document_specification", spy)
    monkeypatch.setattr(_selection_impact_ratio, "_postprocess_noa_document_specification", spy)
    return calls


@pytest.mark.parametrize(
    "scores, favourable",
    [
        ([1, 2, 3, 4], [False, False, True, True]),  # median 2.5
        ([1, 2, 3, 4, 2.0, 3.0], [False, False, True, True, False, True]),
        ([1, 2, 3], [False, True, True]),  # median 2, itself favourable
        ([5, 5, 5, 5], [True] * 4),
        ([0, 0, 0, 1], [True] * 4),  # a 0/1 outcome with more zeros: median 0
    ],
)
def test_scoring_splits_at_the_median(passed, scores, favourable):
    n = len(scores)
    index = pd.Index(list("fedcba")[:n])
    black = np.arange(n) % 2 == 0
    female = np.arange(n) % 4 < 2
    frame = pd.DataFrame({"Black": black, "White": ~black, "Female": female, "Male": ~female},
                         index=index).astype(float)
    outcome = pd.Series(scores, index=index)
    try:
        scoring_impact_ratio(frame, RACES, GENDERS, outcome, 0.8, 0.1, drop_small_groups=False)
    except ValueError:
        pass  # a report of a handful of applicants may have nothing to compare
    pd.testing.assert_series_equal(passed[0]["outcome"], pd.Series(favourable, index=index), check_names=False)


@pytest.mark.parametrize(
    "dtype, scoring_dtype",
    [("Int64", np.float64), ("Float64", np.float64), ("Int32", np.float32), ("boolean", np.float32),
     ("int64", np.int64), ("float32", np.float32)],
)
def test_weights_passed_on(passed, dtype, scoring_dtype):
    frame, score, selected = people()
    weight = pd.Series(np.arange(len(frame)) % 3 > 0).astype(dtype)
    before = copy.deepcopy(weight)
    scoring_impact_ratio(frame, RACES, GENDERS, score, 0.8, 0.1, sample_weight=weight)
    selection_impact_ratio(frame, RACES, GENDERS, selected, 0.8, 0.1, sample_weight=weight)
    assert passed[0]["sample_weight"].dtype == scoring_dtype
    assert passed[1]["sample_weight"] is weight
    pd.testing.assert_series_equal(weight, before)


def test_options_passed_on_and_kinds(passed):
    frame, score, selected = people()
    for function, outcome, labels, kind in [
        (scoring_impact_ratio, score,
         ("Scoring Rate", "Number with Score Above Median", "Scoring Rate Difference"), "scoring_impact_ratio"),
        (selection_impact_ratio, selected,
         ("Selection Rate", "Number Selected", "Selection Rate Difference"), "selection_impact_ratio"),
    ]:
        result = function(frame, RACES, GENDERS, outcome, 0.8, 0.1, max_for_fishers=7,
                          shortfall_method=None, drop_small_groups=None)
        call = passed[-1]
        assert (call["rate_label"], call["favorable_label"], call["rate_difference_label"]) == labels
        assert (call["max_for_fishers"], call["shortfall_method"], call["drop_small_groups"]) == (7, None, None)
        assert result.vuzozodov_type == kind and result.drop_small_groups is None
        gender, race, intersectional = result.report
        assert list(gender.columns) == ["Number of Applicants", labels[1], labels[0], "Impact Ratio"]
        assert list(race.index) == ["White", "Black"] or list(race.index) == ["Black", "White"]
        assert (intersectional.index.str.count("/") == 1).all()
    assert passed[1]["outcome"] is selected


def test_selection_equals_scoring_on_the_median_split():
    frame, score, _ = people()
    scoring = scoring_impact_ratio(frame, RACES, GENDERS, score, 0.8, 0.1)
    selection = selection_impact_ratio(frame, RACES, GENDERS, score >= score.median(), 0.8, 0.1)
    renamed = selection.summary_table.rename(columns={
        "Number Selected": "Number with Score Above Median", "Selection Rate": "Scoring Rate",
        "Selection Rate Difference": "Scoring Rate Difference"})
    pd.testing.assert_frame_equal(scoring.summary_table, renamed)


@pytest.mark.parametrize(
    "change, message",
    [
        (dict(outcome=pd.Series([np.nan, 2.0] + [1.0] * 198)), "outcome contains missing values."),
        (dict(outcome=pd.Series([None, "1"] + [1] * 198, dtype=object)), "outcome contains missing values."),
        (dict(outcome=pd.Series([2] + [1] * 199)), "outcome contains non-boolean values."),
        (dict(outcome=pd.Series([0.5] + [1.0] * 199)), "outcome contains non-boolean values."),
        (dict(outcome=pd.Series(["1"] * 200, dtype=object)), "outcome contains non-boolean values."),
        (dict(outcome=pd.Series([2] + [1] * 199), rows={0: [1.1, 0.0, 1.0, 0.0]}),
         "outcome contains non-boolean values."),
        (dict(rows={0: [0.7, 0.4, 1.0, 0.0]}), "All group categories must sum up to 1."),
        (dict(rows={5: [0.0, 1.0, 0.6, 0.5]}), "All group categories must sum up to 1."),
        (dict(race=["Black", "Black"], rows={0: [0.6, 0.4, 1.0, 0.0]}), "All group categories must sum up to 1."),
    ],
)
def test_front_end_checks(change, message):
    frame, _, selected = people()
    for row, values in change.get("rows", {}).items():
        frame.iloc[row] = values
    outcome = change.get("outcome", selected)
    races = change.get("race", RACES)
    functions = [selection_impact_ratio]
    if message != "outcome contains non-boolean values.":
        functions.append(scoring_impact_ratio)
    for function in functions:
        with pytest.raises(ValueError) as error:
            function(frame, races, GENDERS, outcome, 0.8, 0.1)
        assert str(error.value) == message


def test_category_sums_within_rounding_are_accepted():
    # Estimated probabilities that add up to just above 1 by rounding (0.33 + 0.56 + 0.11,
    # or 1 plus 1e-15) are memberships summing to 1; a row below 1, or all missing, passes.
    frame, _, selected = people()
    frame["Asian"] = 0.0
    frame.iloc[0] = [0.33, 0.11, 1.0, 0.0, 0.56]
    frame.iloc[1] = [0.5, 0.5 + 1e-15, 0.3, 0.7 + 1e-15, 0.0]
    frame.iloc[2] = [0.2, 0.2, 0.5, 0.1, 0.0]
    frame.iloc[3, :2] = np.nan
    frame.iloc[3, 4] = np.nan
    assert 0.33 + 0.56 + 0.11 > 1 and 0.5 + (0.5 + 1e-15) > 1
    result = selection_impact_ratio(frame, ["Black", "Asian", "White"], GENDERS, selected, 0.8, 0.1,
                                    drop_small_groups=False)
    assert result.unknown_table.loc["Race/Ethnicity", "Total Unknown"] == pytest.approx(1.6, abs=1e-9)


def test_unknown_group_column():
    frame, _, selected = people()
    with pytest.raises(KeyError):
        selection_impact_ratio(frame, RACES, ["Female", "Nonbinary"], selected, 0.8, 0.1)


@pytest.mark.parametrize(
    "name", ["adverse_impact_ratio_by_quantile", "scoring_impact_ratio", "selection_impact_ratio"]
)
def test_one_function_object_everywhere(name):
    import importlib

    import nalvo_vuzozodov
    from nalvo_vuzozodov import vuzozodov

    module = importlib.import_module(f"nalvo_vuzozodov.vuzozodov._{name}")
    assert getattr(module, name) is getattr(vuzozodov, name) is getattr(nalvo_vuzozodov, name)
    assert name in vuzozodov.__all__ and name in nalvo_vuzozodov.__all__
    # The internal intersectional AIR is no public name (its module is an attribute once loaded).
    star = {}
    exec("from nalvo_vuzozodov.vuzozodov import *", star)
    assert "_intersectional_adverse_impact_ratio" not in star
    assert not callable(getattr(vuzozodov, "_intersectional_adverse_impact_ratio", None))
