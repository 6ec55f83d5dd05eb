"""The table of public functions under hostile input (cases.py and the modules beside it)
and the fixed-seed settings of the property tests.

The helper modules sit beside this file and import one another by name, so this folder
is put on the module path once.
"""
import os
import sys
from pathlib import Path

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
