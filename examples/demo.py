"""A demonstration analysis on synthetic lending decisions.

Run with `make demo`. It builds a table of applicants with race (as BISG-style
probabilities) and gender (0/1), approval decisions that favour some groups, and
runs the significance tests and the result records of the library on it.
"""
import numpy as np
import pandas as pd

import nalvo_vuzozodov as nv
from nalvo_vuzozodov.statistical_significance import fishers_or_chi_squared, stacked_regression

RACE = ["White", "Black", "Hispanic", "Asian/PI"]


def synthetic_applicants(rows: int = 20_000, seed: int = 11) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    # Race as probabilities (as an estimator would give them), gender as 0/1.
    race = pd.DataFrame(rng.dirichlet([0.3, 0.15, 0.15, 0.1], rows), columns=RACE)
    female = rng.integers(0, 2, rows).astype(float)
    base = 0.55 - 0.12 * race["Black"] - 0.07 * race["Hispanic"] - 0.03 * female
    approved = (rng.random(rows) < base).astype(int)
    score = rng.normal(600 + 40 * race["White"] - 25 * race["Black"], 50)
    frame = race.assign(Female=female, Male=1.0 - female, Approved=approved, Score=score)
    frame["Weight"] = rng.uniform(0.5, 1.5, rows)
    return frame


def main():
    data = synthetic_applicants()
    groups = data[RACE + ["Female", "Male"]]
    protected = ["Black", "Hispanic", "Asian/PI", "Female"]
    reference = ["White", "White", "White", "Male"]
    categories = ["Race/Ethnicity"] * 3 + ["Gender"]

    print(f"nalvo_vuzozodov {nv.__version__}: {len(data):,} synthetic applicants\n")

    test = fishers_or_chi_squared(
        groups, protected, reference, categories, data["Approved"], sample_weight=data["Weight"]
    )
    print("Approval, Fisher's exact or chi-squared test per protected group:")
    print(test.summary_table.to_string(), "\n")

    regression = stacked_regression(groups, protected, reference, categories, data["Score"])
    print("Score, stacked weighted regression:")
    print(regression.summary_table.to_string(), "\n")

    for name in ["adverse_impact_ratio", "odds_ratio", "relative_rate", "standardized_mean_difference"]:
        metric = getattr(nv, name, None)
        if metric is None:
            continue
        outcome = data["Score"] if "mean_difference" in name else data["Approved"]
        result = metric(
            group_data=groups,
            protected_groups=protected,
            reference_groups=reference,
            group_categories=categories,
            outcome=outcome,
        )
        print(f"{name}:")
        print(result.summary_table.to_string())
        print(result, "\n")


if __name__ == "__main__":
    main()
