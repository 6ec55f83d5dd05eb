// Weighted moments of an outcome within membership columns: one pass over the rows.
#pragma once

#include <cstddef>
#include <vector>

#include "nalvo_engine/any_column.hpp"
#include "nalvo_engine/compensated_sum.hpp"

namespace nalvo {

// What to scan. For row i and membership column j, p = members[j][i] * weight[i]
// (weight when given); a row takes part in column j when p is not NaN. The value of
// a row is y = outcome[i], or outcome[i] - subtract[i] when `subtract` is given (the
// residual label - prediction, formed inside the pass).
struct MomentsInput {
    std::vector<AnyColumn> members;
    AnyColumn weight;
    AnyColumn outcome;
    AnyColumn subtract;
    // Further columns x whose weighted sums sum(p * x) are wanted as well.
    std::vector<AnyColumn> extras;
    // Also the moments of the whole outcome: a membership of 1 on every row.
    bool overall = false;
    std::size_t rows = 0;
};

// Moments of one membership column (or of the whole outcome).
//   count        rows where p is present
//   total        sum of p (0 when count is 0)
//   mean         sum(p * y) / total, terms where p * y is NaN (p = 0 and y infinite, or
//                p infinite and y = 0) left out; 0/0 gives NaN, and an infinite total
//                gives 0 when the sum is finite (NaN when it is not, and, for a
//                membership column, when no term is left)
//   m2           sum of p * (y - mean)^2 over the same rows; NaN unless the mean is
//                finite and the total positive. Computed from sums shifted by an
//                outcome value of the column (summed again around the mean when that
//                value proves far from it), never as a sum of squares minus a product
//                of sums: it is exactly 0 for a constant outcome, never negative, and
//                keeps its digits for large outcomes. With an infinite total it is NaN
//                for a membership column (its pooled form multiplies 0 by infinity) and
//                the sum of p * y^2 over the rows where that is not NaN for the whole
//                outcome (whose mean is then 0).
//   extra_sum    per extra column, sum(p * x) over rows where that product is not NaN
//   extra_count  the number of such rows
// All sums are compensated within blocks of rows (in vector lanes) and across them.
struct ColumnMoments {
    double count = 0;
    double total = 0;
    double mean = 0;
    double m2 = 0;
    std::vector<double> extra_sum;
    std::vector<double> extra_count;
};

struct MomentsResult {
    std::vector<ColumnMoments> columns;
    ColumnMoments overall;  // filled only when asked for
};

MomentsResult group_moments(const MomentsInput& input);

// True when some outcome[i] - subtract[i] is NaN (for instance inf - inf).
bool any_missing_difference(const AnyColumn& outcome, const AnyColumn& subtract);

}  // namespace nalvo
