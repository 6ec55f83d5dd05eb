"""Race and gender estimated for a synthetic population, then measured.

The estimators read census and name tables from the reference-data cache folder, which
downloads them from the data server on first use. Here small made-up tables, in the
layouts the estimators read, are written into a temporary folder that serves as the cache
folder for the run, so nothing is downloaded: one county of four tracts (twelve block
groups, one of them without a row of its own in the geography table), a dozen surnames
and first names, and a ZIP+4 table that lacks a few codes (their people fall back to the
ZIP code's area). The people are drawn so that the tables describe them: race from the
block group's make-up, surname by race, first name by gender.

Run on its own with `python examples/estimation_demo.py`; `make demo` runs it last.
"""
import gzip
import tempfile
from contextlib import contextmanager
from pathlib import Path

import numpy as np
import pandas as pd

import nalvo_vuzozodov as nv
from nalvo_vuzozodov import const
from nalvo_vuzozodov.demographic_estimation import _cache

RACES = ["White", "Black", "Asian/PI", "AI/AN", "Multi-Race", "Hispanic"]
SURNAME_COLUMNS = ["WHITE_S", "BLACK_S", "ASIAN_S", "AMIND_S", "MULTI_S", "HISPA_S"]
GEOGRAPHY_COLUMNS = ["WHITE_G", "BLACK_G", "ASIAN_G", "AMIND_G", "MULTI_G", "HISPA_G"]
ZIP9_COLUMNS = [
    "ZIP9", "STATE20", "COUNTY20", "TRACT20", "BLKGRP20", "STATE10", "COUNTY10", "TRACT10", "BLKGRP10",
]
CENSUS_YEAR = 2021

# Surname: people bearing it (for drawing the population), then its race make-up in the
# order of RACES. "<DEFAULT>" stands for every surname the table lacks.
SURNAMES = {
    "SMITH": (300, [0.70, 0.23, 0.01, 0.01, 0.03, 0.02]),
    "JOHNSON": (250, [0.59, 0.35, 0.01, 0.01, 0.03, 0.01]),
    "MILLER": (200, [0.84, 0.11, 0.01, 0.01, 0.02, 0.01]),
    "WASHINGTON": (60, [0.05, 0.90, 0.01, 0.01, 0.02, 0.01]),
    "JACKSON": (150, [0.39, 0.54, 0.01, 0.01, 0.03, 0.02]),
    "GARCIA": (220, [0.05, 0.01, 0.01, 0.01, 0.01, 0.91]),
    "RODRIGUEZ": (200, [0.05, 0.01, 0.01, 0.01, 0.01, 0.91]),
    "LOPEZ": (150, [0.06, 0.01, 0.01, 0.01, 0.01, 0.90]),
    "NGUYEN": (90, [0.01, 0.01, 0.96, 0.01, 0.01, 0.00]),
    "KIM": (70, [0.02, 0.01, 0.94, 0.01, 0.01, 0.01]),
    "PATEL": (60, [0.01, 0.01, 0.97, 0.01, 0.00, 0.00]),
    "BEGAY": (20, [0.03, 0.01, 0.01, 0.93, 0.01, 0.01]),
    "<DEFAULT>": (250, [0.60, 0.12, 0.05, 0.01, 0.02, 0.20]),
}
RARE_SURNAMES = ["QUENTARO", "VELDISH", "ZORANEK", "MARBELLO", "OKONTA", "TRASKEVIC"]

# First name: people bearing it, then the share of them who are female.
FORENAMES = {
    "MARY": (300, 0.996), "PATRICIA": (200, 0.995), "JENNIFER": (220, 0.997), "MARIA": (180, 0.994),
    "LINDA": (150, 0.996), "JAMES": (280, 0.004), "JOHN": (270, 0.004), "ROBERT": (250, 0.005),
    "JOSE": (150, 0.003), "MICHAEL": (260, 0.005), "TAYLOR": (60, 0.55), "JORDAN": (60, 0.35),
}

# Tracts of county 001 in state 01: ZIP code, and the rough race make-up of its block groups.
TRACTS = {
    "000100": ("35001", [0.80, 0.08, 0.04, 0.01, 0.02, 0.05]),
    "000200": ("35002", [0.20, 0.70, 0.02, 0.01, 0.03, 0.04]),
    "000300": ("35003", [0.25, 0.08, 0.03, 0.01, 0.03, 0.60]),
    "000400": ("35004", [0.40, 0.10, 0.35, 0.05, 0.05, 0.05]),
}
# (tract, block group) left out of the geography table, and ZIP+4 codes left out of the
# ZIP+4 table: their people are matched at the tract and at the ZIP code's area.
MISSING_BLOCK_GROUP = ("000300", "2")
MISSING_CODE_SUFFIX = "3003"


def block_groups(rng):
    """One row per block group: its codes, ZIP code, population and race make-up."""
    rows = []
    for tract, (zip5, makeup) in TRACTS.items():
        for group in "123":
            shares = rng.dirichlet(np.asarray(makeup) * 40)
            rows.append([tract, group, zip5, int(rng.integers(1_000, 3_000)), *shares])
    return pd.DataFrame(rows, columns=["TRACT", "BLKGRP", "ZIP5", "POPULATION", *RACES])


def geography_table(areas):
    """Each area's share of every group's population, for block groups, tracts and ZCTAs."""
    people = areas[RACES].mul(areas["POPULATION"], axis=0)
    levels = []
    for level, keys in [("150", ["TRACT", "BLKGRP"]), ("140", ["TRACT"]), ("860", ["ZIP5"])]:
        counts = people.groupby([areas[key] for key in keys]).sum()
        shares = (counts / people.sum()).reset_index()
        shares["SUMLEV"] = level
        levels.append(shares)
    table = pd.concat(levels, ignore_index=True).rename(columns=dict(zip(RACES, GEOGRAPHY_COLUMNS)))
    table = table.rename(columns={"ZIP5": "ZCTA5"})
    zcta = table["SUMLEV"] == "860"
    table["STATE"] = np.where(zcta, None, "01")
    table["COUNTY"] = np.where(zcta, None, "001")
    missing = (table["SUMLEV"] == "150") & (table["TRACT"] == MISSING_BLOCK_GROUP[0]) & (
        table["BLKGRP"] == MISSING_BLOCK_GROUP[1])
    identifiers = ["SUMLEV", "STATE", "COUNTY", "TRACT", "BLKGRP", "ZCTA5"]
    return table.loc[~missing, identifiers + GEOGRAPHY_COLUMNS]


def zip9_table(areas):
    """Three ZIP+4 codes per block group, with the same geography in 2010 and 2020; the
    codes ending in MISSING_CODE_SUFFIX are left out."""
    rows = []
    for area in areas.itertuples():
        for number in range(1, 4):
            code = f"{area.ZIP5}-{area.BLKGRP}{number:03d}"
            if not code.endswith(MISSING_CODE_SUFFIX):
                geography = ["01", "001", area.TRACT, area.BLKGRP]
                rows.append([code, *geography, *geography])
    return pd.DataFrame(rows, columns=ZIP9_COLUMNS)


def write_reference_tables(folder: Path, areas) -> None:
    """The four tables the two estimators ask for, under the names the cache looks for."""

    def write(name, frame):
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        with gzip.open(path, "wt", newline="") as file:
            frame.to_csv(file, index=False)

    surnames = pd.DataFrame([shares for _, shares in SURNAMES.values()], columns=SURNAME_COLUMNS)
    surnames.insert(0, "SURNAME", list(SURNAMES))
    forenames = pd.DataFrame(
        {"FORENAME": list(FORENAMES), "FEMALE_PCT": [share for _, share in FORENAMES.values()]}
    )
    write("surname_2010_proportion.csv.gz", surnames)
    write("forename_gender_proportion_2020.csv.gz", forenames)
    write(f"bisg_geo_proportion_{CENSUS_YEAR}.csv.gz", geography_table(areas))
    write("zip9/ZIP35.csv.gz", zip9_table(areas))


def draw(rng, weights, size):
    weights = np.asarray(weights, dtype=float)
    return rng.choice(len(weights), size=size, p=weights / weights.sum())


def synthetic_population(rng, areas, rows=20_000):
    """People with a true race and gender (kept apart, for comparison), a surname, a first
    name, a ZIP+4 code and a loan decision that disfavours some groups."""
    area = draw(rng, areas["POPULATION"], rows)
    makeup = areas[RACES].to_numpy()[area]
    race = (makeup.cumsum(axis=1) > rng.random((rows, 1))).argmax(axis=1)
    # Surname by race: the bearers of each surname split by its race make-up.
    names = np.array(list(SURNAMES), dtype=object)
    surname = np.empty(rows, dtype=object)
    for r in range(len(RACES)):
        of_race = race == r
        bearers = [count * shares[r] for count, shares in SURNAMES.values()]
        surname[of_race] = names[draw(rng, bearers, of_race.sum())]
    rare = surname == "<DEFAULT>"
    surname[rare] = rng.choice(RARE_SURNAMES, rare.sum())
    female = rng.random(rows) < 0.5
    forenames = list(FORENAMES)
    female_weights = [count * share for count, share in FORENAMES.values()]
    male_weights = [count * (1 - share) for count, share in FORENAMES.values()]
    first = np.where(female, np.array(forenames)[draw(rng, female_weights, rows)],
                     np.array(forenames)[draw(rng, male_weights, rows)]).astype(object)
    number = rng.integers(1, 4, rows)
    zip5, group = areas["ZIP5"].to_numpy()[area], areas["BLKGRP"].to_numpy()[area]
    codes = [f"{z}-{g}{n:03d}" for z, g, n in zip(zip5, group, number)]
    people = pd.DataFrame({"applicant": rng.permutation(rows) + 100_000, "first_name": first,
                           "last_name": surname, "zip9": codes})
    # Names as they come: mixed case, suffixes, double names, a few unknown first names and
    # missing ZIP+4 codes.
    people["first_name"] = people["first_name"].str.title()
    title_case = rng.random(rows) < 0.7
    people.loc[title_case, "last_name"] = people.loc[title_case, "last_name"].str.title()
    double = rng.random(rows) < 0.03
    second = rng.choice(["Lopez", "Smith", "Kim"], double.sum())
    people.loc[double, "last_name"] += pd.Series(second, index=people.index[double]).radd("-")
    people.loc[rng.random(rows) < 0.03, "last_name"] += " Jr"
    people.loc[rng.random(rows) < 0.03, "first_name"] += " Lee"
    people.loc[rng.random(rows) < 0.02, "first_name"] = "Zelphia"
    people.loc[rng.random(rows) < 0.02, "zip9"] = None
    penalty = 0.8 * (race == 1) + 0.5 * (race == 5) + 0.3 * female
    people["approved"] = (rng.random(rows) < 1 / (1 + np.exp(-(0.9 - penalty)))).astype(int)
    truth = pd.DataFrame(np.eye(len(RACES))[race], columns=RACES)
    truth["Female"], truth["Male"] = female * 1.0, 1.0 - female
    return people, truth


@contextmanager
def reference_data(folder: Path):
    """The cache folder of the estimators set to ``folder`` for the block; the data server's
    address set to a closed local port, so a table missing from the folder fails at once
    instead of being fetched."""
    saved = _cache.CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR, const.DI_DATA_BASE_URL
    _cache.CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR = str(folder)
    const.DI_DATA_BASE_URL = "http://127.0.0.1:9"
    try:
        yield
    finally:
        _cache.CONFIG.DEMOGRAPHIC_ESTIMATION_DATA_DIR, const.DI_DATA_BASE_URL = saved


def air_of(groups, outcome):
    return nv.adverse_impact_ratio(
        group_data=groups,
        protected_groups=["Black", "Hispanic", "Asian/PI", "Female"],
        reference_groups=["White", "White", "White", "Male"],
        group_categories=["Race/Ethnicity"] * 3 + ["Gender"],
        outcome=outcome,
        air_threshold=0.8,
        percent_difference_threshold=0.05,
    )


def section(title: str):
    print("\n" + title)
    print("=" * len(title))


def estimation_demo(seed: int = 5):
    """Estimates race and gender for the synthetic population and measures the approvals
    on the estimated probabilities; returns the estimate and the two AIR results."""
    rng = np.random.default_rng(seed)
    areas = block_groups(rng)
    people, truth = synthetic_population(rng, areas)
    with tempfile.TemporaryDirectory() as folder, reference_data(Path(folder)):
        write_reference_tables(Path(folder), areas)
        estimate = nv.demographic_estimation(
            people,
            unique_id_column="applicant",
            first_name_column="first_name",
            last_name_column="last_name",
            zip9_column="zip9",
        )

    section(f"Race and gender estimated for {len(people):,} applicants from names and ZIP+4 codes")
    print(estimate.report.data.to_string(formatters={"Percent": "{:.2%}".format}))
    print()
    print(estimate.output.head(8).to_string(float_format="{:.3f}".format))

    section("Adverse impact ratio of approvals on the estimated probabilities")
    output = estimate.output
    female = output[const.FEMALE_PCT]
    groups = output[RACES].assign(Female=female, Male=1.0 - female)
    estimated = air_of(groups, output["approved"])
    print(estimated.summary_table.to_string())
    actual = air_of(truth, people["approved"])
    print("\nAIR on the estimated probabilities beside the AIR on the true groups (known here only")
    print("because the population is synthetic):")
    both = pd.DataFrame({"Estimated": estimated.summary_table["AIR"], "True": actual.summary_table["AIR"]})
    print(both.dropna().to_string(float_format="{:.3f}".format))
    return estimate, estimated, actual


if __name__ == "__main__":
    with pd.option_context("display.width", 200, "display.max_columns", 20):
        estimation_demo()
