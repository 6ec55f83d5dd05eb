"""Home of constant values shared throughout NalvoAI software."""
from pathlib import Path

import pandas as pd

PRODUCT_NAME = "NalvoAI"
PRODUCT_DESCRIPTION = "NalvoAI Data Science Library"
PRODUCT_URL = "https://www.nalvo.example"
SUPPORT_EMAIL = "support@nalvo.example"
DEFAULT_RANDOM_STATE: int = 41421

NAMES_DF: pd.DataFrame = pd.read_parquet(
    Path(__file__).parent / "resources" / "first_and_last_names.parquet.gz"
)
N_FIRST: int = int(NAMES_DF.iloc[:, 0].count())
N_LAST: int = N_FIRST - 1

SCATTER_QUALITY_AXIS = "Relative Quality"
SCATTER_VUZOZODOV_AXIS = "Relative Vuzozodov"
COLORSCALE = "Plotly3"
