// Order statistics and weighted quantiles of a column, without sorting it.
//
// The values are mapped to unsigned keys that order like the numbers. A pass finds the
// smallest and largest key; a second pass counts the keys (and sums their weights) in
// up to 65536 buckets of the bits below the prefix they all share; a third gathers
// only the buckets that hold a wanted rank or weight, and these are narrowed down the
// same way until they are small enough to sort. The column itself is never copied or
// reordered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nalvo_engine/any_column.hpp"

namespace nalvo {

// The values at the given 0-based ranks of the column's values in ascending order.
// Missing (NaN) values take no part, and -0.0 counts as 0.0. When `weight` is given,
// only the rows whose weight is present and finite take part. A rank at or beyond the
// number of values that take part throws std::invalid_argument.
std::vector<double> order_statistics(const AnyColumn& values, const AnyColumn& weight,
                                     const std::vector<std::uint64_t>& ranks,
                                     std::size_t rows);

// Weighted quantiles. Take the rows whose value is present and whose weight is present
// and finite; let y_1 < y_2 < ... be their distinct values, s_j the summed weight of
// the rows with values up to y_j and W the summed weight of them all. At point p the
// quantile is the first y_j with s_j >= p * W; when |p * W - s_j| < 1e-10 and y_j is not
// the largest value, it is the midpoint (y_j + y_{j+1}) / 2. With no such row every
// quantile is NaN. Weights must not be negative.
std::vector<double> weighted_quantiles(const AnyColumn& values, const AnyColumn& weight,
                                       const std::vector<double>& points, std::size_t rows);

// The pieces of order_statistics for a column read in parts of rows [start, stop): the
// smallest and largest present value and how many there are; the counts of the present
// values in `buckets` equal parts of [lo, lo + (buckets - 1) / scale] (a value x falls in
// bucket min(floor((x - lo) * scale), buckets - 1)); and the present values of the
// buckets whose `slot` is not negative, gathered per slot. -0.0 counts as 0.0.
struct ValueRange {
    double lo = 0.0, hi = 0.0;
    std::uint64_t n = 0;
};
ValueRange value_range(const AnyColumn& values, std::size_t rows, std::size_t start,
                       std::size_t stop);
std::vector<std::uint64_t> bucket_counts(const AnyColumn& values, std::size_t rows,
                                         std::size_t start, std::size_t stop, double lo,
                                         double scale, std::size_t buckets);
std::vector<std::vector<double>> gather_buckets(const AnyColumn& values, std::size_t rows,
                                                std::size_t start, std::size_t stop,
                                                double lo, double scale,
                                                const std::vector<int>& slot, std::size_t slots);

// out[i] = 1 where values[i] >= threshold, else 0 (a missing value gives 0).
void at_least(const AnyColumn& values, double threshold, std::size_t rows, std::uint8_t* out);

}  // namespace nalvo
