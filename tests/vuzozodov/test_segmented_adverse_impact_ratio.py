import copy
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest
from scipy.stats import rankdata
from statsmodels.stats.contingency_tables import StratifiedTable

import nalvo_vuzozodov
from nalvo_vuzozodov import vuzozodov
from nalvo_vuzozodov.vuzozodov._segment_tests import StratifiedTests, average_ranks, segment_decisions

segmented = nalvo_vuzozodov.segmented_adverse_impact_ratio

COLUMNS = [
    "Reference Group", "Group Category", "Observations", "Percent Missing", "Total", "Favorable",
    "Percent Favorable", "Percent Difference Favorable", "AIR", "P-Values", "BH Critical Value",
    "Practically Significant",
]


def people(cells, unknown=()):
    """One row per person: (segment, group, members, favourable) cells of 0/1 members of
    one category; ``unknown`` (segment, people) adds people of unknown group."""
    rows = [
        (segment, group, int(i < favourable))
        for segment, group, members, favourable in cells
        for i in range(members)
    ]
    rows += [(segment, None, 0) for segment, count in unknown for _ in range(count)]
    frame = pd.DataFrame(rows, columns=["segment", "group", "outcome"])
    groups = sorted({group for _, group, _, _ in cells})
    group_data = pd.DataFrame({g: (frame["group"] == g).astype(float) for g in groups})
    group_data[frame["group"].isna().to_numpy()] = np.nan
    return group_data, frame["outcome"], frame["segment"]


def run(group_data, outcome, segment, protected=("P",), reference=("R",), **options):
    arguments = dict(air_threshold=0.8, percent_difference_threshold=0.0, fdr_threshold=0.05)
    arguments.update(options)
    return segmented(
        group_data, list(protected), list(reference), ["Race"] * len(protected), outcome,
        segment=segment, **arguments,
    )


def strata_p_values(strata, shift_zeros=True):
    table = StratifiedTable(np.dstack([np.array(s, dtype=float) for s in strata]), shift_zeros=shift_zeros)
    return table.test_null_odds(correction=True).pvalue, table.test_equal_odds(adjust=True).pvalue


def test_worked_example_adjusted_air_and_cross_segment_tests():
    group_data, outcome, segment = people(
        [("s1", "P", 100, 50), ("s2", "P", 100, 20), ("s1", "R", 300, 180), ("s2", "R", 100, 30)]
    )
    result = run(group_data, outcome, segment)
    table = result.summary_table
    assert list(table.columns) == COLUMNS
    assert table.loc[("P", "s1"), "AIR"] == pytest.approx(5 / 6)
    assert table.loc[("P", "s2"), "AIR"] == pytest.approx(2 / 3)
    cmh, breslow_day = strata_p_values([[[50, 50], [180, 120]], [[20, 80], [30, 70]]])
    cmh_row, bd_row = table.loc[("P", "CMH Test")], table.loc[("P", "Breslow-Day Test")]
    assert cmh_row["AIR"] == pytest.approx(7 / 9)
    assert (cmh_row["P-Values"], bd_row["P-Values"]) == pytest.approx((cmh, breslow_day))
    for row in (cmh_row, bd_row):
        assert (row["Reference Group"], row["Group Category"], row["Observations"]) == ("R", "Race", 600)
        assert (row["Percent Missing"], row["Total"]) == (0.0, 200.0)
        assert np.isnan(row[["Favorable", "Percent Favorable", "BH Critical Value"]].astype(float)).all()
    assert np.isnan(bd_row["AIR"]) and bd_row["Practically Significant"] == ""
    # Breslow-Day does not reject, so the CMH decision holds for every segment row.
    assert breslow_day >= 0.05 and cmh < 0.05
    assert table.xs("P")["Practically Significant"].tolist() == ["Yes", "Yes", "Yes", ""]
    assert table.xs("R")["Practically Significant"].tolist() == ["", ""]
    assert result.vuzozodov_type == "segmented_adverse_impact_ratio"
    assert result.statistical_significance is None
    assert (result.fdr_threshold, result.shift_zeros, result.max_for_fishers) == (0.05, True, 100)


def test_row_order():
    group_data, outcome, segment = people(
        [(s, g, 20, 10) for s in ("s1", "s2") for g in ("A", "B", "W")]
    )
    table = run(group_data, outcome, segment, protected=("A", "B"), reference=("W", "W")).summary_table
    assert table.index.names == ["Group", "Segment"]
    assert table.index.tolist() == [
        ("A", "s1"), ("A", "s2"), ("B", "s1"), ("B", "s2"), ("W", "s1"), ("W", "s2"),
        ("A", "CMH Test"), ("A", "Breslow-Day Test"), ("B", "CMH Test"), ("B", "Breslow-Day Test"),
    ]


def test_protected_less_reference_less_and_unknown_segments():
    group_data, outcome, segment = people(
        [
            ("s1", "P", 100, 50), ("s2", "P", 100, 20), ("s3", "P", 50, 10),
            ("s1", "R", 300, 180), ("s2", "R", 100, 30), ("s4", "R", 100, 50),
        ],
        unknown=[("s5", 40)],
    )
    table = run(group_data, outcome, segment).summary_table
    # s3 has no reference member and s4 no protected one: their AIRs are missing; s5's
    # people are all of unknown group.
    protected = table.xs("P")
    assert np.isnan(protected.loc[["s3", "s4", "s5"], "AIR"].astype(float)).all()
    assert protected.loc[["s3", "s4", "s5"], "Practically Significant"].tolist() == ["", "", ""]
    assert protected.loc["s5", ["Observations", "Percent Missing"]].tolist() == [0, 1.0]
    assert np.isnan(protected.loc["s5", "Total"])
    # Shares 100/250, 100/250, 50/250 and 0; s3's missing reference rate drops out.
    reference_favorable = 0.4 * 0.6 * 400 + 0.4 * 0.3 * 400
    adjusted = (80 / 250) / (reference_favorable / (0.4 * 400 + 0.4 * 400))
    assert table.loc[("P", "CMH Test"), "AIR"] == pytest.approx(adjusted)
    # s5's table is all missing and left out; zero cells are raised by 0.5.
    cmh, breslow_day = strata_p_values(
        [[[50, 50], [180, 120]], [[20, 80], [30, 70]], [[10, 40], [0, 0]], [[0, 0], [50, 50]]]
    )
    assert table.loc[("P", "CMH Test"), "P-Values"] == pytest.approx(cmh)
    assert table.loc[("P", "Breslow-Day Test"), "P-Values"] == pytest.approx(breslow_day)
    assert table.loc[("P", "CMH Test"), "Observations"] == 790 - 40


def test_single_segment_follows_the_cmh_rule():
    group_data, outcome, segment = people([("only", "P", 100, 30), ("only", "R", 100, 60)])
    table = run(group_data, outcome, segment).summary_table
    assert table.loc[("P", "CMH Test"), "AIR"] == pytest.approx(table.loc[("P", "only"), "AIR"])
    assert np.isnan(table.loc[("P", "Breslow-Day Test"), "P-Values"])
    assert np.isnan(table.loc[("P", "only"), "BH Critical Value"])
    assert table.loc[("P", "only"), "Practically Significant"] == "Yes"


@pytest.fixture(scope="module")
def heterogeneous():
    """Segments whose odds ratios differ widely, so that Breslow-Day rejects."""
    return people(
        [
            ("s1", "P", 400, 300), ("s1", "R", 400, 100), ("s2", "P", 400, 100),
            ("s2", "R", 400, 300), ("s3", "P", 400, 150), ("s3", "R", 400, 250),
            ("s4", "P", 60, 25), ("s4", "R", 60, 30),
        ]
    )


@pytest.mark.parametrize("fdr", [0.0, 0.05, 1.0])
def test_benjamini_hochberg_when_breslow_day_rejects(heterogeneous, fdr):
    table = run(*heterogeneous, fdr_threshold=fdr).summary_table
    assert table.loc[("P", "Breslow-Day Test"), "P-Values"] < 0.05
    rows = table.xs("P").iloc[:4]
    p_values, air = rows["P-Values"].to_numpy(float), rows["AIR"].to_numpy(float)
    critical = fdr * rankdata(p_values) / 4
    np.testing.assert_allclose(rows["BH Critical Value"].to_numpy(float), critical)
    below = p_values < critical
    passing = p_values <= p_values[below].max() if below.any() else np.zeros(4, bool)
    expected = np.where(passing & (air < 0.8), "Yes", "No")
    assert rows["Practically Significant"].tolist() == expected.tolist()
    if fdr == 0.0:
        assert set(expected) == {"No"}
    assert np.isnan(table.xs("R")["BH Critical Value"].astype(float)).all()


@pytest.mark.parametrize(
    "p_values, critical, flags",
    [
        # Ties share their average rank and critical value.
        ([0.02, 0.02, 0.5], [0.025, 0.025, 0.05], [True, True, False]),
        # Step-up: 0.04 is above its own critical value but below 0.045, which passes.
        ([0.04, 0.045], [0.025, 0.05], [True, True]),
        ([0.045, 0.04], [0.05, 0.025], [True, True]),
        # A missing p-value has no rank and never passes.
        ([np.nan, 0.01, 0.2], [np.nan, 1 / 60, 1 / 30], [False, True, False]),
    ],
)
def test_benjamini_hochberg_step_up(p_values, critical, flags):
    tests = StratifiedTests(cmh_p_value=0.9, breslow_day_p_value=0.01)
    decided = segment_decisions(np.array(p_values), np.full(len(p_values), 0.5), tests, 0.9, 0.8, 0.05)
    np.testing.assert_allclose(decided.critical_values, critical)
    assert decided.flags.tolist() == flags


@pytest.mark.parametrize("size", [0, 1, 2, 7, 500])
def test_average_ranks_are_pandas_average_ranks(size):
    # Ties (0.0 and -0.0 among them), missing values and distinct values mixed.
    rng = np.random.default_rng(size)
    values = rng.choice([0.0, -0.0, 1e-300, 0.01, 0.05, 0.3, 1.0, np.nan], size)
    distinct = rng.random(size) < 0.4
    values[distinct] = rng.random(np.count_nonzero(distinct))
    expected = pd.Series(values, dtype=float).rank(method="average", na_option="keep")
    np.testing.assert_array_equal(average_ranks(values), expected.to_numpy())


@pytest.mark.parametrize("breslow_day", [0.05, np.nan])
def test_breslow_day_at_or_without_the_cut_off_selects_the_cmh_rule(breslow_day):
    tests = StratifiedTests(cmh_p_value=0.01, breslow_day_p_value=breslow_day)
    decided = segment_decisions(np.array([0.5, 0.9]), np.array([0.1, 0.1]), tests, 0.7, 0.8, 0.05)
    assert decided.flags.tolist() == [True, True]
    assert np.isnan(decided.critical_values).all()


def test_numeric_segment_labels_stay_numbers():
    group_data, outcome, segment = people(
        [("s1", "P", 100, 50), ("s2", "P", 100, 20), ("s1", "R", 300, 180), ("s2", "R", 100, 30)]
    )
    by_text = run(group_data, outcome, segment).summary_table
    numbers = segment.map({"s1": 7, "s2": 3})
    by_number = run(group_data, outcome, numbers).summary_table
    assert by_number.index.get_level_values("Segment").tolist()[:2] == [7, 3]
    assert [type(v) for v in by_number.index.get_level_values("Segment")[:2]] == [int, int]
    pd.testing.assert_frame_equal(by_number.reset_index(drop=True), by_text.reset_index(drop=True))
    # The plot takes a segment by its text, which names the number.
    record = run(group_data, outcome, numbers)
    figure = nalvo_vuzozodov.plots.plot_segmented_adverse_impact_ratio(record, segment=3)
    want = nalvo_vuzozodov.plots.plot_segmented_adverse_impact_ratio(
        run(group_data, outcome, segment), segment="s2"
    )
    assert [bar.y for bar in figure.data] == [bar.y for bar in want.data]


# Stored weights are read in the pass that checks the values; nullable ones are
# converted first and tallied in a pass of their own.
@pytest.mark.parametrize("weight_type", ["float64", "Int64"])
def test_segments_equal_the_adverse_impact_ratio_of_their_rows(weight_type):
    rng = np.random.default_rng(3)
    n = 3000
    race = rng.choice(["A", "B", "W"], n)
    group_data = pd.DataFrame(
        {"A": (race == "A") * 1.0, "B": (race == "B") * 1.0, "W": (race == "W") * 1.0,
         "F": rng.random(n), "extra": "text"},
        index=pd.Index(rng.permutation(n) * 3 + 11),  # not a range, not sorted
    )
    group_data["M"] = 1.0 - group_data["F"]
    group_data.loc[rng.random(n) < 0.05, ["F", "M"]] = np.nan
    index = group_data.index
    outcome = pd.Series(rng.random(n) < 0.4 + 0.2 * (race == "W"), index=index, dtype="boolean")
    label = pd.Series(rng.integers(0, 2, n), index=index)
    weight = pd.Series(rng.integers(0, 4, n), index=index, dtype="Int64")
    weight[rng.random(n) < 0.02] = pd.NA
    weight = weight.astype(weight_type) if weight_type == "Int64" else weight.astype(float)
    segment = pd.Series(rng.choice(["x", "y", "z"], n, p=[0.5, 0.45, 0.05]), index=index)
    groups = (group_data, ["A", "B", "F"], ["W", "W", "M"], ["Race", "Race", "Gender"])
    result = segmented(*groups, outcome, 0.8, 0.1, 0.05, segment, label=label, sample_weight=weight)
    table = result.summary_table
    assert list(table.columns) == COLUMNS[:5] + ["Total Label", "Average Label"] + COLUMNS[5:]
    for key in ["x", "y", "z"]:
        rows = segment == key
        want = nalvo_vuzozodov.adverse_impact_ratio(
            group_data[rows], *groups[1:], outcome[rows], 0.8, 0.1, label=label[rows],
            sample_weight=weight[rows], shortfall_method=None,
        ).summary_table.drop(columns="Practically Significant")
        got = table.xs(key, level="Segment").loc[want.index, want.columns]
        pd.testing.assert_frame_equal(got, want, check_dtype=False, rtol=1e-12)


def test_practical_significance_ignores_the_percent_difference_threshold(heterogeneous):
    low = run(*heterogeneous, percent_difference_threshold=0.0).summary_table
    high = run(*heterogeneous, percent_difference_threshold=0.9).summary_table
    assert low["Practically Significant"].tolist() == high["Practically Significant"].tolist()


@pytest.mark.parametrize("shift_zeros", [True, False])
def test_degenerate_segments_raise_no_runtime_warning(shift_zeros):
    # No favourable outcome at all in s2, no reference member in s3, nobody in s4.
    group_data, outcome, segment = people(
        [("s1", "P", 10, 5), ("s1", "R", 10, 6), ("s2", "P", 10, 0), ("s2", "R", 10, 0),
         ("s3", "P", 10, 0)],
        unknown=[("s4", 5)],
    )
    nobody = group_data.assign(P=group_data["R"] * 0.0)  # no protected member: shares 0/0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        table = run(group_data, outcome, segment, shift_zeros=shift_zeros).summary_table
        empty = run(nobody, outcome, segment, shift_zeros=shift_zeros).summary_table
    assert np.isnan(table.loc[("P", "s2"), "AIR"])
    assert np.isnan(empty.loc[("P", "CMH Test"), "AIR"])
    assert empty.loc[("P", "CMH Test"), "Practically Significant"] == ""


def frame_and_series(rows=6):
    group_data = pd.DataFrame({"P": [1.0, 0.0] * (rows // 2), "R": [0.0, 1.0] * (rows // 2)})
    return group_data, pd.Series([1, 0, 1, 1, 0, 0][:rows]), pd.Series(["a", "a", "b", "b", "a", "b"][:rows])


@pytest.mark.parametrize(
    "change, message",
    [
        (dict(air_threshold=-0.5), "air_threshold -0.5 is negative."),
        (dict(percent_difference_threshold=-1), "percent_difference_threshold -1.0 is negative."),
        (dict(fdr_threshold=-0.1), "fdr_threshold must be in the interval [0, 1]."),
        (dict(fdr_threshold=1.1, segment=pd.Series(["a", None] * 3)), "fdr_threshold must be in the interval [0, 1]."),
        (dict(segment=pd.Series(["a", None] * 3), label=pd.Series([2] * 6)), "segment contains missing values."),
        (dict(segment=pd.Series(["a", "b"] * 2 + ["a"])), "group_data length 6 does not match segment length 5."),
        (dict(segment=pd.Series(["a", "b"] * 3, index=range(1, 7))), "segment.index does not match group_data.index"),
        (dict(label=pd.Series([2] * 6)), "label contains non-boolean values."),
        (dict(protected=["P", "R"], reference=["R", "R"]),
         "Duplicated demographic columns found in `group_data` argument: ['R']"),
        (dict(segment=pd.Series(["a", "CMH Test"] * 3)),
         'segment contains the value "CMH Test", which names the test rows of the result. '
         "Rename that segment."),
    ],
)
def test_argument_errors(change, message):
    group_data, outcome, segment = frame_and_series()
    change = dict(change)
    protected = change.pop("protected", ["P"])
    reference = change.pop("reference", ["R"])
    arguments = dict(air_threshold=0.8, percent_difference_threshold=0.0, fdr_threshold=0.05, segment=segment)
    arguments.update(change)
    with pytest.raises(ValueError) as error:
        segmented(group_data, protected, reference, ["Race"] * len(protected), outcome, **arguments)
    assert str(error.value) == message


def test_fdr_threshold_bounds_are_accepted():
    group_data, outcome, segment = frame_and_series()
    for fdr in (0, 1):
        assert run(group_data, outcome, segment, fdr_threshold=fdr).fdr_threshold == fdr


def test_callers_objects_untouched_and_threads_agree(heterogeneous):
    group_data, outcome, segment = heterogeneous
    weight = pd.Series(np.linspace(0.5, 2.0, len(outcome)), dtype="Float64")
    before = copy.deepcopy((group_data, outcome, segment, weight))

    def call():
        return run(group_data, outcome, segment, sample_weight=weight)

    want = call()
    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda _: call(), range(16)))
    assert all(result == want for result in results)
    for original, now in zip(before, (group_data, outcome, segment, weight)):
        if isinstance(now, pd.DataFrame):
            pd.testing.assert_frame_equal(now, original)
        else:
            pd.testing.assert_series_equal(now, original)


def test_exported_by_the_subpackage_and_the_package():
    assert vuzozodov.segmented_adverse_impact_ratio is segmented
    assert "segmented_adverse_impact_ratio" in nalvo_vuzozodov.__all__
