from typing import List, Optional, Union

import pandas as pd


def pgrg_ordered(
    protected_groups: List[str],
    reference_groups: List[str],
    group_categories: Optional[List[str]] = None,
) -> Union[List[str], List[List[str]]]:
    """Order groups so that each reference group follows the protected groups compared with it."""
    if not protected_groups:
        raise ValueError("`protected_groups` cannot be empty.")
    if not reference_groups:
        raise ValueError("`reference_groups` cannot be empty.")
    if len(protected_groups) != len(reference_groups):
        raise ValueError("`protected_groups` and `reference_groups` must have the same length.")

    if group_categories is None:
        by_reference = {}
        for pg, rg in zip(protected_groups, reference_groups):
            by_reference.setdefault(rg, []).append(pg)
        ordered = []
        for rg, pgs in by_reference.items():
            ordered.extend(pgs)
            ordered.append(rg)
        return ordered

    if len(protected_groups) != len(group_categories):
        raise ValueError("`protected_groups` and `group_categories` must have the same length.")
    by_reference = {}
    for pg, rg, cat in zip(protected_groups, reference_groups, group_categories):
        by_reference.setdefault(rg, []).append([pg, cat])
    ordered = []
    for rg, pairs in by_reference.items():
        ordered.extend(pairs)
        ordered.append([rg, pairs[0][1]])
    return ordered


def compare_pandas_objects(obj1, obj2) -> bool:
    """Equality of tables by content; plain equality for anything else."""
    if isinstance(obj1, (pd.DataFrame, pd.Series)):
        return obj1.equals(obj2)
    if isinstance(obj2, (pd.DataFrame, pd.Series)):
        return obj2.equals(obj1)
    return obj1 == obj2
