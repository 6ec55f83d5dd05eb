"""Speed of the 2x2 tests of many small tables at once.

Times `two_by_two_tests` on 5,000 small 2x2 tables (grand totals of 20 to 2,000, each
with a group of at most 100, so that Fisher's exact test decides every one, as for the
segments of a segmented adverse impact ratio) against SciPy's `fisher_exact` called
table by table, and checks that the p-values are the same to the last bit. The results
and the target go to benchmarks/two_by_two_tests.md.

Run after `make install`:
    .venv/bin/python benchmarks/two_by_two_tests.py [--tables 5000] [--repeats 7]
"""
import argparse
import platform
from pathlib import Path

import numpy as np
import scipy
from scipy.stats import fisher_exact

from nalvo_vuzozodov import const
from nalvo_vuzozodov.statistical_significance._fishers_or_chi_squared import two_by_two_tests
from run import median_seconds

RESULTS = Path(__file__).with_name("two_by_two_tests.md")

TARGET_SPEEDUP = 20.0  # at least this many times faster than fisher_exact table by table


def make_tables(count: int, seed: int = 2024) -> np.ndarray:
    """Tables of (favourable, unfavourable) for a small protected group of 1 to 100 and
    a reference group making the grand total 20 to 2,000, with favourable rates drawn
    around a common rate."""
    rng = np.random.default_rng(seed)
    total = rng.integers(20, 2001, count)
    protected = np.minimum(rng.integers(1, 101, count), total - 1)
    reference = total - protected
    rate = rng.uniform(0.1, 0.9, count)
    shift = rng.normal(0.0, 0.1, count)
    favorable_p = rng.binomial(protected, np.clip(rate + shift, 0.0, 1.0))
    favorable_r = rng.binomial(reference, rate)
    cells = np.stack(
        [favorable_p, protected - favorable_p, favorable_r, reference - favorable_r], axis=1
    )
    return cells.reshape(count, 2, 2).astype(np.float64)


def one_by_one(tables: np.ndarray) -> np.ndarray:
    return np.array([fisher_exact(table, alternative="two-sided")[1] for table in tables])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tables", type=int, default=5000)
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    tables = make_tables(args.tables)
    bound = const.MAX_FOR_FISHERS

    p_values, chi_squared = two_by_two_tests(tables, bound)
    assert np.isnan(chi_squared).all(), "a table went to the chi-squared test"
    reference = one_by_one(tables)
    identical = bool(np.array_equal(p_values, reference, equal_nan=True))

    # Side by side in one run: the machine is shared, so both see the same load.
    ours = median_seconds(lambda: two_by_two_tests(tables, bound), args.repeats)
    scipy_time = median_seconds(lambda: one_by_one(tables), max(1, args.repeats // 3))
    speedup = scipy_time / ours
    verdict = "met" if speedup >= TARGET_SPEEDUP else "MISSED"
    totals = tables.sum(axis=(1, 2))
    lines = [
        "| tables | `two_by_two_tests` (s) | `fisher_exact` per table (s) | speed-up | "
        "per table, ours (µs) | per table, SciPy (µs) |",
        "|---:|---:|---:|---:|---:|---:|",
        f"| {len(tables):,} | {ours:.4f} | {scipy_time:.3f} | {speedup:.1f}x | "
        f"{ours / len(tables) * 1e6:.1f} | {scipy_time / len(tables) * 1e6:.1f} |",
    ]
    text = "\n".join(
        [
            "# Benchmark of the 2x2 tests of many small tables",
            "",
            f"Machine: {platform.machine()}, Python {platform.python_version()}, NumPy "
            f"{np.__version__}, SciPy {scipy.__version__}. {len(tables):,} tables with grand "
            f"totals of {totals.min():,.0f} to {totals.max():,.0f} (median "
            f"{np.median(totals):,.0f}), each with a protected group of at most 100, so "
            "Fisher's exact test decides all of them. Times are medians.",
            "",
            *lines,
            "",
            f"P-values the same as SciPy's to the last bit: {'yes' if identical else 'NO'}.",
            "",
            "## Target",
            "",
            f"- at least {TARGET_SPEEDUP:.0f}x faster than `fisher_exact` table by table: "
            f"{speedup:.1f}x ({verdict})",
            "",
        ]
    )
    RESULTS.write_text(text)
    print(text)


if __name__ == "__main__":
    main()
