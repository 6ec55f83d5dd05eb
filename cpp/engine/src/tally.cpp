#include "nalvo_engine/tally.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "nalvo_engine/compensated_sum.hpp"
#include "nalvo_engine/simd.hpp"
#include "nalvo_engine/validate_blocks.hpp"

namespace nalvo {

namespace {

struct BlockSums {
    double count = 0, total = 0, favorable = 0, favorable_count = 0, label = 0, label_count = 0;
};

// Plain reductions over a block; this file is built with reassociation allowed, so the
// compiler splits each sum into vector lanes.
template <bool Weighted, bool Outcome, bool Label>
NALVO_INLINE void block_sums_impl(const double* m, const double* w, const double* o,
                                  const double* l, std::size_t n, BlockSums& out) {
    double total = 0, fav = 0, lab = 0;
    std::int64_t count = 0, favc = 0, labc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double p = m[i];
        if constexpr (Weighted) p *= w[i];
        const bool present = p == p;
        count += present;
        total += present ? p : 0.0;
        if constexpr (Outcome) {
            const double f = p * o[i];
            const bool ok = f == f;
            favc += ok;
            fav += ok ? f : 0.0;
        }
        if constexpr (Label) {
            const double f = p * l[i];
            const bool ok = f == f;
            labc += ok;
            lab += ok ? f : 0.0;
        }
    }
    out.count += static_cast<double>(count);
    out.total += total;
    out.favorable += fav;
    out.favorable_count += static_cast<double>(favc);
    out.label += lab;
    out.label_count += static_cast<double>(labc);
}

NALVO_CLONES
void block_sums(const double* m, const double* w, const double* o, const double* l,
                std::size_t n, BlockSums& out) {
    const int mode = (w ? 4 : 0) | (o ? 2 : 0) | (l ? 1 : 0);
    switch (mode) {
        case 0: block_sums_impl<false, false, false>(m, w, o, l, n, out); break;
        case 1: block_sums_impl<false, false, true>(m, w, o, l, n, out); break;
        case 2: block_sums_impl<false, true, false>(m, w, o, l, n, out); break;
        case 3: block_sums_impl<false, true, true>(m, w, o, l, n, out); break;
        case 4: block_sums_impl<true, false, false>(m, w, o, l, n, out); break;
        case 5: block_sums_impl<true, false, true>(m, w, o, l, n, out); break;
        case 6: block_sums_impl<true, true, false>(m, w, o, l, n, out); break;
        default: block_sums_impl<true, true, true>(m, w, o, l, n, out); break;
    }
}

struct ColumnTotals {
    double count = 0, favorable_count = 0, label_count = 0;
    CompensatedSum total, favorable, label;
};

}  // namespace

namespace {

TallyResult tally(const std::vector<AnyColumn>& members, const AnyColumn& weight,
                  const AnyColumn& outcome, const AnyColumn& label, std::size_t rows,
                  GroupScanState* scan, TallyScans* scans) {
    check_rows(members, rows, "a membership column");
    check_rows(weight, rows, "sample_weight");
    check_rows(outcome, rows, "outcome");
    check_rows(label, rows, "label");

    const std::size_t columns = members.size();
    std::vector<ColumnTotals> totals(columns);
    std::vector<double> member_buffer(kBlockRows), weight_buffer(kBlockRows),
        outcome_buffer(kBlockRows), label_buffer(kBlockRows);

    for (std::size_t start = 0; start < rows; start += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, rows - start);
        const double* w = weight.given() ? weight.block(start, n, weight_buffer.data()) : nullptr;
        const double* o = outcome.given() ? outcome.block(start, n, outcome_buffer.data()) : nullptr;
        const double* l = label.given() ? label.block(start, n, label_buffer.data()) : nullptr;
        if (scans) {
            if (w) value_flags(w, n, scans->weight);
            if (o) value_flags(o, n, scans->outcome);
            if (l) value_flags(l, n, scans->label);
        }
        for (std::size_t j = 0; j < columns; ++j) {
            const double* m = members[j].block(start, n, member_buffer.data());
            if (scan) scan->add_block(j, m, n);
            BlockSums sums;
            block_sums(m, w, o, l, n, sums);
            ColumnTotals& t = totals[j];
            t.count += sums.count;
            t.total.add(sums.total);
            t.favorable_count += sums.favorable_count;
            t.favorable.add(sums.favorable);
            t.label_count += sums.label_count;
            t.label.add(sums.label);
        }
    }

    TallyResult r;
    r.count.resize(columns);
    r.total.resize(columns);
    r.favorable.resize(columns);
    r.favorable_count.resize(columns);
    r.label.resize(columns);
    r.label_count.resize(columns);
    for (std::size_t j = 0; j < columns; ++j) {
        r.count[j] = totals[j].count;
        r.total[j] = totals[j].total.value();
        r.favorable[j] = totals[j].favorable.value();
        r.favorable_count[j] = totals[j].favorable_count;
        r.label[j] = totals[j].label.value();
        r.label_count[j] = totals[j].label_count;
    }
    return r;
}

}  // namespace

TallyResult group_tally(const std::vector<AnyColumn>& members, const AnyColumn& weight,
                        const AnyColumn& outcome, const AnyColumn& label, std::size_t rows) {
    return tally(members, weight, outcome, label, rows, nullptr, nullptr);
}

TallyResult checked_group_tally(const std::vector<AnyColumn>& members,
                                const std::vector<int>& category, std::size_t categories,
                                const AnyColumn& weight, const AnyColumn& outcome,
                                const AnyColumn& label, std::size_t rows, TallyScans& scans) {
    GroupScanState state(category, categories, members.size());
    TallyResult result = tally(members, weight, outcome, label, rows, &state, &scans);
    scans.groups = state.scan;
    return result;
}

}  // namespace nalvo
