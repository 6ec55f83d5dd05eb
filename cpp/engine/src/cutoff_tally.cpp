#include "nalvo_engine/cutoff_tally.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "nalvo_engine/compensated_sum.hpp"
#include "nalvo_engine/simd.hpp"
#include "nalvo_engine/validate_blocks.hpp"

namespace nalvo {

namespace {

// Up to this many cut-offs a score's place is counted by comparing with each of them.
constexpr std::size_t kLinearPlaces = 16;

// The place of each score among the sorted distinct cut-offs u (d of them), so that a
// row is favourable at u[k] exactly when its place is <= k (lower scores favourable:
// place = number of cut-offs below the score; NaN d + 1), or > k (higher scores
// favourable: place = number of cut-offs at or below the score; NaN 0).
NALVO_CLONES
void places(const double* s, std::size_t n, const std::vector<double>& u, bool higher,
            std::int64_t* out) {
    const std::size_t d = u.size();
    if (d <= kLinearPlaces) {
        // Count the cut-offs on each side, one cut-off at a time over the whole block.
        std::fill(out, out + n, std::int64_t{0});
        for (std::size_t k = 0; k < d; ++k) {
            const double c = u[k];
            if (higher) {
                for (std::size_t i = 0; i < n; ++i) out[i] += c <= s[i] ? 1 : 0;
            } else {
                for (std::size_t i = 0; i < n; ++i) out[i] += c < s[i] ? 1 : 0;
            }
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const auto at = higher ? std::upper_bound(u.begin(), u.end(), s[i])
                                   : std::lower_bound(u.begin(), u.end(), s[i]);
            out[i] = at - u.begin();
        }
    }
    // A missing score compares false with every cut-off: never favourable.
    const std::int64_t missing = higher ? 0 : static_cast<std::int64_t>(d + 1);
    for (std::size_t i = 0; i < n; ++i) out[i] = s[i] == s[i] ? out[i] : missing;
}

struct PlaceTotals {
    double count = 0, finite = 0;
    CompensatedSum total;
};

constexpr double kMax = std::numeric_limits<double>::max();

// p = m * w over a block; returns how many values of p are missing or infinite.
NALVO_CLONES
std::int64_t weighted_block(const double* m, const double* w, std::size_t n, double* p) {
    std::int64_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = m[i] * w[i];
        bad += std::fabs(p[i]) <= kMax ? 0 : 1;
    }
    return bad;
}

// How many values of a block are missing or infinite.
NALVO_CLONES
std::int64_t not_finite(const double* p, std::size_t n) {
    std::int64_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) bad += std::fabs(p[i]) <= kMax ? 0 : 1;
    return bad;
}

// The positions of the missing or infinite values of a block.
std::size_t list_not_finite(const double* p, std::size_t n, std::uint32_t* other) {
    std::size_t others = 0;
    for (std::size_t i = 0; i < n; ++i) {
        other[others] = static_cast<std::uint32_t>(i);
        others += std::fabs(p[i]) <= kMax ? 0 : 1;
    }
    return others;
}

// Per-place sums of the values of a block (only its finite values with `Finite`), in
// four interleaved sets, so that rows in the same place do not wait on each other's
// additions.
template <bool Finite>
void place_sums(const double* p, const std::int64_t* place, std::size_t n, std::size_t places,
                double* sums) {
    double* s0 = sums;
    double* s1 = sums + places;
    double* s2 = sums + 2 * places;
    double* s3 = sums + 3 * places;
    auto value = [](double x) {
        if constexpr (Finite) return std::fabs(x) <= kMax ? x : 0.0;
        return x;
    };
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0[place[i]] += value(p[i]);
        s1[place[i + 1]] += value(p[i + 1]);
        s2[place[i + 2]] += value(p[i + 2]);
        s3[place[i + 3]] += value(p[i + 3]);
    }
    for (; i < n; ++i) s0[place[i]] += value(p[i]);
}

// Sum of p * label over the terms that are present, and their number, in four explicit
// lanes (added in a fixed order, so the result does not depend on the build).
NALVO_CLONES
void label_sums(const double* p, const double* l, std::size_t n, double& sum, double& count) {
    double s[4] = {0, 0, 0, 0}, c[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            const double f = p[i + k] * l[i + k];
            const bool ok = f == f;
            s[k] += ok ? f : 0.0;
            c[k] += ok ? 1.0 : 0.0;
        }
    }
    for (; i < n; ++i) {
        const double f = p[i] * l[i];
        const bool ok = f == f;
        s[0] += ok ? f : 0.0;
        c[0] += ok ? 1.0 : 0.0;
    }
    sum += (s[0] + s[1]) + (s[2] + s[3]);
    count += (c[0] + c[1]) + (c[2] + c[3]);
}

CutoffTally tally(const std::vector<AnyColumn>& members, const AnyColumn& scores,
                  const std::vector<double>& cutoffs, bool higher_favorable,
                  const AnyColumn& weight, const AnyColumn& label, std::size_t rows,
                  std::size_t first, std::size_t stop, GroupScanState* scan) {
    check_rows(members, rows, "a membership column");
    check_rows(scores, rows, "scores");
    check_rows(weight, rows, "sample_weight");
    check_rows(label, rows, "label");
    check_range(first, stop, rows);

    std::vector<double> u;
    for (double c : cutoffs) {
        if (c == c) u.push_back(c);
    }
    std::sort(u.begin(), u.end());
    u.erase(std::unique(u.begin(), u.end()), u.end());
    const std::size_t d = u.size();
    const std::size_t place_count = d + 2;
    const std::size_t columns = members.size();

    std::vector<PlaceTotals> totals(place_count * columns);
    std::vector<CompensatedSum> label_sum(columns);
    std::vector<double> label_count(columns, 0.0);

    std::vector<double> score_buffer(kBlockRows), member_buffer(kBlockRows),
        weight_buffer(kBlockRows), label_buffer(kBlockRows), weighted(kBlockRows);
    std::vector<std::int64_t> place(kBlockRows);
    std::vector<std::uint32_t> other(kBlockRows);
    std::vector<double> place_rows(place_count), sums(4 * place_count);
    std::vector<double> missing(place_count), infinite(place_count), infinite_sum(place_count);

    for (std::size_t start = first; start < stop; start += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, stop - start);
        places(scores.block(start, n, score_buffer.data()), n, u, higher_favorable, place.data());
        std::fill(place_rows.begin(), place_rows.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i) place_rows[static_cast<std::size_t>(place[i])] += 1.0;
        const double* w = weight.given() ? weight.block(start, n, weight_buffer.data()) : nullptr;
        const double* l = label.given() ? label.block(start, n, label_buffer.data()) : nullptr;
        for (std::size_t j = 0; j < columns; ++j) {
            const double* p = members[j].block(start, n, member_buffer.data());
            if (scan) scan->add_block(j, p, n);
            std::int64_t bad;
            if (w) {
                bad = weighted_block(p, w, n, weighted.data());
                p = weighted.data();
            } else {
                bad = not_finite(p, n);
            }
            std::fill(sums.begin(), sums.end(), 0.0);
            std::size_t others = 0;
            if (bad == 0) {
                place_sums<false>(p, place.data(), n, place_count, sums.data());
            } else {
                place_sums<true>(p, place.data(), n, place_count, sums.data());
                others = list_not_finite(p, n, other.data());
            }
            // The rare missing and infinite values: a missing one is not present, an
            // infinite one is present but not finite.
            std::fill(missing.begin(), missing.end(), 0.0);
            std::fill(infinite.begin(), infinite.end(), 0.0);
            std::fill(infinite_sum.begin(), infinite_sum.end(), 0.0);
            for (std::size_t k = 0; k < others; ++k) {
                const std::size_t i = other[k];
                const auto b = static_cast<std::size_t>(place[i]);
                if (p[i] != p[i]) {
                    missing[b] += 1.0;
                } else {
                    infinite[b] += 1.0;
                    infinite_sum[b] += p[i];
                }
            }
            for (std::size_t b = 0; b < place_count; ++b) {
                const double present = place_rows[b] - missing[b];
                if (present == 0.0) continue;
                PlaceTotals& t = totals[b * columns + j];
                t.count += present;
                t.finite += present - infinite[b];
                t.total.add((sums[b] + sums[place_count + b]) +
                            (sums[2 * place_count + b] + sums[3 * place_count + b]));
                if (infinite[b] > 0.0) t.total.add(infinite_sum[b]);
            }
            if (l) {
                double block_label = 0.0, block_label_count = 0.0;
                label_sums(p, l, n, block_label, block_label_count);
                label_sum[j].add(block_label);
                label_count[j] += block_label_count;
            }
        }
    }

    CutoffTally r;
    r.count.assign(columns, 0.0);
    r.total.assign(columns, 0.0);
    r.label.assign(columns, 0.0);
    r.label_count = label_count;
    for (std::size_t j = 0; j < columns; ++j) {
        CompensatedSum sum;
        for (std::size_t b = 0; b < place_count; ++b) {
            r.count[j] += totals[b * columns + j].count;
            sum.add(totals[b * columns + j].total.value());
        }
        r.total[j] = sum.value();
        r.label[j] = label_sum[j].value();
    }

    r.favorable.assign(cutoffs.size() * columns, 0.0);
    r.favorable_count.assign(cutoffs.size() * columns, 0.0);
    for (std::size_t c = 0; c < cutoffs.size(); ++c) {
        const double cut = cutoffs[c];
        // The cut-off's position among the distinct ones; a NaN cut-off favours no row.
        const bool none = cut != cut;
        const std::size_t k =
            none ? 0 : static_cast<std::size_t>(std::lower_bound(u.begin(), u.end(), cut) - u.begin());
        for (std::size_t j = 0; j < columns; ++j) {
            CompensatedSum sum;
            double present = 0.0;
            for (std::size_t b = 0; b < place_count; ++b) {
                const PlaceTotals& t = totals[b * columns + j];
                const bool favorable = !none && (higher_favorable ? b > k : b <= k);
                if (favorable) {
                    // p * 1 is present wherever p is.
                    sum.add(t.total.value());
                    present += t.count;
                } else {
                    // p * 0 is present wherever p is finite.
                    present += t.finite;
                }
            }
            r.favorable[c * columns + j] = sum.value();
            r.favorable_count[c * columns + j] = present;
        }
    }
    return r;
}

}  // namespace

CutoffTally cutoff_tally(const std::vector<AnyColumn>& members, const AnyColumn& scores,
                         const std::vector<double>& cutoffs, bool higher_favorable,
                         const AnyColumn& weight, const AnyColumn& label, std::size_t rows,
                         std::size_t start, std::size_t stop) {
    return tally(members, scores, cutoffs, higher_favorable, weight, label, rows, start, stop,
                 nullptr);
}

CutoffTally checked_cutoff_tally(const std::vector<AnyColumn>& members,
                                 const std::vector<int>& category, std::size_t categories,
                                 const AnyColumn& scores, const std::vector<double>& cutoffs,
                                 bool higher_favorable, const AnyColumn& weight,
                                 const AnyColumn& label, std::size_t rows, std::size_t start,
                                 std::size_t stop, GroupScan& scan) {
    GroupScanState state(category, categories, members.size());
    CutoffTally result = tally(members, scores, cutoffs, higher_favorable, weight, label, rows,
                               start, stop, &state);
    scan = state.scan;
    return result;
}

}  // namespace nalvo
