"""Names and patterns shared by the steps of the race estimator, and the two records that
its engine path takes in place of the estimator: the options it reads and the reference
tables it matches against."""
from dataclasses import dataclass
from typing import Optional

import pandas as pd

SURNAME = "SURNAME"
GEOGRAPHY = ["STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5"]
SURNAME_PROPORTIONS = ["WHITE_S", "BLACK_S", "ASIAN_S", "AMIND_S", "MULTI_S", "HISPA_S"]
GEO_PROPORTIONS = ["WHITE_G", "BLACK_G", "ASIAN_G", "AMIND_G", "MULTI_G", "HISPA_G"]
BISG_COLUMNS = ["BISG_WHITE", "BISG_BLACK", "BISG_ASIAN", "BISG_AMIND", "BISG_MULTI", "BISG_HISPA"]
CLEAN_NAME = "CLEAN_NAME"
ORIG_SURNAME = "ORIG_SURNAME"
SUMLEV = "SUMLEV"
DEFAULT_NAME = "<DEFAULT>"
VESTRA_GEOID = "VESTRA_GEOID"

# The named shapes of a GEOID, in the order in which they are tested.
GEO_PATTERNS = {
    "Tract, Block Group and ZIP Code": "^[0-9]{17}$",
    "Tract & Block Group, No ZIP Code": "^[0-9]{12}[ ]{5}$",
    "Tract & ZIP Code, No Block Group": "^[0-9]{11}[ ][0-9]{5}$",
    "Tract Only, No Block Group or ZIP Code": "^[0-9]{11}[ ][ ]{5}$",
    "ZIP Code Only, No Tract or Block Group": "^[ ]{11}[ ][0-9]{5}$",
}
INVALID_GEOCODING = "Invalid Geocoding"

# The census levels: the rows of the geographic table used, the key, the value given to
# "SUMLEV" of the people matched.
LEVELS = [
    ("150", ["STATE", "COUNTY", "TRACT", "BLKGRP"], "BLKGRP"),
    ("140", ["STATE", "COUNTY", "TRACT"], "TRACT"),
    ("860", ["ZCTA5"], "ZCTA"),
]


@dataclass(frozen=True)
class RaceOptions:
    """The estimator's settings that the steps read."""

    unique_id_column: str
    last_name_column: str
    geoid_column: Optional[str]
    zip9_column: Optional[str]
    census_year: int
    use_surname_defaults: bool
    geo_patterns: dict
    zip9_regex: str


@dataclass(frozen=True)
class RaceTables:
    """The surname table (keyed by "SURNAME") and the geographic proportion table."""

    surnames: pd.DataFrame
    geography: pd.DataFrame
