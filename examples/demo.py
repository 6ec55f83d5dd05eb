"""A demonstration analysis on synthetic lending decisions.

Run with `make demo`. It builds a table of applicants with race (as probabilities, as a
surname-and-geography estimator gives them) and gender (0/1), approval decisions and
credit scores that favour some groups, and measures the gaps with the library: adverse
impact ratio, odds ratio, relative rate, standardized mean differences, the group
significance tests, and a workbook export.

It then estimates race and gender for a second synthetic population that records
neither, from surnames, first names and ZIP+4 codes, and runs the adverse impact ratio on
the estimated probabilities. The reference tables come from estimation_demo.py, which
writes small made-up tables into a temporary cache folder: nothing is downloaded.
"""
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd

import nalvo_vuzozodov as nv
from estimation_demo import estimation_demo
from nalvo_vuzozodov.statistical_significance import fishers_or_chi_squared, stacked_regression

RACE = ["White", "Black", "Hispanic", "Asian/PI"]
PROTECTED = ["Black", "Hispanic", "Asian/PI", "Female"]
REFERENCE = ["White", "White", "White", "Male"]
CATEGORIES = ["Race/Ethnicity"] * 3 + ["Gender"]


def synthetic_applicants(rows: int = 200_000, seed: int = 11) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    race = pd.DataFrame(rng.dirichlet([0.3, 0.15, 0.15, 0.1], rows), columns=RACE)
    female = rng.integers(0, 2, rows).astype(float)
    score = rng.normal(640 + 30 * race["White"] - 25 * race["Black"] - 10 * female, 60)
    approved = (score + rng.normal(0, 40, rows) > 650).astype(int)
    truth = (score + rng.normal(0, 60, rows) > 640).astype(int)
    frame = race.assign(Female=female, Male=1.0 - female)
    frame["Approved"], frame["Repaid"], frame["Score"] = approved, truth, score
    frame["Predicted"] = 1 / (1 + np.exp(-(score - 640) / 40))
    frame["Weight"] = rng.uniform(0.5, 1.5, rows)
    return frame


def section(title: str):
    print("\n" + title)
    print("=" * len(title))


def main():
    data = synthetic_applicants()
    groups = data[RACE + ["Female", "Male"]]
    common = dict(
        group_data=groups,
        protected_groups=PROTECTED,
        reference_groups=REFERENCE,
        group_categories=CATEGORIES,
    )
    print(f"nalvo_vuzozodov {nv.__version__}: {len(data):,} synthetic applicants")
    shown = pd.option_context("display.width", 200, "display.max_columns", 20)

    with shown:
        section("Adverse impact ratio of approvals (weighted)")
        air = nv.adverse_impact_ratio(
            **common,
            outcome=data["Approved"],
            air_threshold=0.8,
            percent_difference_threshold=0.05,
            label=data["Repaid"],
            sample_weight=data["Weight"],
        )
        print(air.summary_table.to_string())
        print(air)

        section("Odds ratio of approvals")
        odds = nv.odds_ratio(
            **common, outcome=data["Approved"], odds_ratio_threshold=0.8, percent_difference_threshold=0.05
        )
        print(odds.summary_table.to_string())

        section("Relative rate of denials")
        rate = nv.relative_rate(
            **common, outcome=data["Approved"], ratio_threshold=1.25, percent_difference_threshold=0.05
        )
        print(rate.summary_table.to_string())

        section("Standardized mean difference of scores")
        smd = nv.standardized_mean_difference(
            **common, outcome=data["Score"], smd_threshold=-20.0, lower_score_favorable=False
        )
        print(smd.summary_table.to_string())

        section("Residual standardized mean difference of the model")
        residual = nv.residual_standardized_mean_difference(
            **common,
            prediction=data["Predicted"],
            label=data["Repaid"],
            residual_smd_threshold=-2.0,
            lower_score_favorable=False,
        )
        print(residual.summary_table.to_string())

        section("Fisher's exact or chi-squared test of approvals")
        print(fishers_or_chi_squared(**common, outcome=data["Approved"]).summary_table.to_string())

        section("Stacked weighted regression of scores")
        print(stacked_regression(**common, outcome=data["Score"]).summary_table.to_string())

    section("Affected groups")
    for name, result in [("AIR", air), ("odds ratio", odds), ("relative rate", rate), ("SMD", smd)]:
        print(f"{name}: {', '.join(result.affected_groups) or 'none'}")

    workbook = Path(tempfile.mkdtemp()) / "adverse_impact_ratio.xlsx"
    air.to_excel(workbook)
    print(f"\nWorkbook written to {workbook}")

    with shown:
        estimation_demo()


if __name__ == "__main__":
    main()
