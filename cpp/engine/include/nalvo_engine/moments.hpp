// Weighted moments of an outcome within membership columns, as sums over ranges of rows
// that a caller adds up in row order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nalvo_engine/any_column.hpp"
#include "nalvo_engine/compensated_sum.hpp"
#include "nalvo_engine/tally.hpp"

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
    // Also the whole outcome: a last column with a membership of 1 on every row.
    bool overall = false;
    std::size_t rows = 0;
};

// The spread of a column is summed around a shift k, an outcome value of the column, so
// that the spread never comes from a sum of squares less a product of sums: it is exactly
// 0 for a constant outcome and keeps its digits for large outcomes. The shift of a column
// is the value y of its first row with a positive, finite p and a finite y.
//
// The shifts found in the rows [start, stop): per column (the members, then the whole
// outcome when asked for), whether such a row is there and its value. The shift of the
// whole rows is that of the first range, in row order, that has one.
struct MomentShifts {
    std::vector<double> shift;
    std::vector<std::uint8_t> found;
};

MomentShifts moment_shifts(const MomentsInput& input, std::size_t start, std::size_t stop);

// Sums over the rows [start, stop), per column (the members, then the whole outcome when
// asked for), around the shift k = shift[j]:
//   count        rows where p is present
//   total        sum of p
//   dev          sum of p * (y - k) over the rows where that is not NaN (a row with p = 0
//                and an infinite value adds nothing)
//   sq           sum of p * (y - k)^2 over the same rows
//   terms        rows where p is present and p * (y - k) is not NaN
//   extra_sum    per extra column (members only), sum of p * x where that is not NaN
//   extra_count  their number
// Every sum is compensated within blocks of rows (in vector lanes) and across them, and
// the sums of consecutive ranges add up to those of their union.
struct MomentSums {
    std::vector<double> count, total, dev, sq, terms;
    std::vector<std::vector<double>> extra_sum, extra_count;  // [extra][column]
};

MomentSums moment_sums(const MomentsInput& input, const std::vector<double>& shift,
                       std::size_t start, std::size_t stop);

// The same sums together with the scans the checks need, in the one pass over the rows
// [start, stop): scan_groups of the membership columns (`category[j]` is the category of
// column j) and scan_values of the outcome as it is stored, of the weights and of
// `label` (when given; it may be one of the extras as well).
MomentSums checked_moment_sums(const MomentsInput& input, const std::vector<double>& shift,
                               const std::vector<int>& category, std::size_t categories,
                               const AnyColumn& label, std::size_t start, std::size_t stop,
                               TallyScans& scans);

// True when some outcome[i] - subtract[i] of the rows [start, stop) is NaN (for instance
// inf - inf).
bool any_missing_difference(const AnyColumn& outcome, const AnyColumn& subtract,
                            std::size_t start, std::size_t stop);

}  // namespace nalvo
