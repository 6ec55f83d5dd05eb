"""Names, patterns and small helpers shared by the steps of the race estimator."""
import datetime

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


def now() -> str:
    return datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")


def step(verbose: bool, text: str) -> None:
    if verbose:
        print(now() + " - " + text)


def section(counts: dict, total: int) -> dict:
    """Report entries {"Count", "Percent"}; with no rows at all the percentages are NaN."""
    return {
        key: {"Count": int(count), "Percent": count / total if total else float("nan")}
        for key, count in counts.items()
    }


def print_counts(verbose: bool, heading: str, entries: dict) -> None:
    if verbose:
        print(now() + " - " + heading)
        for key, entry in entries.items():
            print(f"\t{key:>30} {entry['Count']:>11} {entry['Percent']:>7.2%}")
