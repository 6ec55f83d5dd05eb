import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import _engine, const
from nalvo_vuzozodov._engine_api.text import native, object_values, take_rows, upper_case_map

from nalvo_vuzozodov.demographic_estimation._cache import Cache
from nalvo_vuzozodov.demographic_estimation._forename_table import read_name_table

REPORT_SECTION = "Gender Estimate: Forename Match Results"
UNMATCHED = "Unmatched"

# The matching strategies, tried in this order: name (the report key), the characters
# removed from the upper-cased name (a regular-expression character class), the split
# character, and whether only the text before the first split character is the key.
MATCH_STRATEGIES = [
    ("Exact Match", "[' \\-]", " ", False),
    ("First Word (Space Delimited) Match", "['\\-]", " ", True),
    ("First Word (Hyphen Delimited) Match", "[' ]", "-", True),
]


def _class_characters(pattern):
    """The characters of a character class such as "[' \\-]"."""
    return list(pattern[1:-1].replace("\\-", "-"))


def _engine_strategies():
    return [
        (_class_characters(pattern), split_char if use_first else "")
        for _name, pattern, split_char, use_first in MATCH_STRATEGIES
    ]


class GenderEstimation:
    """The proportion female of each person's first name, from the forename table.

    Each name is upper-cased (``str.upper``) and looked up by the strategies above, in
    order, until one matches; the first table row of a repeated name wins, so every person
    has exactly one row in the estimate."""

    @validate_arguments(config=dict(arbitrary_types_allowed=True))
    def __init__(
        self,
        input_data: pd.DataFrame,
        unique_id_column: str,
        first_name_column: str,
        verbose: bool = False,
    ):
        self.data = input_data
        self.unique_id_column = unique_id_column
        self.first_name_column = first_name_column
        self.verbose = verbose

    def estimate(self):
        forenames = read_name_table(Cache._forename_data_path(), "FORENAME", ["FEMALE_PCT"])
        forenames = forenames[forenames["FORENAME"].notna()]
        total = len(self.data)

        names = self.data[self.first_name_column]
        ids = self.data[self.unique_id_column]
        # pandas' own test that the column holds text: a column of numbers fails here.
        _ = names.str
        order, counts, table_row = _engine.match_forenames(
            object_values(names),
            object_values(forenames["FORENAME"]),
            _engine_strategies(),
            *upper_case_map(),
        )

        section = {}
        remaining = total
        for (name, _pattern, _split, _first), count in zip(MATCH_STRATEGIES, counts[:-1]):
            if remaining == 0:
                break  # nobody left: the remaining strategies do not run
            count = int(count)
            remaining -= count
            section[name] = self._entry(count, total)
            if self.verbose:
                print(self._line(name, section[name]))
        unmatched = int(counts[-1])
        section[UNMATCHED] = self._entry(unmatched, total)
        if self.verbose:
            print(self._line(UNMATCHED, section[UNMATCHED]))
        report = {REPORT_SECTION: section}

        ids = native(ids).take(order).reset_index(drop=True)
        female_pct = take_rows(forenames["FEMALE_PCT"], table_row)
        # Built by position, so an id column named like the estimate's column stays apart.
        estimate = pd.DataFrame({0: ids, 1: female_pct.astype(np.float64, copy=False)}, copy=False)
        estimate.columns = [self.unique_id_column, const.FEMALE_PCT]
        return estimate, report

    @staticmethod
    def _entry(count, total):
        # An empty table has no denominator: its percentages are NaN.
        return {"Count": count, "Percent": count / total if total else float("nan")}

    @staticmethod
    def _line(name, entry):
        return f"\t{name} {entry['Count']:>11,} ( {entry['Percent']:>7.2%} )"
