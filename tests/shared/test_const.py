import importlib.util
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import nalvo_shared


def load_const(monkeypatch, names):
    """Load a fresh copy of nalvo_shared.const whose names table is ``names``."""
    path = Path(nalvo_shared.__file__).parent / "const.py"
    read = []

    def fake_read_parquet(where, *args, **kwargs):
        read.append(Path(where))
        return names

    monkeypatch.setattr(pd, "read_parquet", fake_read_parquet)
    module_spec = importlib.util.spec_from_file_location("_const_under_test", path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    assert read == [Path(nalvo_shared.__file__).parent / "resources" / "first_and_last_names.parquet.gz"]
    return module


@pytest.mark.parametrize(
    "names, n_first",
    [
        (pd.DataFrame({"a": [1.0] * 8 + [np.nan] * 2, "b": [np.nan] * 10}), 8),
        (pd.DataFrame({"only": pd.Series([], dtype=object)}), 0),
    ],
    ids=["two-missing", "empty"],
)
def test_name_counts_follow_the_first_column(monkeypatch, names, n_first):
    const = load_const(monkeypatch, names)
    assert (const.N_FIRST, const.N_LAST) == (n_first, n_first - 1)


def test_shipped_constants():
    import nalvo_shared.const as const

    names = pd.read_parquet(
        Path(nalvo_shared.__file__).parent / "resources" / "first_and_last_names.parquet.gz"
    )
    assert const.NAMES_DF.equals(names)
    assert const.N_FIRST == names.iloc[:, 0].count() > 0
    assert const.N_LAST == const.N_FIRST - 1
    assert (const.PRODUCT_NAME, const.PRODUCT_DESCRIPTION) == (
        "NalvoAI",
        "NalvoAI Data Science Library",
    )
    assert const.DEFAULT_RANDOM_STATE == 41421
    assert (const.SCATTER_QUALITY_AXIS, const.SCATTER_VUZOZODOV_AXIS, const.COLORSCALE) == (
        "Relative Quality",
        "Relative Vuzozodov",
        "Plotly3",
    )
    assert const.PRODUCT_URL.startswith("https://") and "@" in const.SUPPORT_EMAIL
