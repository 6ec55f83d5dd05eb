"""Argument generator, faults and result check of the categorical adverse impact ratio:
each category's block against references.py's rate table of the indicator "this category
or a more favourable one" (of the outcome, and of the label where one is given)."""
import numpy as np
import pandas as pd
from hypothesis import strategies as st

import faults
import references as ref
from checks_rates import CUTOFF, RATES, above, assert_close, assert_flags, assert_table, below, both, groups_of

ORDERS = [
    ["bad", "good", "great", "best"],
    ["low", "high"],
    ["only"],
    [1, 2, 3],
    [3, 1, 2, 10],
]
# How a column of categories may be stored: text orders and integer orders apart.
TEXT_TYPES = ["object", "category", "string", "string[pyarrow]"]
NUMBER_TYPES = ["object", "category", "int64", ">i8", "Int64", "int64[pyarrow]", "int16"]


def _categories(draw, values, index, numbers: bool) -> pd.Series:
    dtype = draw(st.sampled_from(NUMBER_TYPES if numbers else TEXT_TYPES))
    if dtype == "object":
        return pd.Series(values, index=index, dtype=object)
    return pd.Series(pd.array(values, dtype=dtype if dtype != ">i8" else "int64"), index=index).astype(dtype)


def categorical_arguments(draw, d):
    order = draw(st.sampled_from(ORDERS))
    numbers = isinstance(order[0], int)
    index = d.group_data.index
    rows = len(index)

    def column():
        return _categories(draw, draw(st.lists(st.sampled_from(order), min_size=rows, max_size=rows)), index, numbers)

    return dict(
        groups_of(d), outcome=column(),
        air_threshold=draw(st.sampled_from([0.8, 0.0, 1.0])),
        percent_difference_threshold=draw(st.sampled_from([0.0, 0.1])),
        # The order as given: a list, now and then with categories no row has.
        category_order=list(order) if draw(st.booleans()) else list(order) + (["unused"] if not numbers else [99]),
        label=column() if draw(st.booleans()) else None,
        sample_weight=d.sample_weight,
        max_for_fishers=draw(st.sampled_from([100, 0])),
    )


def _set_first(column: pd.Series, value) -> pd.Series:
    """The column as Python objects on its own index, its first row set to ``value``."""
    values = pd.Series(list(column), index=column.index, dtype=object)
    values.iloc[0] = value
    return values


def _value_fault(argument: str, value, message: str):
    def fault(kwargs, _roles):
        if kwargs.get(argument) is None:
            return None
        kwargs[argument] = _set_first(kwargs[argument], value)
        return message

    return fault


def _argument(name: str, value, message: str):
    def fault(kwargs, _roles):
        kwargs[name] = value(kwargs) if callable(value) else value
        return message

    return fault


def categorical_faults():
    common = {name: fault for name, fault in faults.COMMON.items() if name not in ("missing outcome", "missing label")}
    return dict(common, **{
        "missing outcome": _value_fault("outcome", None, "outcome contains missing values."),
        "missing label": _value_fault("label", np.nan, "label contains missing values."),
        "outcome outside the order": _value_fault(
            "outcome", "worst", "All values in category_order must be present in outcome."),
        "label outside the order": _value_fault(
            "label", 7.5, "All values in category_order must be present in label."),
        "negative threshold": _argument("air_threshold", -0.5, "air_threshold -0.5 is negative."),
        "negative difference threshold": _argument(
            "percent_difference_threshold", -0.5, "percent_difference_threshold -0.5 is negative."),
        "repeated category": _argument(
            "category_order", lambda kw: kw["category_order"] + kw["category_order"][:1],
            "category_order must be unique."),
    })


def _at_or_above(column, rank, category):
    """1.0 where the row's category is ``category`` or a more favourable one."""
    if column is None:
        return None
    return pd.Series([float(rank[v] >= rank[category]) for v in column], index=column.index)


def categorical_check(result, kw):
    protected = kw["protected_groups"]
    order = kw["category_order"]
    rank = {category: position for position, category in enumerate(order)}
    table = result.summary_table
    tests = result.statistical_significance.summary_table
    assert table.index.names == ["Group", "Category"]
    assert list(dict.fromkeys(table.index.get_level_values("Category"))) == [str(c) for c in reversed(order)]
    assert tests.index.equals(table.index)
    for ordinal, category in enumerate(reversed(order)):
        want = ref.rate_table(kw["group_data"], protected, kw["reference_groups"],
                              _at_or_above(kw["outcome"], rank, category), kw["sample_weight"],
                              _at_or_above(kw["label"], rank, category), kw["max_for_fishers"])
        block = table.xs(str(category), level="Category")
        assert (block["Ordinal"] == ordinal).all()
        columns = dict(RATES, **{"AIR": "Ratio", "P-Values": "P-Values"})
        if kw["label"] is not None:
            columns.update({"Total Label": "Total Label", "Average Label": "Average Label"})
        assert_table(block, want, columns)
        assert_table(tests.xs(str(category), level="Category"), want, {"Chi-Squared": "Chi-Squared", "P-Values": "P-Values"})
        decide = lambda row: both(below(row["Ratio"], kw["air_threshold"]), row["P-Values"] < CUTOFF,
                                  above(row["Percent Difference Favorable"], kw["percent_difference_threshold"]))
        assert_flags(block, want, protected, "Ratio", decide)
    assert "Shortfall" not in table.columns
