#include "nalvo_engine/moments.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

struct BlockSums {
    double count = 0, total = 0, dev = 0, sq = 0;
};

// Sums over one block of rows for one membership column, around the shift k.
// A row takes part when p = m * w is not NaN; its deviation terms when
// p * (y - k) is not NaN (a row with p = 0 and an infinite value adds nothing).
// Plain reductions: this file is built with reassociation allowed, so the compiler
// splits each sum into vector lanes (NaN and infinity keep their meaning).
template <bool Weighted>
NALVO_INLINE BlockSums block_sums_impl(const double* __restrict m, const double* __restrict w,
                                       const double* __restrict y, std::size_t len, double k) {
    double count = 0, total = 0, dev = 0, sq = 0;
    for (std::size_t i = 0; i < len; ++i) {
        double p = m[i];
        if constexpr (Weighted) p *= w[i];
        const bool ok = p == p;
        const double pz = ok ? p : 0.0;
        count += ok ? 1.0 : 0.0;
        total += pz;
        const double dv = y[i] - k;
        const double pd = pz * dv;
        const bool ok2 = pd == pd;
        dev += ok2 ? pd : 0.0;
        sq += ok2 ? pd * dv : 0.0;
    }
    return BlockSums{count, total, dev, sq};
}

NALVO_CLONES
BlockSums block_sums_weighted(const double* m, const double* w, const double* y, std::size_t len,
                              double k) {
    return block_sums_impl<true>(m, w, y, len, k);
}

NALVO_CLONES
BlockSums block_sums_plain(const double* m, const double* w, const double* y, std::size_t len,
                           double k) {
    return block_sums_impl<false>(m, w, y, len, k);
}

template <bool Weighted>
BlockSums block_sums(const double* m, const double* w, const double* y, std::size_t len, double k) {
    return Weighted ? block_sums_weighted(m, w, y, len, k) : block_sums_plain(m, w, y, len, k);
}

// sum(p * x) over the rows of a block where that product is not NaN, and their number.
template <bool Weighted>
NALVO_INLINE void block_product_impl(const double* __restrict m, const double* __restrict w,
                                     const double* __restrict x, std::size_t len, double& sum,
                                     double& count) {
    double s = 0, c = 0;
    for (std::size_t i = 0; i < len; ++i) {
        double p = m[i];
        if constexpr (Weighted) p *= w[i];
        const double px = p * x[i];
        const bool ok = px == px;
        s += ok ? px : 0.0;
        c += ok ? 1.0 : 0.0;
    }
    sum = s;
    count = c;
}

NALVO_CLONES
void block_product_weighted(const double* m, const double* w, const double* x, std::size_t len,
                            double& sum, double& count) {
    block_product_impl<true>(m, w, x, len, sum, count);
}

NALVO_CLONES
void block_product_plain(const double* m, const double* w, const double* x, std::size_t len,
                         double& sum, double& count) {
    block_product_impl<false>(m, w, x, len, sum, count);
}

template <bool Weighted>
void block_product(const double* m, const double* w, const double* x, std::size_t len,
                   double& sum, double& count) {
    if (Weighted) {
        block_product_weighted(m, w, x, len, sum, count);
    } else {
        block_product_plain(m, w, x, len, sum, count);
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
    std::uint64_t count = 0;
    CompensatedSum total, dev, sq;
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
    const BlockSums s = block_sums<Weighted>(m, w, y, len, a.shift);
    a.count += static_cast<std::uint64_t>(s.count);
    a.total.add(s.total);
    a.dev.add(s.dev);
    a.sq.add(s.sq);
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
        CompensatedSum d, q;
        const bool weighted = in_.weight.given();
        for (std::size_t start = 0; start < in_.rows; start += kBlock) {
            const std::size_t len = std::min(kBlock, in_.rows - start);
            const double* y = values_of(in_, start, len, ybuf.data(), sbuf.data());
            const double* w = weighted ? block_of(in_.weight, start, len, wbuf.data()) : nullptr;
            const double* m = member_block(j, start, len, mbuf.data());
            const BlockSums s = weighted ? block_sums<true>(m, w, y, len, shift)
                                         : block_sums<false>(m, w, y, len, shift);
            d.add(s.dev);
            q.add(s.sq);
        }
        dev = d.value();
        sq = q.value();
    }

    ColumnMoments finish(std::size_t j, const Accumulator& a) const {
        ColumnMoments r;
        r.count = static_cast<double>(a.count);
        const double total = a.total.value();
        r.total = total;
        double dev = a.dev.value(), sq = a.sq.value(), shift = a.shift;
        // A total of 0 gives 0/0; an infinite total (an infinite weight) leaves the
        // mean undefined.
        r.mean = std::isfinite(total) ? shift + dev / total : std::nan("");
        if (!(std::isfinite(r.mean) && total > 0)) {
            r.m2 = std::nan("");
        } else {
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
        r.extra_sum.resize(a.extra.size());
        r.extra_count.resize(a.extra.size());
        for (std::size_t e = 0; e < a.extra.size(); ++e) {
            r.extra_sum[e] = a.extra[e].value();
            r.extra_count[e] = static_cast<double>(a.extra_count[e]);
        }
        return r;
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
                    double s = 0, c = 0;
                    if (weighted) {
                        block_product<true>(m, w, x, len, s, c);
                    } else {
                        block_product<false>(m, w, x, len, s, c);
                    }
                    a.extra[e].add(s);
                    a.extra_count[e] += static_cast<std::uint64_t>(c);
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
