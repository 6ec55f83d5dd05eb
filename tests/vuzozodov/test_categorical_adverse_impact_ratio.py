import numpy as np
import pandas as pd
import pytest

import nalvo_vuzozodov
from nalvo_vuzozodov import vuzozodov

categorical = nalvo_vuzozodov.categorical_adverse_impact_ratio

ORDER = ["bad", "good", "great", "best"]
SUMMARY = [
    "Reference Group", "Group Category", "Ordinal", "Observations", "Percent Missing", "Total",
    "Favorable", "Percent Favorable", "Percent Difference Favorable", "AIR", "P-Values",
    "Practically Significant",
]
TESTS = [
    "Reference Group", "Group Category", "Ordinal", "Observations", "Percent Missing", "Total",
    "P-Values", "Chi-Squared",
]


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(17)
    n = 2000
    race = rng.choice(["B", "H", "W"], n)
    index = pd.Index(rng.permutation(n) * 2 + 5)  # not a range, not sorted
    group_data = pd.DataFrame(
        {"B": (race == "B") * 1.0, "H": (race == "H") * 1.0, "W": (race == "W") * 1.0,
         "F": rng.random(n), "notes": "x"},
        index=index,
    )
    group_data["M"] = 1.0 - group_data["F"]
    group_data.loc[rng.random(n) < 0.05, ["F", "M"]] = np.nan
    shift = np.where(race == "W", 0.1, 0.0)
    outcome = pd.Series(
        np.array(ORDER)[np.digitize(rng.random(n) + shift, [0.3, 0.6, 0.85])], index=index
    )
    label = pd.Series(rng.choice(ORDER, n), index=index)
    weight = pd.Series(rng.integers(0, 4, n), index=index, dtype="Int64")
    weight[rng.random(n) < 0.02] = pd.NA
    groups = (group_data, ["B", "H", "F"], ["W", "W", "M"], ["Race", "Race", "Gender"])
    return groups, outcome, label, weight


def test_blocks_from_best_to_bad_equal_the_air_of_their_cut_off(data):
    groups, outcome, label, weight = data
    result = categorical(*groups, outcome, 0.8, 0.05, ORDER, label=label, sample_weight=weight)
    table = result.summary_table
    assert table.index.names == ["Group", "Category"]
    assert list(table.columns) == SUMMARY[:6] + ["Total Label", "Average Label"] + SUMMARY[6:]
    assert list(dict.fromkeys(table.index.get_level_values("Category"))) == ["best", "great", "good", "bad"]
    tests = result.statistical_significance.summary_table
    assert list(tests.columns) == TESTS and tests.index.equals(table.index)
    assert tests[["Observations", "Percent Missing", "Total"]].isna().all().all()
    rank = {category: position for position, category in enumerate(ORDER)}
    for ordinal, category in enumerate(reversed(ORDER)):
        # Favourable: this category or a more favourable one.
        def indicator(series):
            return (series.map(rank) >= rank[category]).astype(int)

        want = nalvo_vuzozodov.adverse_impact_ratio(
            *groups, indicator(outcome), 0.8, 0.05, label=indicator(label), sample_weight=weight,
            shortfall_method=None,
        )
        block = table.xs(category, level="Category")
        assert block.index.tolist() == want.summary_table.index.tolist()
        assert (block["Ordinal"] == ordinal).all()
        pd.testing.assert_frame_equal(
            block[want.summary_table.columns], want.summary_table, check_dtype=False, rtol=1e-12
        )
        test_block = tests.xs(category, level="Category")
        want_tests = want.statistical_significance.summary_table
        pd.testing.assert_frame_equal(
            test_block[want_tests.columns], want_tests, check_dtype=False, rtol=1e-12
        )
    assert result.vuzozodov_type == "categorical_adverse_impact_ratio"
    assert result.statistical_significance.stat_sig_test == "fishers_or_chi_squared"
    assert result.shortfall_method == "to_reference_mean" and "Shortfall" not in table


def test_least_favourable_block_counts_everyone(data):
    groups, outcome, _, _ = data
    result = categorical(*groups, outcome, 0.8, 0.05, ORDER)
    block = result.summary_table.xs("bad", level="Category")
    assert list(result.summary_table.columns) == SUMMARY
    assert (block["Percent Favorable"] == 1.0).all()
    protected = block.loc[["B", "H", "F"]]
    assert (protected["AIR"] == 1.0).all() and (protected["Percent Difference Favorable"] == 0.0).all()
    assert (protected["P-Values"] == 1.0).all()
    assert protected["Practically Significant"].tolist() == ["No", "No", "No"]
    chi = result.statistical_significance.summary_table.xs("bad", level="Category")["Chi-Squared"]
    assert chi.isna().all()


def small():
    group_data = pd.DataFrame({"P": [1.0, 1.0, 0.0, 0.0, 1.0, 0.0], "R": [0.0, 0.0, 1.0, 1.0, 0.0, 1.0]})
    return group_data, pd.Series(["low", "mid", "mid", "low", "mid", "mid"])


def test_categories_no_outcome_takes():
    group_data, outcome = small()
    order = ["low", "unused", "mid", "top"]
    table = categorical(group_data, ["P"], ["R"], ["Race"], outcome, 0.8, 0.0, order).summary_table
    favorable = table["Favorable"].unstack("Category")[["top", "mid", "unused", "low"]]
    assert favorable.loc["P"].tolist() == [0.0, 2.0, 2.0, 3.0]
    assert favorable.loc["R"].tolist() == [0.0, 2.0, 2.0, 3.0]
    top = table.xs("top", level="Category")
    assert np.isnan(top.loc["P", "AIR"]) and top.loc["P", "Practically Significant"] == ""


@pytest.mark.parametrize(
    "order, levels",
    [([1, 2, 3], ["3", "2", "1"]), (["only"], ["only"]), ([0.5, "x"], ["x", "0.5"])],
)
def test_category_level_holds_the_category_as_text(order, levels):
    group_data = pd.DataFrame({"P": [1.0, 0.0, 1.0, 0.0], "R": [0.0, 1.0, 0.0, 1.0]})
    outcome = pd.Series([order[0], order[-1], order[-1], order[0]])
    table = categorical(group_data, ["P"], ["R"], ["Race"], outcome, 0.8, 0.0, order).summary_table
    assert table.index.get_level_values("Category").tolist() == [c for c in levels for _ in range(2)]
    assert table["Ordinal"].tolist() == [k for k in range(len(order)) for _ in range(2)]


@pytest.mark.parametrize(
    "change, message",
    [
        (dict(outcome=pd.Series(["low", None, "mid", "low", "mid", "mid"])), "outcome contains missing values."),
        (dict(outcome=pd.Series(["low"] * 5)), "group_data length 6 does not match outcome length 5."),
        (dict(outcome=pd.Series(["low"] * 6, index=range(1, 7))), "outcome.index does not match group_data.index"),
        (dict(outcome=pd.Series(["low", "odd"] * 3)), "All values in category_order must be present in outcome."),
        (dict(air_threshold=-1), "air_threshold -1.0 is negative."),
        (dict(percent_difference_threshold=-0.5), "percent_difference_threshold -0.5 is negative."),
        (dict(category_order=["low", "mid", "low"]), "category_order must be unique."),
        (dict(category_order=["low", "mid", "low"], air_threshold=-1), "air_threshold -1.0 is negative."),
        (dict(label=pd.Series(["low", "odd"] * 3)), "All values in category_order must be present in label."),
        (dict(sample_weight=pd.Series([-1.0] * 6)), "sample_weight contains negative values."),
        (dict(protected=["P", "R"], reference=["R", "R"]),
         "Duplicated demographic columns found in `group_data` argument: ['R']"),
    ],
)
def test_argument_errors(change, message):
    group_data, outcome = small()
    change = dict(change)
    protected = change.pop("protected", ["P"])
    reference = change.pop("reference", ["R"])
    arguments = dict(
        outcome=outcome, air_threshold=0.8, percent_difference_threshold=0.0,
        category_order=["low", "mid"],
    )
    arguments.update(change)
    with pytest.raises(ValueError) as error:
        categorical(group_data, protected, reference, ["Race"] * len(protected), **arguments)
    assert str(error.value) == message


def test_exported_by_the_subpackage_and_the_package():
    assert vuzozodov.categorical_adverse_impact_ratio is categorical
    assert "categorical_adverse_impact_ratio" in nalvo_vuzozodov.__all__


def test_infinite_weights_as_in_the_air_of_each_cut_off():
    # infinity * 0 is missing: a row of infinite weight adds nothing to the favourable
    # sums of the blocks where it is unfavourable, not even a present 0.
    group_data = pd.DataFrame({"P": [1.0, 1.0, 0.0, 0.0], "R": [0.0, 0.0, 1.0, 1.0]})
    outcome = pd.Series(["top", "low", "low", "low"])
    weight = pd.Series([np.inf] * 4)
    order = ["low", "mid", "top"]
    table = categorical(group_data, ["P"], ["R"], ["Race"], outcome, 0.8, 0.0, order, sample_weight=weight)
    for category, cut in [("top", 2), ("mid", 1), ("low", 0)]:
        indicator = outcome.map({c: k for k, c in enumerate(order)}).ge(cut).astype(int)
        want = nalvo_vuzozodov.adverse_impact_ratio(
            group_data, ["P"], ["R"], ["Race"], indicator, 0.8, 0.0, sample_weight=weight,
            shortfall_method=None,
        ).summary_table
        got = table.summary_table.xs(category, level="Category")[want.columns]
        pd.testing.assert_frame_equal(got, want, check_dtype=False)
    # R's rows are both unfavourable above "low": no term of its favourable sum is present.
    assert table.summary_table["Favorable"].xs("R").isna().tolist() == [True, True, False]
