"""The table of public functions under hostile input (cases.py and the modules beside it)
and the fixed-seed settings of the property tests.

The helper modules sit beside this file and import one another by name, so this folder
is put on the module path once.
"""
import os
import sys
from pathlib import Path

import pytest
from hypothesis import HealthCheck, settings

sys.path.insert(0, str(Path(__file__).parent))

# Repeatable runs: the examples derive from the test's name, not from a random seed; a
# bounded number of them keeps the whole run within a couple of minutes. A longer hunt:
# ROBUSTNESS_EXAMPLES=2000 .venv/bin/pytest tests/robustness
settings.register_profile(
    "robustness",
    derandomize=True,
    max_examples=int(os.environ.get("ROBUSTNESS_EXAMPLES", "60")),
    deadline=None,
    print_blob=True,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)


@pytest.fixture(scope="module")
def reference_cache(tmp_path_factory):
    """The estimators' reference tables (estimator_inputs.py) in a folder of their own, made
    the cache for the module's tests, and the data server's address on a closed port, so
    nothing is downloaded; the folder is the same afterwards."""
    from estimator_inputs import server_helpers, write_reference_tables

    from nalvo_vuzozodov import const
    from nalvo_vuzozodov.demographic_estimation import _cache

    folder = tmp_path_factory.mktemp("estimator_cache")
    write_reference_tables(folder)
    files = sorted(path.relative_to(folder) for path in folder.rglob("*"))
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(_cache.CONFIG, "DEMOGRAPHIC_ESTIMATION_DATA_DIR", str(folder))
        patch.setattr(const, "DI_DATA_BASE_URL", "http://127.0.0.1:9")
        for name in server_helpers.PROXY_VARIABLES:
            patch.delenv(name, raising=False)
        yield str(folder)
    assert sorted(path.relative_to(folder) for path in folder.rglob("*")) == files
