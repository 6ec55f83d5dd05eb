#include "nalvo_engine/moments.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "nalvo_engine/simd.hpp"

namespace nalvo {

namespace {

// Rows are taken a block at a time: the outcome and weight blocks stay in cache
// while every membership column passes over them, so each input byte is read once.
constexpr std::size_t kBlock = 512;
// The shifted sums keep their digits while the shift lies within about
// sqrt(kRefine) standard deviations of the mean; beyond that the column is
// summed once more around its mean.
constexpr double kRefine = 1024.0;

// The running sums of one membership column around its shift (see Accumulator).
struct MomentSums {
    std::uint64_t count = 0;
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

// Sums over one block of rows for one membership column, around the shift k, added into
// `out` (see sum_rows). A row takes part when p = m * w is not NaN; its deviation terms
// when p * (y - k) is not NaN (a row with p = 0 and an infinite value adds nothing).
// Rows past the end of the block are read as missing memberships, which add nothing.
template <bool Weighted>
NALVO_INLINE void block_sums_impl(const double* m, const double* w, const double* y,
                                  std::size_t len, double k, MomentSums& out) {
    LaneSum total, dev, sq;
    LaneCount count;
    const Lanes shift = splat(k);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto terms = [&](std::size_t i, std::size_t r) NALVO_INLINE_LAMBDA {
        MomentTerms t;
        Lanes p = load_rows(m + i, r, nan);
        if constexpr (Weighted) p *= load_rows(w + i, r, 0.0);
        const LaneMask ok = present(p);
        count.add(ok);
        t.total = keep(p, ok);
        const Lanes dv = load_rows(y + i, r, 0.0) - shift;
        const Lanes pd = t.total * dv;
        const LaneMask ok2 = present(pd);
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
    total.into(out.total);
    dev.into(out.dev);
    sq.into(out.sq);
}

NALVO_CLONES
void block_sums(const double* m, const double* w, const double* y, std::size_t len, double k,
                MomentSums& out) {
    if (w) {
        block_sums_impl<true>(m, w, y, len, k, out);
    } else {
        block_sums_impl<false>(m, w, y, len, k, out);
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

// Rows [start, start + len) of a column as float64: the column itself when it is
// contiguous float64, else converted into `buffer`.
const double* block_of(const AnyColumn& column, std::size_t start, std::size_t len,
                       double* buffer) {
    return column.block(start, len, buffer);
}

// The values y of a block: the outcome, or outcome - subtract (`spare` holds the
// subtracted block while the difference is formed in `buffer`).
const double* values_of(const MomentsInput& in, std::size_t start, std::size_t len,
                        double* buffer, double* spare) {
    const double* outcome = block_of(in.outcome, start, len, buffer);
    if (!in.subtract.given()) return outcome;
    const double* subtract = block_of(in.subtract, start, len, spare);
    for (std::size_t i = 0; i < len; ++i) buffer[i] = outcome[i] - subtract[i];
    return buffer;
}

// The running state of one membership column.
struct Accumulator {
    bool shifted = false;
    double shift = 0;
    MomentSums sums;
    std::vector<CompensatedSum> extra;
    std::vector<std::uint64_t> extra_count;
};

// The shift is the value of the column's first row with a positive, finite p and a
// finite value. Rows before it add nothing that depends on the shift (p is 0 there,
// or the sums end up non-finite anyway), so it can be chosen as the rows go by.
template <bool Weighted>
void choose_shift(Accumulator& a, const double* m, const double* w, const double* y,
                  std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
        double p = m[i];
        if constexpr (Weighted) p *= w[i];
        if (p > 0 && std::isfinite(p) && std::isfinite(y[i])) {
            a.shift = y[i];
            a.shifted = true;
            return;
        }
    }
}

template <bool Weighted>
void add_block(Accumulator& a, const double* m, const double* w, const double* y,
               std::size_t len) {
    if (!a.shifted) choose_shift<Weighted>(a, m, w, y, len);
    block_sums(m, w, y, len, a.shift, a.sums);
}

class Scan {
public:
    explicit Scan(const MomentsInput& in) : in_(in), ones_(kBlock, 1.0) {}

    // The membership block of column j (j == members.size() is the column of ones).
    const double* member_block(std::size_t j, std::size_t start, std::size_t len,
                               double* buffer) const {
        if (j == in_.members.size()) return ones_.data();
        return block_of(in_.members[j], start, len, buffer);
    }

    // Shifted sums of one column around `shift`, over every row: (dev, sq).
    void shifted_sums(std::size_t j, double shift, double& dev, double& sq) const {
        std::vector<double> mbuf(kBlock), wbuf(kBlock), ybuf(kBlock), sbuf(kBlock);
        MomentSums sums;
        const bool weighted = in_.weight.given();
        for (std::size_t start = 0; start < in_.rows; start += kBlock) {
            const std::size_t len = std::min(kBlock, in_.rows - start);
            const double* y = values_of(in_, start, len, ybuf.data(), sbuf.data());
            const double* w = weighted ? block_of(in_.weight, start, len, wbuf.data()) : nullptr;
            const double* m = member_block(j, start, len, mbuf.data());
            block_sums(m, w, y, len, shift, sums);
        }
        dev = sums.dev.value();
        sq = sums.sq.value();
    }

    ColumnMoments finish(std::size_t j, const Accumulator& a) const {
        ColumnMoments r;
        r.count = static_cast<double>(a.sums.count);
        r.total = a.sums.total.value();
        if (std::isfinite(r.total)) {
            spread(j, a, r);
        } else {
            infinite_total(j, r);
        }
        r.extra_sum.resize(a.extra.size());
        r.extra_count.resize(a.extra.size());
        for (std::size_t e = 0; e < a.extra.size(); ++e) {
            r.extra_sum[e] = a.extra[e].value();
            r.extra_count[e] = static_cast<double>(a.extra_count[e]);
        }
        return r;
    }

    // Mean and m2 of a column with a finite total, from the sums around its shift. A total
    // of 0 gives 0/0.
    void spread(std::size_t j, const Accumulator& a, ColumnMoments& r) const {
        const double total = r.total;
        double dev = a.sums.dev.value(), sq = a.sums.sq.value(), shift = a.shift;
        r.mean = shift + dev / total;
        if (!(std::isfinite(r.mean) && total > 0)) {
            r.m2 = std::nan("");
            return;
        }
        double m2 = sq - dev * (dev / total);
        if (std::isfinite(sq) && !(sq <= kRefine * m2)) {
            // The shift lies far from the mean: sum once more around the mean.
            shift = r.mean;
            shifted_sums(j, shift, dev, sq);
            if (std::isfinite(dev)) {
                r.mean = shift + dev / total;
                m2 = sq - dev * (dev / total);
            }
        }
        r.m2 = m2 < 0 ? 0.0 : m2;
    }

    // Mean and m2 of a column with an infinite total (an infinite weight). The products
    // p * y are summed as they are, those that are NaN (an infinite weight times a value
    // of exactly 0) left out, and divided by the total: the mean is 0 when that sum is
    // finite, else NaN. For the whole outcome, m2 is then the sum of p * y^2 over the same
    // rows (y less a mean of 0); for a membership column it is NaN, since its pooled form
    // sum(p * y^2) - mean * (2 * sum(p * y) - mean * total) takes 0 times infinity.
    // A membership column none of whose products p * y is present (each row's infinite
    // weight meets a value of exactly 0) has no sum of products, hence no mean.
    void infinite_total(std::size_t j, ColumnMoments& r) const {
        double sum = 0, sq = 0;
        shifted_sums(j, 0.0, sum, sq);
        const bool whole = j == in_.members.size();
        r.mean = whole || any_product(j) ? sum / r.total : std::nan("");
        r.m2 = whole && std::isfinite(r.mean) ? sq : std::nan("");
    }

    // Whether some row of column j has a product p * y that is not NaN.
    bool any_product(std::size_t j) const {
        std::vector<double> mbuf(kBlock), wbuf(kBlock), ybuf(kBlock), sbuf(kBlock);
        const bool weighted = in_.weight.given();
        for (std::size_t start = 0; start < in_.rows; start += kBlock) {
            const std::size_t len = std::min(kBlock, in_.rows - start);
            const double* y = values_of(in_, start, len, ybuf.data(), sbuf.data());
            const double* w = weighted ? block_of(in_.weight, start, len, wbuf.data()) : nullptr;
            const double* m = member_block(j, start, len, mbuf.data());
            for (std::size_t i = 0; i < len; ++i) {
                const double p = weighted ? m[i] * w[i] : m[i];
                if (!std::isnan(p * y[i])) return true;
            }
        }
        return false;
    }

    MomentsResult run() const {
        const std::size_t n_members = in_.members.size();
        const std::size_t n_columns = n_members + (in_.overall ? 1 : 0);
        const std::size_t n_extras = in_.extras.size();
        std::vector<Accumulator> acc(n_columns);
        for (auto& a : acc) {
            a.extra.resize(n_extras);
            a.extra_count.resize(n_extras, 0);
        }
        std::vector<double> mbuf(kBlock), wbuf(kBlock), ybuf(kBlock), sbuf(kBlock), xbuf(kBlock);
        const bool weighted = in_.weight.given();
        for (std::size_t start = 0; start < in_.rows; start += kBlock) {
            const std::size_t len = std::min(kBlock, in_.rows - start);
            const double* y = values_of(in_, start, len, ybuf.data(), sbuf.data());
            const double* w = weighted ? block_of(in_.weight, start, len, wbuf.data()) : nullptr;
            for (std::size_t j = 0; j < n_columns; ++j) {
                const double* m = member_block(j, start, len, mbuf.data());
                Accumulator& a = acc[j];
                if (weighted) {
                    add_block<true>(a, m, w, y, len);
                } else {
                    add_block<false>(a, m, w, y, len);
                }
                // Extras only for the membership columns; the whole-outcome column has none.
                if (j == n_members) continue;
                for (std::size_t e = 0; e < n_extras; ++e) {
                    const double* x = block_of(in_.extras[e], start, len, xbuf.data());
                    block_product(m, w, x, len, a.extra[e], a.extra_count[e]);
                }
            }
        }
        MomentsResult result;
        result.columns.reserve(n_members);
        for (std::size_t j = 0; j < n_members; ++j) result.columns.push_back(finish(j, acc[j]));
        if (in_.overall) result.overall = finish(n_members, acc[n_members]);
        return result;
    }

private:
    const MomentsInput& in_;
    std::vector<double> ones_;
};

}  // namespace

MomentsResult group_moments(const MomentsInput& input) {
    if (!input.outcome.given()) throw std::invalid_argument("an outcome column is required");
    check_rows(input.members, input.rows, "a membership column");
    check_rows(input.weight, input.rows, "sample_weight");
    check_rows(input.outcome, input.rows, "outcome");
    check_rows(input.subtract, input.rows, "the subtracted column");
    check_rows(input.extras, input.rows, "an averaged column");
    return Scan(input).run();
}

bool any_missing_difference(const AnyColumn& outcome, const AnyColumn& subtract) {
    check_rows(subtract, outcome.size, "the subtracted column");
    std::vector<double> obuf(kBlock), sbuf(kBlock);
    for (std::size_t start = 0; start < outcome.size; start += kBlock) {
        const std::size_t len = std::min(kBlock, outcome.size - start);
        const double* o = outcome.block(start, len, obuf.data());
        const double* s = subtract.block(start, len, sbuf.data());
        for (std::size_t i = 0; i < len; ++i) {
            if (std::isnan(o[i] - s[i])) return true;
        }
    }
    return false;
}

}  // namespace nalvo
