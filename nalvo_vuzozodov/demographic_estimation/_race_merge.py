"""The merge of a GEOID-based and a ZIP+4-based race estimate by geographic precedence."""
import numpy as np
import pandas as pd

from nalvo_vuzozodov import const
from nalvo_vuzozodov._engine_api.race import take_or


_LEVEL_RANK = {"BLKGRP": 0, "TRACT": 1, "ZCTA": 2}


def _level_ranks(levels: pd.Series) -> np.ndarray:
    """0 block group, 1 tract, 2 ZCTA, 3 no level."""
    values = levels.to_numpy(dtype=object)
    ranks = np.full(len(values), 3, dtype=np.int64)
    for name, rank in _LEVEL_RANK.items():
        ranks[values == name] = rank
    return ranks


def merge_geo_zip(id_column, b_geo: pd.DataFrame, b_zip: pd.DataFrame) -> pd.DataFrame:
    """The rows taken in eight steps: geo then ZIP+4 at block-group level, then at tract
    level, then at ZCTA level, then the rest of each; a step takes only ids not taken
    before. Rows keep their estimate's order within a step; the result is numbered
    afresh."""
    geo_ids, zip_ids = pd.Index(b_geo[id_column]), pd.Index(b_zip[id_column])
    if not (geo_ids.is_unique and zip_ids.is_unique):
        return _merge_by_steps(id_column, b_geo, b_zip)
    geo_level = _level_ranks(b_geo[const.SUMMARY_LEVEL])
    zip_level = _level_ranks(b_zip[const.SUMMARY_LEVEL])
    # The other estimate's level of the same person, 4 where it lacks the person. A geo
    # row is taken unless the ZIP+4 row matched at a finer level; a ZIP+4 row only when it
    # matched at a finer level than the geo row (or the geo estimate lacks the person).
    zip_at_geo = zip_ids.get_indexer(geo_ids)
    geo_at_zip = geo_ids.get_indexer(zip_ids)
    other_for_geo = take_or(zip_level, zip_at_geo, 4)
    other_for_zip = take_or(geo_level, geo_at_zip, 4)
    geo_taken = np.flatnonzero(geo_level <= other_for_geo)
    zip_taken = np.flatnonzero(zip_level < other_for_zip)
    steps = np.concatenate([2 * geo_level[geo_taken] + 1, 2 * zip_level[zip_taken] + 2])
    merged = pd.concat([b_geo.iloc[geo_taken], b_zip.iloc[zip_taken]], ignore_index=True)
    return merged.take(np.argsort(steps, kind="stable")).reset_index(drop=True)


def _merge_by_steps(id_column, b_geo: pd.DataFrame, b_zip: pd.DataFrame) -> pd.DataFrame:
    """The eight steps one after another (estimates that repeat an id)."""
    merged = b_geo[b_geo[const.SUMMARY_LEVEL] == "BLKGRP"]
    for frame, level in [
        (b_zip, "BLKGRP"), (b_geo, "TRACT"), (b_zip, "TRACT"), (b_geo, "ZCTA"), (b_zip, "ZCTA"),
        (b_geo, None), (b_zip, None),
    ]:
        rows = frame if level is None else frame[frame[const.SUMMARY_LEVEL] == level]
        rows = rows[~rows[id_column].isin(merged[id_column])]
        merged = pd.concat([merged, rows], ignore_index=True)
    return merged.reset_index(drop=True)
