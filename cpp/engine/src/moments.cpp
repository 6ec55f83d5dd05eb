#include "nalvo_engine/moments.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "nalvo_engine/simd.hpp"
#include "nalvo_engine/validate_blocks.hpp"

namespace nalvo {

namespace {

// Rows are taken a block at a time: the outcome and weight blocks stay in cache
// while every membership column passes over them, so each input byte is read once.
constexpr std::size_t kBlock = 512;

// The running sums of one column around its shift.
struct Sums {
    std::uint64_t count = 0, terms = 0;
    CompensatedSum total, dev, sq;
};

// The terms of kLanes rows: p, p * (y - k) and p * (y - k)^2, each 0 where it is NaN.
struct MomentTerms {
    Lanes total, dev, sq;
    NALVO_INLINE void operator+=(const MomentTerms& o) {
        total += o.total;
        dev += o.dev;
        sq += o.sq;
    }
};

// Sums over one block of rows for one column, around the shift k, added into `out` (see
// sum_rows). A row takes part when p = m * w is not NaN; its deviation terms when
// p * (y - k) is not NaN (a row with p = 0 and an infinite value adds nothing). Rows
// past the end of the block are read as missing memberships, which add nothing. The
// first `next_n` rows at `next`, the column's next block, are read ahead into the cache
// meanwhile.
template <bool Weighted>
NALVO_INLINE void block_sums_impl(const double* m, const double* w, const double* y,
                                  std::size_t len, double k, const double* next,
                                  std::size_t next_n, Sums& out) {
    LaneSum total, dev, sq;
    LaneCount count, terms_count;
    const Lanes shift = splat(k);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto terms = [&](std::size_t i, std::size_t r) NALVO_INLINE_LAMBDA {
        MomentTerms t;
        if (i < next_n && i % 8 == 0) __builtin_prefetch(next + i);  // a cache line a time
        Lanes p = load_rows(m + i, r, nan);
        if constexpr (Weighted) p *= load_rows(w + i, r, 0.0);
        const LaneMask ok = present(p);
        count.add(ok);
        t.total = keep(p, ok);
        const Lanes dv = load_rows(y + i, r, 0.0) - shift;
        const Lanes pd = t.total * dv;
        const LaneMask ok2 = present(pd);
        terms_count.add(ok & ok2);
        t.dev = keep(pd, ok2);
        t.sq = keep(pd * dv, ok2);
        return t;
    };
    sum_rows(len, terms, [&](const MomentTerms& t) NALVO_INLINE_LAMBDA {
        total.add(t.total);
        dev.add(t.dev);
        sq.add(t.sq);
    });
    out.count += count.value();
    out.terms += terms_count.value();
    total.into(out.total);
    dev.into(out.dev);
    sq.into(out.sq);
}

NALVO_CLONES
void block_sums(const double* m, const double* w, const double* y, std::size_t len, double k,
                const double* next, std::size_t next_n, Sums& out) {
    if (w) {
        block_sums_impl<true>(m, w, y, len, k, next, next_n, out);
    } else {
        block_sums_impl<false>(m, w, y, len, k, next, next_n, out);
    }
}

// The product terms p * x of kLanes rows, 0 where NaN.
struct ProductTerms {
    Lanes sum;
    NALVO_INLINE void operator+=(const ProductTerms& o) { sum += o.sum; }
};

// sum(p * x) over the rows of a block where that product is not NaN, added into `sum`,
// and their number into `count`.
template <bool Weighted>
NALVO_INLINE void block_product_impl(const double* m, const double* w, const double* x,
                                     std::size_t len, CompensatedSum& sum,
                                     std::uint64_t& count) {
    LaneSum lanes;
    LaneCount terms_count;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto terms = [&](std::size_t i, std::size_t r) NALVO_INLINE_LAMBDA {
        Lanes p = load_rows(m + i, r, nan);
        if constexpr (Weighted) p *= load_rows(w + i, r, 0.0);
        const Lanes px = p * load_rows(x + i, r, 0.0);
        const LaneMask ok = present(px);
        terms_count.add(ok);
        return ProductTerms{keep(px, ok)};
    };
    sum_rows(len, terms, [&](const ProductTerms& t) NALVO_INLINE_LAMBDA { lanes.add(t.sum); });
    lanes.into(sum);
    count += terms_count.value();
}

NALVO_CLONES
void block_product(const double* m, const double* w, const double* x, std::size_t len,
                   CompensatedSum& sum, std::uint64_t& count) {
    if (w) {
        block_product_impl<true>(m, w, x, len, sum, count);
    } else {
        block_product_impl<false>(m, w, x, len, sum, count);
    }
}

// The row of the first positive, finite p with a finite value y in a block, or len.
std::size_t first_shift_row(const double* m, const double* w, const double* y,
                            std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
        const double p = w ? m[i] * w[i] : m[i];
        if (p > 0 && std::isfinite(p) && std::isfinite(y[i])) return i;
    }
    return len;
}

// The blocks of the input's columns, read into buffers where a column is not contiguous
// float64.
class Reader {
public:
    explicit Reader(const MomentsInput& in)
        : in_(in), ones_(kBlock, 1.0), mbuf_(kBlock), wbuf_(kBlock), ybuf_(kBlock),
          sbuf_(kBlock), xbuf_(kBlock) {}

    std::size_t columns() const { return in_.members.size() + (in_.overall ? 1 : 0); }

    // The values y of a block: the outcome, or outcome - subtract; the outcome as it is
    // stored is scanned into `scan` when given.
    const double* values(std::size_t start, std::size_t len, ValueScan* scan = nullptr) {
        const double* outcome = in_.outcome.block(start, len, ybuf_.data());
        if (scan) value_flags(outcome, len, *scan);
        if (!in_.subtract.given()) return outcome;
        const double* subtract = in_.subtract.block(start, len, sbuf_.data());
        for (std::size_t i = 0; i < len; ++i) ybuf_[i] = outcome[i] - subtract[i];
        return ybuf_.data();
    }

    const double* weights(std::size_t start, std::size_t len) {
        return in_.weight.given() ? in_.weight.block(start, len, wbuf_.data()) : nullptr;
    }

    // The membership block of column j (j == members.size() is the column of ones).
    const double* member(std::size_t j, std::size_t start, std::size_t len) {
        if (j == in_.members.size()) return ones_.data();
        return in_.members[j].block(start, len, mbuf_.data());
    }

    const double* extra(std::size_t e, std::size_t start, std::size_t len) {
        return in_.extras[e].block(start, len, xbuf_.data());
    }

private:
    const MomentsInput& in_;
    std::vector<double> ones_, mbuf_, wbuf_, ybuf_, sbuf_, xbuf_;
};

void check_input(const MomentsInput& input, std::size_t start, std::size_t stop) {
    if (!input.outcome.given()) throw std::invalid_argument("an outcome column is required");
    check_rows(input.members, input.rows, "a membership column");
    check_rows(input.weight, input.rows, "sample_weight");
    check_rows(input.outcome, input.rows, "outcome");
    check_rows(input.subtract, input.rows, "the subtracted column");
    check_rows(input.extras, input.rows, "an averaged column");
    check_range(start, stop, input.rows);
}

}  // namespace

MomentShifts moment_shifts(const MomentsInput& input, std::size_t first, std::size_t stop) {
    check_input(input, first, stop);
    Reader read(input);
    const std::size_t n = read.columns();
    MomentShifts out;
    out.shift.assign(n, 0.0);
    out.found.assign(n, 0);
    std::size_t missing = n;
    for (std::size_t start = first; start < stop && missing > 0; start += kBlock) {
        const std::size_t len = std::min(kBlock, stop - start);
        const double* y = read.values(start, len);
        const double* w = read.weights(start, len);
        for (std::size_t j = 0; j < n; ++j) {
            if (out.found[j]) continue;
            const std::size_t i = first_shift_row(read.member(j, start, len), w, y, len);
            if (i < len) {
                out.shift[j] = y[i];
                out.found[j] = 1;
                --missing;
            }
        }
    }
    return out;
}

namespace {

// The sums of moment_sums, with the scans of checked_moment_sums when `scans` is given.
MomentSums sums_of(const MomentsInput& input, const std::vector<double>& shift,
                   std::size_t first, std::size_t stop, GroupScanState* group_scan,
                   const AnyColumn& label, TallyScans* scans) {
    check_input(input, first, stop);
    check_rows(label, input.rows, "label");
    Reader read(input);
    std::vector<double> lbuf(label.given() ? kBlock : 0);
    const std::size_t n = read.columns();
    const std::size_t n_members = input.members.size();
    const std::size_t n_extras = input.extras.size();
    if (shift.size() != n) throw std::invalid_argument("one shift per column is needed");

    std::vector<Sums> sums(n);
    std::vector<std::vector<CompensatedSum>> extra(n_extras, std::vector<CompensatedSum>(n_members));
    std::vector<std::vector<std::uint64_t>> extra_count(n_extras,
                                                        std::vector<std::uint64_t>(n_members));
    for (std::size_t start = first; start < stop; start += kBlock) {
        const std::size_t len = std::min(kBlock, stop - start);
        const double* y = read.values(start, len, scans ? &scans->outcome : nullptr);
        const double* w = read.weights(start, len);
        if (scans) {
            if (w) value_flags(w, len, scans->weight);
            if (label.given()) value_flags(label.block(start, len, lbuf.data()), len, scans->label);
        }
        for (std::size_t j = 0; j < n; ++j) {
            const double* m = read.member(j, start, len);
            const std::size_t ahead =
                j < n_members ? rows_ahead(input.members[j], start, len, stop) : 0;
            block_sums(m, w, y, len, shift[j], ahead ? m + len : nullptr, ahead, sums[j]);
            // The block is in cache now: the scan of its values reads it from there.
            if (group_scan && j < n_members) group_scan->add_block(j, m, len);
            // Extras only for the membership columns; the whole-outcome column has none.
            if (j == n_members) continue;
            for (std::size_t e = 0; e < n_extras; ++e) {
                block_product(m, w, read.extra(e, start, len), len, extra[e][j],
                              extra_count[e][j]);
            }
        }
    }

    MomentSums r;
    for (auto* v : {&r.count, &r.total, &r.dev, &r.sq, &r.terms}) v->resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        r.count[j] = static_cast<double>(sums[j].count);
        r.total[j] = sums[j].total.value();
        r.dev[j] = sums[j].dev.value();
        r.sq[j] = sums[j].sq.value();
        r.terms[j] = static_cast<double>(sums[j].terms);
    }
    r.extra_sum.assign(n_extras, std::vector<double>(n_members));
    r.extra_count.assign(n_extras, std::vector<double>(n_members));
    for (std::size_t e = 0; e < n_extras; ++e) {
        for (std::size_t j = 0; j < n_members; ++j) {
            r.extra_sum[e][j] = extra[e][j].value();
            r.extra_count[e][j] = static_cast<double>(extra_count[e][j]);
        }
    }
    return r;
}

}  // namespace

MomentSums moment_sums(const MomentsInput& input, const std::vector<double>& shift,
                       std::size_t start, std::size_t stop) {
    return sums_of(input, shift, start, stop, nullptr, AnyColumn{}, nullptr);
}

MomentSums checked_moment_sums(const MomentsInput& input, const std::vector<double>& shift,
                               const std::vector<int>& category, std::size_t categories,
                               const AnyColumn& label, std::size_t start, std::size_t stop,
                               TallyScans& scans) {
    GroupScanState state(category, categories, input.members.size());
    MomentSums result = sums_of(input, shift, start, stop, &state, label, &scans);
    scans.groups = state.scan;
    return result;
}

bool any_missing_difference(const AnyColumn& outcome, const AnyColumn& subtract,
                            std::size_t first, std::size_t stop) {
    check_rows(subtract, outcome.size, "the subtracted column");
    check_range(first, stop, outcome.size);
    std::vector<double> obuf(kBlock), sbuf(kBlock);
    for (std::size_t start = first; start < stop; start += kBlock) {
        const std::size_t len = std::min(kBlock, stop - start);
        const double* o = outcome.block(start, len, obuf.data());
        const double* s = subtract.block(start, len, sbuf.data());
        for (std::size_t i = 0; i < len; ++i) {
            if (std::isnan(o[i] - s[i])) return true;
        }
    }
    return false;
}

}  // namespace nalvo
