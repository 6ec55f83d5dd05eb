"""Hypothesis strategies for the data an analyst's warehouse hands the library: membership
columns of every accepted type (NumPy floats, integers and booleans, pandas' nullable
types, the other byte order) holding 0/1 or fractional memberships, missing categories,
empty and single-member groups; outcomes, labels and weights of as many types, with zero,
missing and infinite weights; non-range indexes; extra columns no group names.

Memberships and weights are multiples of 1/8 and the rows are few, so every weighted sum
is exact in binary floating point: the library and the reference in the tests must agree
to the last bit on counts and totals, whatever order they add in.
"""
from typing import Dict, List, NamedTuple, Optional

import numpy as np
import pandas as pd
from hypothesis import strategies as st


class Layout(NamedTuple):
    protected: List[str]
    reference: List[str]
    categories: List[str]


# Pairs as analysts give them: one pair; two protected groups sharing one reference group
# and a second category; a protected group whose reference group is listed first.
LAYOUTS = [
    Layout(["Black"], ["White"], ["Race"]),
    Layout(["Black", "Hispanic", "Female"], ["White", "White", "Male"], ["Race", "Race", "Gender"]),
    Layout(["Female", "Black"], ["Male", "White"], ["Gender", "Race"]),
]

MEMBERSHIP_SHAPES = ["binary", "binary", "fraction", "zeros", "single"]
FRACTIONS = [0.0, 0.125, 0.25, 0.5, 0.75, 1.0]
WEIGHT_VALUES = [0.0, 0.5, 1.0, 1.0, 2.0, 3.5]


class Drawn(NamedTuple):
    """One generated input: the group data and its layout, the row index, and the columns
    that a metric may use as outcome, label, prediction and weights."""

    group_data: pd.DataFrame
    layout: Layout
    binary: pd.Series  # 0/1 outcome
    binary_label: pd.Series  # 0/1 label
    score: pd.Series  # continuous outcome
    score_label: pd.Series  # continuous label
    sample_weight: Optional[pd.Series]


def _index(draw, n):
    kind = draw(st.sampled_from(["range", "shuffled", "strings", "offset", "dates", "pairs", "halves"]))
    if kind == "range":
        return pd.RangeIndex(n)
    if kind == "shuffled":
        return pd.Index(draw(st.permutations(list(range(100, 100 + n)))), dtype=np.int64)
    if kind == "strings":
        return pd.Index([f"id{i:03d}" for i in draw(st.permutations(list(range(n))))])
    if kind == "offset":
        return pd.RangeIndex(7, 7 + 3 * n, 3)
    if kind == "pairs":
        return pd.MultiIndex.from_arrays([[f"branch{i % 3}" for i in range(n)], list(range(n))])
    if kind == "halves":
        return pd.Index(np.arange(n) * 0.5 + 0.25)
    return pd.date_range("2024-01-01", periods=n, freq="D")


def _column(draw, values: np.ndarray, extra=()) -> pd.Series:
    """``values`` (floats, maybe NaN) stored as one of the types that can hold them exactly:
    NumPy's, the other byte order, pandas' nullable and sparse types, Arrow's."""
    has_nan = bool(np.isnan(values).any())
    present = values[~np.isnan(values)]
    integral = bool(np.all(np.isfinite(present)) and np.all(present == np.round(present)))
    binary = bool(np.all(np.isin(present, [0.0, 1.0])))
    choices = ["float64", "float32", ">f8", "Float64", "Sparse[float64]", "double[pyarrow]"]
    choices += [dtype for dtype in extra if binary or dtype != "bool[pyarrow]"]
    if np.array_equal(values.astype(np.float16).astype(np.float64), values, equal_nan=True):
        choices.append("float16")
    if integral:
        # The narrow integer types only for values they hold.
        small = bool(np.all(np.abs(present) <= 127))
        choices += ["Int64", "int64[pyarrow]"] + (["Int16"] if np.all(np.abs(present) <= 32767) else [])
        choices += [] if has_nan else ["int64", ">i4"] + (["int8"] if small else [])
        if np.all(present >= 0) and small:
            choices += ["UInt8"] + ([] if has_nan else ["uint8"])
    if binary:
        choices += ["boolean"] + ([] if has_nan else ["bool"])
    dtype = draw(st.sampled_from(choices))
    if dtype in ("Int64", "Int16", "UInt8", "Float64", "boolean") or "pyarrow" in dtype:
        data = [pd.NA if np.isnan(v) else v for v in values]
        if dtype.startswith("bool"):
            data = [v if v is pd.NA else bool(v) for v in data]
        elif dtype[0] in "IU" or dtype.startswith("int"):
            data = [v if v is pd.NA else int(v) for v in data]
        return pd.Series(pd.array(data, dtype=dtype))
    if dtype == "Sparse[float64]":
        return pd.Series(pd.arrays.SparseArray(values))
    if dtype == "category":
        return pd.Series(values).astype("category")
    return pd.Series(values.astype(np.dtype(dtype)))


def _membership(draw, n: int) -> np.ndarray:
    shape = draw(st.sampled_from(MEMBERSHIP_SHAPES))
    if shape == "zeros":
        return np.zeros(n)
    if shape == "single":
        values = np.zeros(n)
        values[draw(st.integers(0, n - 1))] = 1.0
        return values
    pool = [0.0, 1.0] if shape == "binary" else FRACTIONS
    return np.array(draw(st.lists(st.sampled_from(pool), min_size=n, max_size=n)))


@st.composite
def drawn_inputs(draw, max_rows: int = 24) -> Drawn:
    n = draw(st.integers(1, max_rows))
    layout = draw(st.sampled_from(LAYOUTS))
    index = _index(draw, n)
    columns: Dict[str, pd.Series] = {}
    groups = list(dict.fromkeys(layout.protected + layout.reference))
    category_of = dict(zip(layout.protected + layout.reference, layout.categories * 2))
    # Rows where a whole category is unknown (all of its columns missing); now and then
    # a category unknown on every row.
    unknown = {}
    for category in dict.fromkeys(layout.categories):
        mode = draw(st.sampled_from(["known", "known", "some", "none"]))
        if mode == "known":
            unknown[category] = np.zeros(n, dtype=bool)
        elif mode == "none":
            unknown[category] = np.ones(n, dtype=bool)
        else:
            unknown[category] = np.array(draw(st.lists(st.booleans(), min_size=n, max_size=n)))
    for group in groups:
        values = _membership(draw, n)
        values[unknown[category_of[group]]] = np.nan
        columns[group] = _column(draw, values)
    frame = pd.DataFrame(columns)
    if draw(st.booleans()):
        # Columns no group names: they are neither read nor checked.
        frame["Notes"] = ["text"] * n
        frame["Balance"] = -1.5
        frame.insert(0, "Notes", np.nan, allow_duplicates=True)
    frame.index = index

    def series(values, extra=()):
        column = _column(draw, np.asarray(values, dtype=np.float64), extra)
        column.index = index
        return column

    # Arrow's booleans are no numeric type: an outcome or label may hold them, a group
    # column or the weights may not (their documented refusal is not what is tested here).
    outcome_types = ["category", "bool[pyarrow]"]
    binary = series(draw(st.lists(st.sampled_from([0.0, 1.0]), min_size=n, max_size=n)), outcome_types)
    if draw(st.integers(0, 5)) == 0:  # an object column of Python numbers
        binary = binary.astype(object)
    binary_label = series(draw(st.lists(st.sampled_from([0.0, 1.0]), min_size=n, max_size=n)), outcome_types)
    finite = st.floats(-1000, 1000, allow_nan=False, width=32)
    whole = st.integers(-50, 50).map(float)

    def scores():
        values = draw(st.lists(st.one_of(finite, whole), min_size=n, max_size=n))
        if draw(st.integers(0, 3)) == 0:  # now and then an infinite score
            values[draw(st.integers(0, n - 1))] = draw(st.sampled_from([np.inf, -np.inf]))
        return series(values)

    score, score_label = scores(), scores()

    sample_weight = None
    if draw(st.booleans()):
        pool = WEIGHT_VALUES + draw(st.sampled_from([[], [np.nan], [np.inf], [np.nan, np.inf]]))
        sample_weight = series(draw(st.lists(st.sampled_from(pool), min_size=n, max_size=n)))
    drawn = Drawn(frame, layout, binary, binary_label, score, score_label, sample_weight)
    if draw(st.booleans()):
        # Every other row of tables twice as long: the columns are strided views.
        drawn = drawn._replace(**{
            name: _every_other_row(value) for name, value in drawn._asdict().items()
            if isinstance(value, (pd.Series, pd.DataFrame))
        })
    return drawn


def _twice(column: pd.Series) -> pd.Series:
    """Each row twice, the type kept (the other byte order included)."""
    if isinstance(column.dtype, np.dtype):
        values = np.repeat(column.to_numpy(), 2)
    else:
        values = column.array.take(np.repeat(np.arange(len(column)), 2))
    return pd.Series(values, index=column.index.repeat(2), name=column.name)


def _every_other_row(value):
    if isinstance(value, pd.Series):
        return _twice(value).iloc[::2]
    doubled = pd.concat([_twice(value.iloc[:, j]) for j in range(value.shape[1])], axis=1)
    doubled.columns = value.columns
    return doubled.iloc[::2]


def as_float(column: Optional[pd.Series]) -> Optional[pd.Series]:
    """A column as plain float64 on its own index (pandas' missing values become NaN)."""
    if column is None:
        return None
    return pd.Series(column.to_numpy(dtype=np.float64, na_value=np.nan, copy=True), index=column.index)
