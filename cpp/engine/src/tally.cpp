#include "nalvo_engine/tally.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "nalvo_engine/compensated_sum.hpp"
#include "nalvo_engine/simd.hpp"
#include "nalvo_engine/validate_blocks.hpp"

namespace nalvo {

namespace {

// The running totals of one membership column.
struct ColumnTotals {
    std::uint64_t count = 0, favorable_count = 0, label_count = 0;
    CompensatedSum total, favorable, label;
};

// The terms of kLanes rows: weighted memberships, and their products with the outcome
// and the label, each 0 where it is NaN.
struct TallyTerms {
    Lanes total, favorable, label;
    NALVO_INLINE void operator+=(const TallyTerms& o) {
        total += o.total;
        favorable += o.favorable;
        label += o.label;
    }
};

// Scanning of the raw membership values alongside the sums (see ColumnScan): none, or as
// the first column of its category, or as another one.
enum class ScanMode { None, First, Other };

// The sums of one membership column over one block of rows, added into its totals (see
// sum_rows), and with a scan mode the group checks' flags of its values. Rows past the
// end of the block are read as missing memberships, which add nothing. The first
// `next_n` rows at `next`, the column's next block, are read ahead into the cache
// meanwhile.
template <bool Weighted, bool Outcome, bool Label, ScanMode Scan>
NALVO_INLINE void block_sums_impl(const double* m, const double* w, const double* o,
                                  const double* l, std::size_t n, const double* next,
                                  std::size_t next_n, ColumnTotals& out, ColumnScan& scan) {
    LaneSum total, favorable, label;
    LaneCount count, favorable_count, label_count;
    ColumnScan flags = scan;  // kept in registers: the pattern cannot point into it
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto terms = [&](std::size_t i, std::size_t r) NALVO_INLINE_LAMBDA {
        TallyTerms t{};
        if (i < next_n && i % 8 == 0) __builtin_prefetch(next + i);  // a cache line a time
        const Lanes member = load_rows(m + i, r, nan);
        Lanes p = member;
        if constexpr (Weighted) p *= load_rows(w + i, r, 0.0);
        const LaneMask ok = present(p);
        if constexpr (Scan != ScanMode::None) {
            flags.add<Scan == ScanMode::First>(i, member, Weighted ? present(member) : ok);
        }
        count.add(ok);
        t.total = keep(p, ok);
        if constexpr (Outcome) {
            const Lanes f = p * load_rows(o + i, r, 0.0);
            const LaneMask fok = present(f);
            favorable_count.add(fok);
            t.favorable = keep(f, fok);
        }
        if constexpr (Label) {
            const Lanes f = p * load_rows(l + i, r, 0.0);
            const LaneMask lok = present(f);
            label_count.add(lok);
            t.label = keep(f, lok);
        }
        return t;
    };
    sum_rows(n, terms, [&](const TallyTerms& t) NALVO_INLINE_LAMBDA {
        total.add(t.total);
        if constexpr (Outcome) favorable.add(t.favorable);
        if constexpr (Label) label.add(t.label);
    });
    scan = flags;
    out.count += count.value();
    total.into(out.total);
    if constexpr (Outcome) {
        out.favorable_count += favorable_count.value();
        favorable.into(out.favorable);
    }
    if constexpr (Label) {
        out.label_count += label_count.value();
        label.into(out.label);
    }
}

template <ScanMode Scan>
NALVO_INLINE void block_sums_scanned(const double* m, const double* w, const double* o,
                                     const double* l, std::size_t n, const double* next,
                                     std::size_t next_n, ColumnTotals& out, ColumnScan& scan) {
    const int mode = (w ? 4 : 0) | (o ? 2 : 0) | (l ? 1 : 0);
    switch (mode) {
        case 0: block_sums_impl<false, false, false, Scan>(m, w, o, l, n, next, next_n, out, scan); break;
        case 1: block_sums_impl<false, false, true, Scan>(m, w, o, l, n, next, next_n, out, scan); break;
        case 2: block_sums_impl<false, true, false, Scan>(m, w, o, l, n, next, next_n, out, scan); break;
        case 3: block_sums_impl<false, true, true, Scan>(m, w, o, l, n, next, next_n, out, scan); break;
        case 4: block_sums_impl<true, false, false, Scan>(m, w, o, l, n, next, next_n, out, scan); break;
        case 5: block_sums_impl<true, false, true, Scan>(m, w, o, l, n, next, next_n, out, scan); break;
        case 6: block_sums_impl<true, true, false, Scan>(m, w, o, l, n, next, next_n, out, scan); break;
        default: block_sums_impl<true, true, true, Scan>(m, w, o, l, n, next, next_n, out, scan); break;
    }
}

// The sums of a block of column m (weights, outcome and label where not null), with the
// scan of its values when `scan` is given.
NALVO_CLONES
void block_sums(const double* m, const double* w, const double* o, const double* l,
                std::size_t n, const double* next, std::size_t next_n, ColumnTotals& out,
                ColumnScan* scan) {
    ColumnScan none;
    if (!scan) {
        block_sums_scanned<ScanMode::None>(m, w, o, l, n, next, next_n, out, none);
    } else if (scan->first) {
        block_sums_scanned<ScanMode::First>(m, w, o, l, n, next, next_n, out, *scan);
    } else {
        block_sums_scanned<ScanMode::Other>(m, w, o, l, n, next, next_n, out, *scan);
    }
}

}  // namespace

namespace {

// Rows of a block: the weights, outcome and label of a block stay in the first-level
// cache while every membership column passes over them.
constexpr std::size_t kTallyRows = 512;

TallyResult tally(const std::vector<AnyColumn>& members, const AnyColumn& weight,
                  const AnyColumn& outcome, const AnyColumn& label, std::size_t rows,
                  std::size_t first, std::size_t stop, GroupScanState* scan,
                  TallyScans* scans) {
    check_rows(members, rows, "a membership column");
    check_rows(weight, rows, "sample_weight");
    check_rows(outcome, rows, "outcome");
    check_rows(label, rows, "label");
    check_range(first, stop, rows);

    const std::size_t columns = members.size();
    std::vector<ColumnTotals> totals(columns);
    std::vector<double> member_buffer(kTallyRows), weight_buffer(kTallyRows),
        outcome_buffer(kTallyRows), label_buffer(kTallyRows);

    for (std::size_t start = first; start < stop; start += kTallyRows) {
        const std::size_t n = std::min(kTallyRows, stop - start);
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
            const std::size_t ahead = rows_ahead(members[j], start, n, stop);
            const double* next = ahead ? m + n : nullptr;
            if (scan) {
                ColumnScan column = scan->start(j);
                block_sums(m, w, o, l, n, next, ahead, totals[j], &column);
                scan->finish(j, column, m, n);
            } else {
                block_sums(m, w, o, l, n, next, ahead, totals[j], nullptr);
            }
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
        r.count[j] = static_cast<double>(totals[j].count);
        r.total[j] = totals[j].total.value();
        r.favorable[j] = totals[j].favorable.value();
        r.favorable_count[j] = static_cast<double>(totals[j].favorable_count);
        r.label[j] = totals[j].label.value();
        r.label_count[j] = static_cast<double>(totals[j].label_count);
    }
    return r;
}

}  // namespace

TallyResult group_tally(const std::vector<AnyColumn>& members, const AnyColumn& weight,
                        const AnyColumn& outcome, const AnyColumn& label, std::size_t rows,
                        std::size_t start, std::size_t stop) {
    return tally(members, weight, outcome, label, rows, start, stop, nullptr, nullptr);
}

TallyResult checked_group_tally(const std::vector<AnyColumn>& members,
                                const std::vector<int>& category, std::size_t categories,
                                const AnyColumn& weight, const AnyColumn& outcome,
                                const AnyColumn& label, std::size_t rows, std::size_t start,
                                std::size_t stop, TallyScans& scans) {
    GroupScanState state(category, categories, members.size());
    TallyResult result =
        tally(members, weight, outcome, label, rows, start, stop, &state, &scans);
    scans.groups = state.scan;
    return result;
}

}  // namespace nalvo
