#include "nalvo_engine/stacked.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "nalvo_engine/simd.hpp"

namespace nalvo {

namespace {

// Adds x to the running sum s whose rounding errors are gathered in c (Knuth's
// two-sum): s + c is the exact sum to within one rounding. Written without
// reassociation, which this file is built without, so the compiler keeps the
// correction. Adding 0 leaves both parts as they are, so skipped rows add 0 instead of
// branching.
NALVO_INLINE void two_sum(double& s, double& c, double x) {
    const double t = s + x;
    const double z = t - s;
    c += (s - (t - z)) + (x - z);
    s = t;
}

struct ExactSum {
    double s = 0.0, c = 0.0;

    // Takes in another exact sum (a lane of a block).
    void add(double other_s, double other_c) {
        two_sum(s, c, other_s);
        c += other_c;
    }

    // Non-finite sums keep IEEE semantics: the plain sum once it stops being finite.
    double value() const { return std::isfinite(s) ? s + c : s; }
};

// The running sums of one membership column.
struct Accumulator {
    double shift = 0;
    double count = 0, stacked = 0, infinite = 0, unusable = 0;
    ExactSum total, weight, dev, sq;
};

// A block's sums run in kLanes independent lanes, one vector register each: lane j
// takes the rows i with i % kLanes == j, so the sums are vectorised without any of
// them being reordered.
constexpr std::size_t kLanes = 4;
typedef double Vec __attribute__((vector_size(kLanes * sizeof(double))));
typedef std::int64_t Mask __attribute__((vector_size(kLanes * sizeof(double))));

NALVO_INLINE void two_sum(Vec& s, Vec& c, const Vec& x) {
    const Vec t = s + x;
    const Vec z = t - s;
    c += (s - (t - z)) + (x - z);
    s = t;
}

// Vectors are passed by reference: a vector register argument would depend on the
// instruction set the caller was built for.
NALVO_INLINE void load(Vec& v, const double* p) { std::memcpy(&v, p, sizeof(v)); }

struct Lanes {
    Vec total_s = {}, total_c = {}, weight_s = {}, weight_c = {};
    Vec dev_s = {}, dev_c = {}, sq_s = {}, sq_c = {};
    Vec count = {}, stacked = {}, infinite = {}, unusable = {};

    // kLanes rows, one per lane. A value v is finite exactly when v - v == 0.
    NALVO_INLINE void add(const Vec& p, const Vec& y, const Vec& k) {
        const Vec zero = {}, one = zero + 1.0;
        const Mask present = p == p;
        const Mask in_stack = p > zero;
        const Mask finite_p = (p - p) == zero;
        const Mask finite_y = (y - y) == zero;
        count += present ? one : zero;
        stacked += in_stack ? one : zero;
        infinite += (in_stack & ~finite_p) ? one : zero;
        unusable += (in_stack & ~finite_y) ? one : zero;
        two_sum(total_s, total_c, present ? p : zero);
        two_sum(weight_s, weight_c, in_stack ? p : zero);
        // Rows the fit cannot take are counted above; their terms stay out of the sums.
        const Mask usable = in_stack & finite_p & finite_y;
        const Vec d = usable ? y - k : zero;
        const Vec pd = usable ? p * d : zero;
        two_sum(dev_s, dev_c, pd);
        two_sum(sq_s, sq_c, pd * d);
    }

    void into(Accumulator& a) const {
        for (std::size_t j = 0; j < kLanes; ++j) {
            a.count += count[j];
            a.stacked += stacked[j];
            a.infinite += infinite[j];
            a.unusable += unusable[j];
            a.total.add(total_s[j], total_c[j]);
            a.weight.add(weight_s[j], weight_c[j]);
            a.dev.add(dev_s[j], dev_c[j]);
            a.sq.add(sq_s[j], sq_c[j]);
        }
    }
};

// Sums of one block of rows into `a`, around a.shift. The last rows of the block, fewer
// than kLanes, go in with missing memberships (which add nothing).
template <bool Weighted>
NALVO_INLINE void add_block_impl(Accumulator& a, const double* __restrict m,
                                 const double* __restrict w, const double* __restrict y,
                                 std::size_t len) {
    const Vec k = Vec{} + a.shift;
    Lanes lanes;
    std::size_t i = 0;
    Vec p, v, u;
    for (; i + kLanes <= len; i += kLanes) {
        load(p, m + i);
        if constexpr (Weighted) {
            load(u, w + i);
            p *= u;
        }
        load(v, y + i);
        lanes.add(p, v, k);
    }
    if (i < len) {
        double pt[kLanes], yt[kLanes];
        for (std::size_t j = 0; j < kLanes; ++j) {
            const bool row = i + j < len;
            pt[j] = row ? (Weighted ? m[i + j] * w[i + j] : m[i + j]) : std::nan("");
            yt[j] = row ? y[i + j] : 0.0;
        }
        load(p, pt);
        load(v, yt);
        lanes.add(p, v, k);
    }
    lanes.into(a);
}

NALVO_CLONES
void add_block_weighted(Accumulator& a, const double* m, const double* w, const double* y,
                        std::size_t len) {
    add_block_impl<true>(a, m, w, y, len);
}

NALVO_CLONES
void add_block_plain(Accumulator& a, const double* m, const double* w, const double* y,
                     std::size_t len) {
    add_block_impl<false>(a, m, w, y, len);
}

}  // namespace

StackedSums stacked_sums(const StackedInput& input, const std::vector<double>& shift,
                         std::size_t first, std::size_t stop) {
    if (!input.outcome.given()) throw std::invalid_argument("an outcome column is required");
    check_rows(input.members, input.rows, "a membership column");
    check_rows(input.weight, input.rows, "sample_weight");
    check_rows(input.outcome, input.rows, "outcome");
    check_range(first, stop, input.rows);
    const std::size_t n = input.members.size();
    if (shift.size() != n) throw std::invalid_argument("one shift per column is needed");

    std::vector<Accumulator> acc(n);
    for (std::size_t j = 0; j < n; ++j) acc[j].shift = shift[j];
    std::vector<double> mbuf(kBlockRows), wbuf(kBlockRows), ybuf(kBlockRows);
    const bool weighted = input.weight.given();
    for (std::size_t start = first; start < stop; start += kBlockRows) {
        const std::size_t len = std::min(kBlockRows, stop - start);
        const double* y = input.outcome.block(start, len, ybuf.data());
        const double* w = weighted ? input.weight.block(start, len, wbuf.data()) : nullptr;
        for (std::size_t j = 0; j < n; ++j) {
            const double* m = input.members[j].block(start, len, mbuf.data());
            if (weighted) {
                add_block_weighted(acc[j], m, w, y, len);
            } else {
                add_block_plain(acc[j], m, w, y, len);
            }
        }
    }

    StackedSums r;
    for (auto* v : {&r.count, &r.total, &r.stacked_count, &r.stacked_total, &r.infinite_weight,
                    &r.unusable_outcome, &r.dev, &r.sq}) {
        v->resize(n);
    }
    for (std::size_t j = 0; j < n; ++j) {
        const Accumulator& a = acc[j];
        r.count[j] = a.count;
        r.total[j] = a.total.value();
        r.stacked_count[j] = a.stacked;
        r.stacked_total[j] = a.weight.value();
        r.infinite_weight[j] = a.infinite;
        r.unusable_outcome[j] = a.unusable;
        r.dev[j] = a.dev.value();
        r.sq[j] = a.sq.value();
    }
    return r;
}

}  // namespace nalvo
