#include "nalvo_engine/confusion.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "nalvo_engine/compensated_sum.hpp"
#include "nalvo_engine/simd.hpp"
#include "nalvo_engine/validate_blocks.hpp"

namespace nalvo {

namespace {

// Sums are kept in this many independent lanes, so the compiler can hold each in one
// vector register without reordering any single sum (this file is built without
// reassociation).
constexpr std::size_t kLanes = 4;

// The class of a row, from its prediction and label: bit 0 the prediction is 1, bit 1
// the label is 1, bit 2 the prediction is neither 0 nor 1, bit 3 the label is neither.
// Cells 0 .. 3 are tn, fp, fn and tp; a row of class 4 or more belongs to no cell.
constexpr std::int64_t kPredictionOne = 1, kLabelOne = 2, kBadPrediction = 4, kBadLabel = 8;

NALVO_CLONES
void classify(const double* __restrict prediction, const double* __restrict label, std::size_t n,
              std::int64_t* __restrict out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double o = prediction[i], l = label[i];
        out[i] = (o == 1.0 ? kPredictionOne : 0) | (l == 1.0 ? kLabelOne : 0) |
                 (o == 0.0 || o == 1.0 ? 0 : kBadPrediction) |
                 (l == 0.0 || l == 1.0 ? 0 : kBadLabel);
    }
}

bool any_infinite(const double* x, std::size_t n) {
    constexpr double big = std::numeric_limits<double>::max();
    std::int64_t infinite = 0;
    for (std::size_t i = 0; i < n; ++i) infinite |= x[i] > big || x[i] < -big;
    return infinite != 0;
}

// The sums of one column over one block of rows, in kLanes lanes each.
struct Lanes {
    double count[kLanes] = {}, total[kLanes] = {}, label[kLanes] = {}, label_count[kLanes] = {};
    double cell[4][kLanes] = {};
    std::int64_t seen[kLanes] = {};  // classes of the present rows, or-ed together
};

// One row into lane k.
template <bool Weighted>
NALVO_INLINE void add_row(Lanes& s, std::size_t k, double m, double w, double l, std::int64_t c) {
    double p = m;
    if constexpr (Weighted) p *= w;
    const bool present = p == p;
    const double v = present ? p : 0.0;
    s.count[k] += present ? 1.0 : 0.0;
    s.total[k] += v;
    const double pl = p * l;
    const bool labelled = pl == pl;
    s.label[k] += labelled ? pl : 0.0;
    s.label_count[k] += labelled ? 1.0 : 0.0;
    for (std::int64_t cell = 0; cell < 4; ++cell) s.cell[cell][k] += c == cell ? v : 0.0;
    s.seen[k] |= present ? c : 0;
}

#if defined(__GNUC__)
// The helpers below are always inlined, so the calling convention of vector values
// (which differs between the baseline and the AVX2 clone) never applies to them.
#pragma GCC diagnostic ignored "-Wpsabi"
// Four rows at a time in explicit vector lanes (GNU vector extensions): lane k of every
// sum only ever adds rows i with i % 4 == k, in row order, so no sum is reordered.
typedef double VD __attribute__((vector_size(kLanes * sizeof(double))));
typedef std::int64_t VI __attribute__((vector_size(kLanes * sizeof(double))));

NALVO_INLINE VD load(const double* p) {
    VD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
NALVO_INLINE VI load(const std::int64_t* p) {
    VI v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// x where the mask is set, +0.0 elsewhere.
NALVO_INLINE VD keep(const VD& x, const VI& mask) {
    return reinterpret_cast<VD>(reinterpret_cast<VI>(x) & mask);
}
NALVO_INLINE void store(double* to, const VD& x) { std::memcpy(to, &x, sizeof x); }
NALVO_INLINE void store(std::int64_t* to, const VI& x) { std::memcpy(to, &x, sizeof x); }

template <bool Weighted>
NALVO_INLINE void block_lanes_impl(const double* m, const double* w, const double* l,
                                   const std::int64_t* c, std::size_t n, Lanes& s) {
    static_assert(kLanes == 4, "the constants below have four lanes");
    const VD one = {1.0, 1.0, 1.0, 1.0};
    const VI one_bits = reinterpret_cast<VI>(one);
    VD count = {}, total = {}, label = {}, label_count = {}, cell0 = {}, cell1 = {}, cell2 = {},
       cell3 = {};
    VI seen = {};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        VD p = load(m + i);
        if constexpr (Weighted) p *= load(w + i);
        const VI present = p == p;
        const VD v = keep(p, present);
        count += reinterpret_cast<VD>(present & one_bits);
        total += v;
        const VD pl = p * load(l + i);
        const VI labelled = pl == pl;
        label += keep(pl, labelled);
        label_count += reinterpret_cast<VD>(labelled & one_bits);
        const VI cls = load(c + i);
        cell0 += keep(v, cls == 0);
        cell1 += keep(v, cls == 1);
        cell2 += keep(v, cls == 2);
        cell3 += keep(v, cls == 3);
        seen |= cls & present;
    }
    store(s.count, count);
    store(s.total, total);
    store(s.label, label);
    store(s.label_count, label_count);
    store(s.cell[0], cell0);
    store(s.cell[1], cell1);
    store(s.cell[2], cell2);
    store(s.cell[3], cell3);
    store(s.seen, seen);
    for (; i < n; ++i) add_row<Weighted>(s, i % kLanes, m[i], Weighted ? w[i] : 1.0, l[i], c[i]);
}
#else
template <bool Weighted>
void block_lanes_impl(const double* m, const double* w, const double* l, const std::int64_t* c,
                      std::size_t n, Lanes& s) {
    for (std::size_t i = 0; i < n; ++i) {
        add_row<Weighted>(s, i % kLanes, m[i], Weighted ? w[i] : 1.0, l[i], c[i]);
    }
}
#endif

NALVO_CLONES
void block_lanes_weighted(const double* m, const double* w, const double* l, const std::int64_t* c,
                          std::size_t n, Lanes& s) {
    block_lanes_impl<true>(m, w, l, c, n, s);
}

NALVO_CLONES
void block_lanes_plain(const double* m, const double* l, const std::int64_t* c, std::size_t n,
                       Lanes& s) {
    block_lanes_impl<false>(m, nullptr, l, c, n, s);
}

struct ColumnTotals {
    CompensatedSum total, label, cell[4];
    double count = 0, label_count = 0;  // exact: whole numbers far below 2^53
    std::int64_t seen = 0;
};

void add_block(ColumnTotals& t, const Lanes& s) {
    for (std::size_t k = 0; k < kLanes; ++k) {
        t.count += s.count[k];
        t.label_count += s.label_count[k];
        t.total.add(s.total[k]);
        t.label.add(s.label[k]);
        for (int cell = 0; cell < 4; ++cell) t.cell[cell].add(s.cell[cell][k]);
        t.seen |= s.seen[k];
    }
}

}  // namespace

ConfusionResult confusion_tally(const std::vector<AnyColumn>& members,
                                const std::vector<int>& category, std::size_t categories,
                                const AnyColumn& weight, const AnyColumn& prediction,
                                const AnyColumn& label, std::size_t rows,
                                ConfusionScans& scans) {
    check_rows(members, rows, "a membership column");
    check_rows(weight, rows, "sample_weight");
    if (!prediction.given() || !label.given()) {
        throw std::invalid_argument("a prediction and a label are needed");
    }
    check_rows(prediction, rows, "prediction");
    check_rows(label, rows, "label");

    const std::size_t columns = members.size();
    GroupScanState state(category, categories, columns);
    std::vector<ColumnTotals> totals(columns);
    std::vector<double> member_buffer(kBlockRows), weight_buffer(kBlockRows),
        prediction_buffer(kBlockRows), label_buffer(kBlockRows);
    std::vector<std::int64_t> classes(kBlockRows);

    for (std::size_t start = 0; start < rows; start += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, rows - start);
        const double* w = weight.given() ? weight.block(start, n, weight_buffer.data()) : nullptr;
        const double* o = prediction.block(start, n, prediction_buffer.data());
        const double* l = label.block(start, n, label_buffer.data());
        if (w) {
            value_flags(w, n, scans.weight);
            if (any_infinite(w, n)) scans.weight_infinite = true;
        }
        value_flags(o, n, scans.prediction);
        value_flags(l, n, scans.label);
        classify(o, l, n, classes.data());
        for (std::size_t j = 0; j < columns; ++j) {
            const double* m = members[j].block(start, n, member_buffer.data());
            state.add_block(j, m, n);
            if (!scans.member_infinite && any_infinite(m, n)) scans.member_infinite = true;
            Lanes lanes;
            if (w) {
                block_lanes_weighted(m, w, l, classes.data(), n, lanes);
            } else {
                block_lanes_plain(m, l, classes.data(), n, lanes);
            }
            add_block(totals[j], lanes);
        }
    }
    scans.groups = state.scan;

    ConfusionResult r;
    for (auto* v : {&r.count, &r.total, &r.label, &r.label_count, &r.tn, &r.fp, &r.fn, &r.tp}) {
        v->resize(columns);
    }
    r.bad_prediction.resize(columns);
    r.bad_label.resize(columns);
    for (std::size_t j = 0; j < columns; ++j) {
        const ColumnTotals& t = totals[j];
        r.count[j] = t.count;
        r.total[j] = t.total.value();
        r.label[j] = t.label.value();
        r.label_count[j] = t.label_count;
        r.tn[j] = t.cell[0].value();
        r.fp[j] = t.cell[1].value();
        r.fn[j] = t.cell[2].value();
        r.tp[j] = t.cell[3].value();
        r.bad_prediction[j] = (t.seen & kBadPrediction) != 0;
        r.bad_label[j] = (t.seen & kBadLabel) != 0;
    }
    return r;
}

namespace {

NALVO_CLONES
void member_block_flags(const double* x, std::size_t n, std::int64_t& not_binary,
                        std::int64_t& infinite) {
    constexpr double big = std::numeric_limits<double>::max();
    std::int64_t odd = 0, inf = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        odd |= v == v && v != 0.0 && v != 1.0;
        inf |= v > big || v < -big;
    }
    not_binary |= odd;
    infinite |= inf;
}

}  // namespace

MemberFlags member_flags(const std::vector<AnyColumn>& members, const AnyColumn& weight,
                         std::size_t rows) {
    check_rows(members, rows, "a membership column");
    check_rows(weight, rows, "sample_weight");
    std::vector<double> buffer(kBlockRows);
    std::int64_t not_binary = 0, infinite = 0;
    for (const AnyColumn& column : members) {
        for (std::size_t start = 0; start < rows; start += kBlockRows) {
            const std::size_t n = std::min(kBlockRows, rows - start);
            member_block_flags(column.block(start, n, buffer.data()), n, not_binary, infinite);
        }
    }
    MemberFlags flags;
    flags.not_binary = not_binary != 0;
    flags.member_infinite = infinite != 0;
    if (weight.given()) {
        for (std::size_t start = 0; start < rows; start += kBlockRows) {
            const std::size_t n = std::min(kBlockRows, rows - start);
            if (any_infinite(weight.block(start, n, buffer.data()), n)) {
                flags.weight_infinite = true;
                break;
            }
        }
    }
    return flags;
}

}  // namespace nalvo
