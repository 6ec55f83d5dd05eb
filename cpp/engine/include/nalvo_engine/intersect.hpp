// Membership columns of intersections of groups, and row sums of probability columns.
#pragma once

#include <cstddef>
#include <vector>

#include "nalvo_engine/any_column.hpp"

namespace nalvo {

// In one pass over the rows: for each product k (a list of positions in `members`),
// product_out[k][i] = m_a[i] * m_b[i] * ... (in list order), times w[i] when weights
// are given; and, when weights are given and `member_out` is not empty, member_out[j][i]
// = m_j[i] * w[i]. IEEE rules apply: a missing factor (or weight) makes the value
// missing, as does infinity times 0. Every output buffer holds `rows` doubles.
void intersect(const std::vector<AnyColumn>& members,
               const std::vector<std::vector<std::size_t>>& products, const AnyColumn& weight,
               std::size_t rows, const std::vector<double*>& member_out,
               const std::vector<double*>& product_out);

// Whether some row's sum of its present values exceeds `limit`; rows with no present
// value have no sum and never do. Values are added in column order.
bool any_row_sum_above(const std::vector<AnyColumn>& columns, std::size_t rows, double limit);

}  // namespace nalvo
