import numpy as np
import pandas as pd
from pydantic import validate_arguments

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.parts import on_threads, row_parts
from nalvo_vuzozodov._engine_api.text import check_text, match_forenames, native, object_values
from nalvo_vuzozodov.demographic_estimation._cache import Cache
from nalvo_vuzozodov.demographic_estimation._forename_table import read_name_table
from nalvo_vuzozodov.demographic_estimation._report import entries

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


# Many names are matched in parts on the shared threads: about this many names a part,
# and at most this many parts, since each part indexes the table anew.
_PART_ROWS = 1 << 17
_MAX_PARTS = 4


def _class_characters(pattern):
    """The characters of a character class such as "[' \\-]"."""
    return list(pattern[1:-1].replace("\\-", "-"))


def _match(names, table_names, strategy):
    """(positions, table rows) of the names that the strategy matches, in row order. Many
    names are matched in a few parts at once, on threads (the engine releases the GIL)."""
    def match_part(start, stop):
        positions, table_rows = match_forenames(names[start:stop], table_names, strategy)
        return positions + start, table_rows

    parts = on_threads(match_part, row_parts(len(names), _PART_ROWS, max_parts=_MAX_PARTS))
    return (
        np.concatenate([positions for positions, _ in parts]),
        np.concatenate([table_rows for _, table_rows in parts]),
    )


def _values(frame, j):
    """The values of the frame's column at position ``j``: its NumPy array, or its
    extension array for a pandas dtype."""
    column = frame.iloc[:, j]
    return column.to_numpy() if isinstance(column.dtype, np.dtype) else column.array


def _remove_rows(frame, positions):
    """Removes the rows at ``positions`` from ``frame`` in place, whatever its labels
    (repeated labels included): a boolean selection keeps rows by position, and ``query``
    is pandas' own way to apply one to the frame itself."""
    keep = np.ones(len(frame.index), dtype=bool)
    keep[positions] = False
    frame.query("@keep", inplace=True)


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
        check_text(names)
        # The pool holds the first names alone, labelled by row position: the ids of the
        # matched rows are then taken from the input by position, whatever its row labels
        # are and whatever its columns are called. Matching never writes into the pool's
        # arrays, so it may share them with the input.
        pool = pd.DataFrame({self.first_name_column: object_values(names)}, copy=False)
        # The table's columns follow the pool's in a matching's result.
        share_at = pool.shape[1] + forenames.columns.get_loc("FEMALE_PCT")

        section = {}
        rows, shares = [], []
        for name, pattern, split_char, use_first in MATCH_STRATEGIES:
            if len(pool.index) == 0:
                break  # nobody left: the remaining strategies do not run
            matched = self._perform_matching(
                pool, self.first_name_column, forenames, pattern, split_char, use_first
            )
            section.update(entries({name: len(matched.index)}, total))
            if self.verbose:
                print(self._line(name, section[name]))
            # Only the matched rows' positions and shares are kept.
            rows.append(matched.index.to_numpy())
            shares.append(matched.iloc[:, share_at].to_numpy())
            del matched
        unmatched = len(pool.index)
        section.update(entries({UNMATCHED: unmatched}, total))
        if self.verbose:
            print(self._line(UNMATCHED, section[UNMATCHED]))
        report = {REPORT_SECTION: section}

        rows.append(pool.index.to_numpy())
        shares.append(np.full(unmatched, np.nan))
        # Each step's inputs are let go as soon as they are used, which keeps the peak low.
        del pool
        order = np.concatenate(rows).astype(np.int64, copy=False)
        del rows
        ids = native(ids).take(order).reset_index(drop=True)
        del order
        female_pct = np.concatenate(shares).astype(np.float64, copy=False)
        # Built by position, so an id column named like the estimate's column stays apart.
        estimate = pd.DataFrame({0: ids, 1: female_pct}, copy=False)
        estimate.columns = [self.unique_id_column, const.FEMALE_PCT]
        return estimate, report

    def _perform_matching(
        self,
        input_df: pd.DataFrame,
        first_name_variable: str,
        forename_df: pd.DataFrame,
        regex: str,
        split_char: str,
        use_first: bool,
    ) -> pd.DataFrame:
        """One strategy: the rows of ``input_df`` whose match key is a "FORENAME" of
        ``forename_df``, in the pool's order and under its row labels, with the first-name
        column holding the key and the table's columns after the pool's. The key is the
        upper-cased name without the characters of ``regex``, cut before the first
        ``split_char`` when ``use_first``; the first table row of a repeated name wins.
        The matched rows are removed from ``input_df`` in place."""
        names = input_df[first_name_variable]
        check_text(names)
        positions, table_rows = _match(
            object_values(names),
            object_values(forename_df["FORENAME"]),
            (_class_characters(regex), split_char if use_first else ""),
        )
        # The pool's side of the matched rows is taken before they leave the pool.
        labels = input_df.index.take(positions)
        name_at = input_df.columns.get_loc(first_name_variable)
        columns = [
            None if j == name_at else _values(input_df, j).take(positions) for j in range(input_df.shape[1])
        ]
        if len(positions):
            _remove_rows(input_df, positions)

        table = [_values(forename_df, k).take(table_rows) for k in range(forename_df.shape[1])]
        # The key of a matched name is the table's name that it equals.
        columns[name_at] = table[forename_df.columns.get_loc("FORENAME")].copy()
        columns += table
        # Built column by column, by position: the pool and the table may share column names.
        matched = pd.DataFrame(dict(enumerate(columns)), index=labels, copy=False)
        matched.columns = input_df.columns.append(forename_df.columns)
        return matched

    @staticmethod
    def _line(name, entry):
        return f"\t{name} {entry['Count']:>11,} ( {entry['Percent']:>7.2%} )"
