import copy
import itertools

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov import adverse_impact_ratio
from nalvo_vuzozodov.vuzozodov import _intersectional_adverse_impact_ratio as module
from nalvo_vuzozodov.vuzozodov._intersectional_adverse_impact_ratio import (
    _intersectional_adverse_impact_ratio as intersectional,
)

RACES = ["Black", "Hispanic", "White"]
GENDERS = ["Female", "Male"]
PAIRS = dict(
    protected_groups=["Black", "Hispanic", "Female"],
    reference_groups=["White", "White", "Male"],
    group_categories=["Race/Ethnicity", "Race/Ethnicity", "Gender"],
)


def people(n=600, seed=4):
    rng = np.random.default_rng(seed)
    race = rng.dirichlet([1, 1, 1], n)
    female = rng.integers(0, 2, n).astype(float)
    frame = pd.DataFrame(race, columns=RACES).assign(Female=female, Male=1 - female, Extra="kept out")
    frame.loc[rng.random(n) < 0.05, RACES] = np.nan
    outcome = pd.Series(rng.integers(0, 2, n).astype(bool))
    weight = pd.Series(rng.integers(0, 4, n), dtype="Int64")
    weight[rng.random(n) < 0.05] = pd.NA
    return frame, outcome, weight


def run(frame, outcome, **kwargs):
    return intersectional(frame, **PAIRS, outcome=outcome, air_threshold=0.8,
                          percent_difference_threshold=0.0, **kwargs)


NAMES = ["Black/Female", "Black/Male", "Hispanic/Female", "Hispanic/Male", "White/Female", "White/Male"]


def test_lists_of_the_run(monkeypatch):
    frame, outcome, _ = people()
    seen = {}

    def spy(**kwargs):
        seen.update(kwargs)
        return adverse_impact_ratio(**kwargs)

    monkeypatch.setattr(module, "adverse_impact_ratio", spy)
    result, widened = run(frame, outcome, shortfall_method=None, max_for_fishers=7)
    assert seen["protected_groups"] == ["Black", "Hispanic", "Female"] + NAMES[:-1]
    assert seen["reference_groups"] == ["White", "White", "Male"] + ["White/Male"] * 5
    assert seen["group_categories"] == ["Race/Ethnicity", "Race/Ethnicity", "Gender"] + ["Intersectional"] * 5
    assert seen["sample_weight"] is None and seen["max_for_fishers"] == 7
    assert list(widened.columns) == ["Black", "Hispanic", "White", "Female", "Male"] + NAMES
    table = result.summary_table
    assert list(table.index) == ["Black", "Hispanic", "White", "Female", "Male"] + NAMES
    assert list(table.loc[NAMES, "Reference Group"]) == ["White/Male"] * 5 + [""]
    assert table.loc["White/Male", "Practically Significant"] == ""
    assert "Shortfall" not in table.columns

    # Given the gender pair first, the gender category comes first in the names.
    swapped = {key: value[::-1] for key, value in PAIRS.items()}
    _, widened = intersectional(frame, **swapped, outcome=outcome, air_threshold=0.8,
                                percent_difference_threshold=0.0)
    assert list(widened.columns[5:]) == [
        f"{g}/{r}" for g, r in itertools.product(["Female", "Male"], ["Hispanic", "Black", "White"])
    ]


@pytest.mark.parametrize("weighted", [False, True])
def test_widened_data_and_result(weighted):
    frame, outcome, weight = people()
    before = copy.deepcopy((frame, outcome, weight))
    result, widened = run(frame, outcome, sample_weight=weight if weighted else None)
    groups = frame[RACES + GENDERS]
    products = {
        f"{r}/{g}": groups[[r, g]].prod(axis=1, skipna=False, min_count=1)
        for r, g in itertools.product(RACES, GENDERS)
    }
    want = pd.concat([groups, pd.DataFrame(products)], axis=1)
    if weighted:
        want = want.mul(weight.astype("float64"), axis=0)
        pd.testing.assert_frame_equal(widened, want)
    else:
        pd.testing.assert_frame_equal(widened, want, check_dtype=False)
        # The group columns are the caller's, as they are.
        pd.testing.assert_frame_equal(widened[RACES + GENDERS], groups)
    # The result is the AIR of the widened data; a weighted intersection's total is the
    # weighted count of its members.
    plain = adverse_impact_ratio(
        want, PAIRS["protected_groups"] + NAMES[:-1], PAIRS["reference_groups"] + ["White/Male"] * 5,
        PAIRS["group_categories"] + ["Intersectional"] * 5, outcome, 0.8, 0.0,
    )
    assert result == plain
    missing = frame["Black"].isna() | (weight.isna() if weighted else False)
    assert result.summary_table.loc["Black/Female", "Percent Missing"] == pytest.approx(missing.mean())
    for now, then in zip((frame, outcome, weight), before):
        assert now.equals(then)


def test_memberships_and_weights_multiply():
    frame = pd.DataFrame({"Black": [0.6, 0.0, np.nan], "White": [0.4, 1.0, np.nan],
                          "Female": [0.5, 1.0, 1.0], "Male": [0.5, 0.0, 0.0]})
    outcome = pd.Series([True, False, True])
    _, widened = run(frame.assign(Hispanic=[0.0, 0.0, np.nan]), outcome)
    assert widened.loc[0, "Black/Female"] == 0.3
    assert widened.loc[2, NAMES].isna().all()
    _, widened = run(frame.assign(Hispanic=[0.0, 0.0, np.nan]), outcome, sample_weight=pd.Series([2.0, 1.0, 1.0]))
    assert (widened.loc[0, ["Black", "Female", "Black/Female"]] == [1.2, 1.0, 0.6]).all()


@pytest.mark.parametrize(
    "races, genders, name",
    [
        # Two different intersections with one name.
        (["Asian", "Asian/PI"], ["PI/Female", "Female"], "Asian/PI/Female"),
        # An intersection named like a group column.
        (["Black", "White"], ["Black/Female", "Female"], "Black/Female"),
    ],
)
def test_colliding_intersection_names_are_refused(races, genders, name):
    frame = pd.DataFrame({g: [1.0, 0.0] for g in races[:1] + genders[:1]} | {g: [0.0, 1.0] for g in races[1:] + genders[1:]})
    with pytest.raises(ValueError) as error:
        intersectional(frame, [races[0], genders[0]], [races[1], genders[1]], ["Race", "Gender"],
                       pd.Series([True, False]), 0.8, 0.0)
    assert str(error.value) == (
        f'Intersection name "{name}" would name two different columns; rename the groups so that '
        'their names joined by "/" are distinct.'
    )


def test_a_single_category_fails_in_the_run():
    frame, outcome, _ = people()
    with pytest.raises(ValueError) as error:
        intersectional(frame, ["Black", "Hispanic"], ["White", "White"], ["Race", "Race"], outcome, 0.8, 0.0)
    assert str(error.value) == (
        "Reference groups specified more than once: ['White'].If this is intentional, create a "
        "duplicate column with a different name for any reused reference group."
    )


def test_checks():
    frame, outcome, weight = people(50)
    with pytest.raises(ValueError, match="^outcome contains non-boolean values.$"):
        run(frame, outcome.astype(int) * 2)
    with pytest.raises(ValueError, match="^label contains non-boolean values.$"):
        run(frame, outcome, label=outcome.astype(int) * 2)
    with pytest.raises(ValueError, match="^sample_weight contains negative values.$"):
        run(frame, outcome, sample_weight=weight.fillna(0) - 9)
    # A group named both as protected and as reference: refused as the AIR refuses it.
    both = dict(protected_groups=["Black", "White"], reference_groups=["White", "Male"],
                group_categories=["Race/Ethnicity", "Gender"])
    with pytest.raises(ValueError) as plain:
        adverse_impact_ratio(frame.fillna(0.0), **both, outcome=outcome, air_threshold=0.8,
                             percent_difference_threshold=0.0)
    with pytest.raises(ValueError) as error:
        intersectional(frame.fillna(0.0), **both, outcome=outcome, air_threshold=0.8,
                       percent_difference_threshold=0.0)
    assert str(error.value) == str(plain.value)
