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

constexpr double kBig = std::numeric_limits<double>::max();

// The class of a row, from its prediction and label: bit 0 the prediction is 1, bit 1
// the label is 1, bit 2 the prediction is neither 0 nor 1, bit 3 the label is neither.
// Cells 0 .. 3 are tn, fp, fn and tp; a row of class 4 or more belongs to no cell.
constexpr std::int64_t kBadPrediction = 4, kBadLabel = 8;

// The classes of a block's rows, and the value flags of its predictions and labels.
NALVO_CLONES
void classify(const double* __restrict o, const double* __restrict l, std::size_t n,
              std::int64_t* __restrict out, ValueScan& prediction, ValueScan& label) {
    std::int64_t o_missing = 0, o_odd = 0, o_negative = 0, l_missing = 0, l_odd = 0,
                 l_negative = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t o_one = o[i] == 1.0, l_one = l[i] == 1.0;
        const std::int64_t o_bad = !(o[i] == 0.0) & !o_one, l_bad = !(l[i] == 0.0) & !l_one;
        out[i] = o_one | (l_one << 1) | (o_bad << 2) | (l_bad << 3);
        o_missing |= o[i] != o[i];
        o_odd |= o_bad;
        o_negative |= o[i] < 0.0;
        l_missing |= l[i] != l[i];
        l_odd |= l_bad;
        l_negative |= l[i] < 0.0;
    }
    prediction.any_missing |= o_missing != 0;
    prediction.any_not_binary |= o_odd != 0;
    prediction.any_negative |= o_negative != 0;
    label.any_missing |= l_missing != 0;
    label.any_not_binary |= l_odd != 0;
    label.any_negative |= l_negative != 0;
}

// The value flags of a block of weights; returns whether one is infinite.
NALVO_CLONES
bool weight_flags(const double* w, std::size_t n, ValueScan& scan) {
    std::int64_t infinite = 0;
    for (std::size_t i = 0; i < n; ++i) infinite |= (w[i] > kBig) | (w[i] < -kBig);
    value_flags(w, n, scan);
    return infinite != 0;
}

// What one membership column gives over one block of rows; the sums by lane.
struct Block {
    double count[4] = {};
    double cell[4][4] = {};  // [cell][lane]
    std::int64_t seen = 0;   // classes of the present rows, or-ed together
    std::int64_t flags = 0;  // bit 0 a negative value, bit 1 an infinite one, bit 2 a
                             // missing pattern that differs from the category's first column
};

constexpr std::int64_t kNegative = 1, kInfinite = 2, kDiffers = 4;

// One row into lane k; `missing` as in column_block_impl.
template <bool Weighted, bool First>
NALVO_INLINE void add_row(Block& b, std::size_t k, double m, double w, std::int64_t c,
                          std::int64_t* missing) {
    const std::int64_t raw_missing = -static_cast<std::int64_t>(m != m);
    if constexpr (First) {
        *missing = raw_missing;
    } else if (raw_missing != *missing) {
        b.flags |= kDiffers;
    }
    if (m < 0.0) b.flags |= kNegative;
    if (m > kBig || m < -kBig) b.flags |= kInfinite;
    double p = m;
    if constexpr (Weighted) p *= w;
    if (p == p) {
        b.count[k] += 1.0;
        if (c < 4) b.cell[c][k] += p;
        b.seen |= c;
    }
}

#if defined(__GNUC__)
// The helpers below are always inlined, so the calling convention of vector values
// (which differs between the baseline and the AVX2 clone) never applies to them.
#pragma GCC diagnostic ignored "-Wpsabi"
// Four rows at a time in explicit vector lanes (GNU vector extensions): lane k of every
// sum only ever adds rows i with i % 4 == k, in row order, so no sum is reordered.
typedef double VD __attribute__((vector_size(4 * sizeof(double))));
typedef std::int64_t VI __attribute__((vector_size(4 * sizeof(double))));

template <typename V, typename T>
NALVO_INLINE V load(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// x where the mask is set, +0.0 elsewhere.
NALVO_INLINE VD keep(const VD& x, const VI& mask) {
    return reinterpret_cast<VD>(reinterpret_cast<VI>(x) & mask);
}
#endif

// One membership column m over one block: the present rows' count and cells, and the
// flags of the raw values. `missing` holds one flag per row for the column's category:
// the first column of a category writes its missing pattern there, the others compare.
template <bool Weighted, bool First>
NALVO_INLINE void column_block_impl(const double* m, const double* w, const std::int64_t* c,
                                    std::int64_t* missing, std::size_t n, const double* next,
                                    std::size_t next_n, Block& b) {
    std::size_t i = 0;
#if defined(__GNUC__)
    const VD zero = {0.0, 0.0, 0.0, 0.0}, one = {1.0, 1.0, 1.0, 1.0};
    const VD big = {kBig, kBig, kBig, kBig};
    VD count = zero, cell0 = zero, cell1 = zero, cell2 = zero, cell3 = zero;
    VI seen = {}, negative = {}, infinite = {}, differs = {};
    for (; i + 4 <= n; i += 4) {
        // The column's next block, read while this one is summed, is in cache by the time
        // the other columns of this block are done.
        if (i < next_n && i % 8 == 0) __builtin_prefetch(next + i);
        const VD x = load<VD>(m + i);
        const VI raw_missing = x != x;
        if constexpr (First) {
            std::memcpy(missing + i, &raw_missing, sizeof raw_missing);
        } else {
            differs |= raw_missing ^ load<VI>(missing + i);
        }
        negative |= x < zero;
        infinite |= (x > big) | (x < -big);
        VD p = x;
        if constexpr (Weighted) p *= load<VD>(w + i);
        const VI present = p == p;
        const VD v = keep(p, present);
        count += keep(one, present);
        const VI cls = load<VI>(c + i);
        cell0 += keep(v, cls == 0);
        cell1 += keep(v, cls == 1);
        cell2 += keep(v, cls == 2);
        cell3 += keep(v, cls == 3);
        seen |= cls & present;
    }
    for (std::size_t k = 0; k < 4; ++k) {
        b.count[k] = count[k];
        b.cell[0][k] = cell0[k];
        b.cell[1][k] = cell1[k];
        b.cell[2][k] = cell2[k];
        b.cell[3][k] = cell3[k];
        b.seen |= seen[k];
        b.flags |= (negative[k] & kNegative) | (infinite[k] & kInfinite) | (differs[k] & kDiffers);
    }
#endif
    for (; i < n; ++i) {
        add_row<Weighted, First>(b, i % 4, m[i], Weighted ? w[i] : 1.0, c[i], missing + i);
    }
}

NALVO_CLONES
void column_block(const double* m, const double* w, const std::int64_t* c, std::int64_t* missing,
                  bool first, std::size_t n, const double* next, std::size_t next_n, Block& b) {
    if (w) {
        if (first) {
            column_block_impl<true, true>(m, w, c, missing, n, next, next_n, b);
        } else {
            column_block_impl<true, false>(m, w, c, missing, n, next, next_n, b);
        }
    } else if (first) {
        column_block_impl<false, true>(m, w, c, missing, n, next, next_n, b);
    } else {
        column_block_impl<false, false>(m, w, c, missing, n, next, next_n, b);
    }
}

struct ColumnTotals {
    double count = 0;  // exact: whole numbers far below 2^53
    CompensatedSum cell[4];
    std::int64_t seen = 0;
};

}  // namespace

ConfusionResult confusion_tally(const std::vector<AnyColumn>& members,
                                const std::vector<int>& category, std::size_t categories,
                                const AnyColumn& weight, const AnyColumn& prediction,
                                const AnyColumn& label, std::size_t rows, std::size_t first_row,
                                std::size_t stop, ConfusionScans& scans) {
    check_rows(members, rows, "a membership column");
    check_rows(weight, rows, "sample_weight");
    if (!prediction.given() || !label.given()) {
        throw std::invalid_argument("a prediction and a label are needed");
    }
    check_rows(prediction, rows, "prediction");
    check_rows(label, rows, "label");
    check_range(first_row, stop, rows);
    const std::size_t columns = members.size();
    if (category.size() != columns) {
        throw std::invalid_argument("one category per column is needed");
    }
    // The first column of each category gives the missing pattern the others must follow.
    std::vector<int> first(categories, -1);
    for (std::size_t j = 0; j < columns; ++j) {
        const int c = category[j];
        if (c < 0 || static_cast<std::size_t>(c) >= categories) {
            throw std::invalid_argument("a column's category is out of range");
        }
        if (first[c] < 0) first[c] = static_cast<int>(j);
    }

    scans.groups.partly_missing.assign(categories, false);
    std::vector<ColumnTotals> totals(columns);
    std::vector<double> member_buffer(kBlockRows), weight_buffer(kBlockRows),
        prediction_buffer(kBlockRows), label_buffer(kBlockRows);
    std::vector<std::int64_t> classes(kBlockRows), missing(categories * kBlockRows);
    std::int64_t flags = 0;

    for (std::size_t start = first_row; start < stop; start += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, stop - start);
        const double* w = weight.given() ? weight.block(start, n, weight_buffer.data()) : nullptr;
        if (w && weight_flags(w, n, scans.weight)) scans.weight_infinite = true;
        classify(prediction.block(start, n, prediction_buffer.data()),
                 label.block(start, n, label_buffer.data()), n, classes.data(), scans.prediction,
                 scans.label);
        for (std::size_t j = 0; j < columns; ++j) {
            const double* m = members[j].block(start, n, member_buffer.data());
            const int c = category[j];
            Block b;
            const std::size_t ahead = rows_ahead(members[j], start, n, stop);
            column_block(m, w, classes.data(), &missing[c * kBlockRows],
                         first[c] == static_cast<int>(j), n, ahead ? m + n : nullptr, ahead, b);
            ColumnTotals& t = totals[j];
            for (std::size_t k = 0; k < 4; ++k) {
                t.count += b.count[k];
                for (int cell = 0; cell < 4; ++cell) t.cell[cell].add(b.cell[cell][k]);
            }
            t.seen |= b.seen;
            if (b.flags & kDiffers) scans.groups.partly_missing[c] = true;
            flags |= b.flags;
        }
    }
    scans.groups.any_negative = flags & kNegative;
    scans.member_infinite = flags & kInfinite;

    ConfusionResult r;
    for (auto* v : {&r.count, &r.tn, &r.fp, &r.fn, &r.tp}) v->resize(columns);
    r.bad_prediction.resize(columns);
    r.bad_label.resize(columns);
    for (std::size_t j = 0; j < columns; ++j) {
        const ColumnTotals& t = totals[j];
        r.count[j] = t.count;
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
    std::int64_t odd = 0, inf = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        odd |= (v == v) & (v != 0.0) & (v != 1.0);
        inf |= (v > kBig) | (v < -kBig);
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
        ValueScan ignored;
        for (std::size_t start = 0; start < rows && !flags.weight_infinite; start += kBlockRows) {
            const std::size_t n = std::min(kBlockRows, rows - start);
            flags.weight_infinite = weight_flags(weight.block(start, n, buffer.data()), n, ignored);
        }
    }
    return flags;
}

}  // namespace nalvo
