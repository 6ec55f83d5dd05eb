// Accurate summation shared by the kernels.
//
// A kernel sums a block of rows in vector lanes. The terms of a few rows of a lane are
// added pairwise first (sum_rows); each lane then keeps its running sum together with the
// exact rounding error of every addition into it (LaneSum), and at the end of the block
// the lanes are added into a compensated total (CompensatedSum). For terms of one sign a
// sum is then within about three units in the last place of the exact sum.
// This code must not be built with -ffast-math or -fassociative-math: the compiler would
// then fold the error terms away to zero.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "nalvo_engine/simd.hpp"

#if !defined(__GNUC__)
#error "the engine's block sums are written with GCC vector extensions"
#endif

namespace nalvo {

// Compensated (Kahan-Babuska-Neumaier) summation. Non-finite terms keep IEEE
// semantics: the result is the plain running sum once it stops being finite.
class CompensatedSum {
public:
    void add(double x) {
        const double t = sum_ + x;
        if (std::fabs(sum_) >= std::fabs(x)) {
            comp_ += (sum_ - t) + x;
        } else {
            comp_ += (x - t) + sum_;
        }
        sum_ = t;
    }
    double value() const {
        if (!std::isfinite(sum_)) return sum_;
        return sum_ + comp_;
    }

private:
    double sum_ = 0.0;
    double comp_ = 0.0;
};

// Four float64 lanes (one AVX register, two SSE registers) and their masks.
constexpr std::size_t kLanes = 4;
typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));
typedef std::int64_t LaneMask __attribute__((vector_size(kLanes * sizeof(double))));

// The next kLanes values at p.
NALVO_INLINE Lanes load_lanes(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The first n (< kLanes) values at p, the other lanes set to `fill`.
NALVO_INLINE Lanes load_partial(const double* p, std::size_t n, double fill) {
    double values[kLanes];
    for (std::size_t k = 0; k < kLanes; ++k) values[k] = k < n ? p[k] : fill;
    return load_lanes(values);
}

NALVO_INLINE Lanes splat(double x) { return Lanes{} + x; }

// All bits set in the lanes whose value is not NaN.
NALVO_INLINE LaneMask present(Lanes x) { return x == x; }

// x where the mask is set, +0.0 elsewhere.
NALVO_INLINE Lanes keep(Lanes x, LaneMask mask) {
    return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(x) & mask);
}

// Per lane, the number of set masks added.
struct LaneCount {
    LaneMask n = {};
    NALVO_INLINE void add(LaneMask mask) { n -= mask; }  // a set mask is -1
    std::uint64_t value() const {
        std::int64_t total = 0;
        for (std::size_t k = 0; k < kLanes; ++k) total += n[k];
        return static_cast<std::uint64_t>(total);
    }
};

// One running sum per lane with the exact rounding error of each addition (Knuth's
// TwoSum, which needs no comparison), so a block is summed to twice the working
// precision before it is rounded into the total.
struct LaneSum {
    Lanes sum = {};
    Lanes err = {};

    NALVO_INLINE void add(Lanes x) {
        const Lanes t = sum + x;
        const Lanes z = t - sum;
        err += (sum - (t - z)) + (x - z);
        sum = t;
    }

    // Adds every lane into `total`. A lane whose sum is no longer finite has an
    // undefined error term, which is left out (the total is then that plain sum).
    void into(CompensatedSum& total) const {
        for (std::size_t k = 0; k < kLanes; ++k) {
            total.add(sum[k]);
            if (std::isfinite(sum[k])) total.add(err[k]);
        }
    }
};

// Rows enter the lane sums kChunk vectors at a time: in each lane the chunk's four terms
// are first added as (a + b) + (c + d), which cuts the cost of the error terms by four and
// adds at most 2u times their magnitudes (u = 2^-53) to the error of the sum.
constexpr std::size_t kChunk = 4;

// Calls add(t) with the terms of every row of [0, n), summed a chunk at a time.
// terms(i, r) gives the terms of rows [i, i + r) for r <= kLanes (with r < kLanes the
// spare lanes must hold terms that add nothing); its type adds with +=.
template <class Terms, class Add>
NALVO_INLINE void sum_rows(std::size_t n, Terms terms, Add add) {
    static_assert(kChunk == 4, "a chunk is added as (a + b) + (c + d)");
    std::size_t i = 0;
    for (; i + kChunk * kLanes <= n; i += kChunk * kLanes) {
        auto a = terms(i, kLanes);
        a += terms(i + kLanes, kLanes);
        auto b = terms(i + 2 * kLanes, kLanes);
        b += terms(i + 3 * kLanes, kLanes);
        a += b;
        add(a);
    }
    for (; i < n; i += kLanes) add(terms(i, n - i < kLanes ? n - i : kLanes));
}

// The next r (<= kLanes) values at p, the other lanes set to `fill`.
NALVO_INLINE Lanes load_rows(const double* p, std::size_t r, double fill) {
    return r == kLanes ? load_lanes(p) : load_partial(p, r, fill);
}

}  // namespace nalvo
