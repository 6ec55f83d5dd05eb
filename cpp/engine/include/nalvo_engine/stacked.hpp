// Per-group weighted sums of the stacked weighted regression, over ranges of rows that a
// caller adds up in row order.
#pragma once

#include <cstddef>
#include <vector>

#include "nalvo_engine/any_column.hpp"

namespace nalvo {

// What to scan. For row i and membership column j, p = members[j][i] * weight[i]
// (weight when given) and y = outcome[i].
struct StackedInput {
    std::vector<AnyColumn> members;
    AnyColumn weight;
    AnyColumn outcome;
    std::size_t rows = 0;
};

// The sums of the membership columns over the rows [start, stop), each column around its
// shift k = shift[j] (see moment_shifts: an outcome value of the column, so that the
// spread is exactly 0 for a constant outcome and keeps its digits for large ones):
//   count             rows where p is present (not NaN)
//   total             sum of p over those rows
//   stacked_count     rows where p > 0: the rows of the group's copy in the stacked data
//   stacked_total     sum of p over those rows
//   infinite_weight   rows where p is +infinity
//   unusable_outcome  rows where p > 0 and y is missing or infinite
//   dev, sq           sums of p * (y - k) and p * (y - k)^2 over the rows where p > 0
//                     and both p and y are finite
// Every sum is compensated term by term, and the sums of consecutive ranges add up to
// those of their union.
struct StackedSums {
    std::vector<double> count, total, stacked_count, stacked_total, infinite_weight,
        unusable_outcome, dev, sq;
};

StackedSums stacked_sums(const StackedInput& input, const std::vector<double>& shift,
                         std::size_t start, std::size_t stop);

}  // namespace nalvo
