from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from nalvo_vuzozodov.plots._colors import _colors

PALETTE = [
    "RGB(78, 121, 167)",
    "RGB(242, 142, 45)",
    "RGB(225, 87, 89)",
    "RGB(118, 183, 178)",
    "RGB(89, 161, 79)",
    "RGB(237, 201, 74)",
    "RGB(175, 122, 161)",
    "RGB(255, 157, 167)",
    "RGB(156, 117, 95)",
    "RGB(186, 176, 171)",
]


def rgba(palette_entry, alpha):
    return "RGBA" + palette_entry[3:-1] + ", " + repr(float(alpha)) + ")"


def table(rows, multilevel=False):
    """rows: (group, category) pairs."""
    if multilevel:
        index = pd.MultiIndex.from_tuples(
            [(group, level) for group, _ in rows for level in (0.25, 0.5)],
            names=["Group", "Quantile"],
        )
        categories = [category for _, category in rows for _ in (0.25, 0.5)]
    else:
        index = pd.Index([group for group, _ in rows], name="Group")
        categories = [category for _, category in rows]
    return pd.DataFrame({"Group Category": categories, "AIR": 1.0}, index=index)


@pytest.mark.parametrize(
    "shades",
    [
        ["1"],
        ["1", "3/4"],
        ["1", "5/6", "2/3"],
        ["1", "7/8", "3/4", "5/8"],
        ["1", "9/10", "4/5", "7/10", "3/5"],
    ],
    ids=["n1", "n2", "n3", "n4", "n5"],
)
@pytest.mark.parametrize("multilevel", [False, True], ids=["single", "multi"])
def test_shades_fall_by_half_over_a_category(shades, multilevel):
    groups = [f"g{i}" for i in range(len(shades))]
    colors = _colors(table=table([(g, "Race/Ethnicity") for g in groups], multilevel))
    assert colors == {g: rgba(PALETTE[0], Fraction(s)) for g, s in zip(groups, shades)}


def test_categories_take_palette_colours_in_order_of_first_appearance():
    rows = [("Female", "Gender"), ("Black", "Race"), ("Male", "Gender"), ("White", "Race")]
    colors = _colors(table=table(rows))
    assert list(colors) == ["Female", "Male", "Black", "White"]
    assert colors == {
        "Female": "RGBA(78, 121, 167, 1.0)",
        "Male": "RGBA(78, 121, 167, 0.75)",
        "Black": "RGBA(242, 142, 45, 1.0)",
        "White": "RGBA(242, 142, 45, 0.75)",
    }


def test_eleventh_category_starts_the_palette_again():
    rows = [(f"g{i}", f"c{i}") for i in range(11)]
    colors = _colors(table=table(rows))
    assert [colors[f"g{i}"] for i in range(11)] == [
        rgba(entry, 1) for entry in PALETTE + PALETTE[:1]
    ]


def test_group_under_two_categories_keeps_its_first_place_with_the_later_colour():
    rows = [("A", "c1"), ("B", "c1"), ("A", "c2")]
    frame = pd.DataFrame(
        {"Group Category": [c for _, c in rows]},
        index=pd.Index([g for g, _ in rows], name="Group"),
    )
    colors = _colors(table=frame)
    assert list(colors) == ["A", "B"]
    assert colors == {"A": "RGBA(242, 142, 45, 1.0)", "B": "RGBA(78, 121, 167, 0.75)"}


def test_missing_category_uses_up_a_colour_and_yields_no_entry():
    frame = pd.DataFrame(
        {"Group Category": ["c1", np.nan, "c3"]},
        index=pd.Index(["A", "B", "C"], name="Group"),
    )
    assert _colors(table=frame) == {
        "A": "RGBA(78, 121, 167, 1.0)",
        "C": "RGBA(225, 87, 89, 1.0)",
    }


def test_empty_table_gives_no_colours():
    frame = pd.DataFrame({"Group Category": []}, index=pd.Index([], name="Group"))
    assert _colors(table=frame) == {}


def test_failures():
    with pytest.raises(ValueError):
        _colors(table=[("A", "c1")])
    with pytest.raises(KeyError, match="Group Category"):
        _colors(table=pd.DataFrame({"AIR": [1.0]}, index=pd.Index(["A"], name="Group")))
    with pytest.raises(KeyError):
        _colors(table=pd.DataFrame({"Group Category": ["c1"]}, index=pd.Index(["A"])))
