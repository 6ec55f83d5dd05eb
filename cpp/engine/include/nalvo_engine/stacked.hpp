// Per-group weighted moments of the stacked weighted regression: one pass over the rows.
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

// The moments of one membership column.
//   count             rows where p is present (not NaN)
//   total             sum of p over those rows (0 when count is 0)
//   stacked_count     rows where p > 0: the rows of the group's copy in the stacked data
//   stacked_total     sum of p over those rows
//   mean              sum(p * y) / stacked_total over those rows
//   m2                sum of p * (y - mean)^2 over those rows, computed from sums shifted
//                     by an outcome value of the column (summed again around the mean when
//                     that value proves far from it): exactly 0 for a constant outcome,
//                     never negative
//   infinite_weight   rows where p is +infinity
//   unusable_outcome  rows where p > 0 and y is missing or infinite
// mean and m2 are NaN when no row has p > 0 or when either of the last two counts is not
// 0 (such a group cannot be fitted). Every sum is compensated term by term.
struct StackedColumn {
    double count = 0;
    double total = 0;
    double stacked_count = 0;
    double stacked_total = 0;
    double mean = 0;
    double m2 = 0;
    double infinite_weight = 0;
    double unusable_outcome = 0;
};

std::vector<StackedColumn> stacked_moments(const StackedInput& input);

}  // namespace nalvo
