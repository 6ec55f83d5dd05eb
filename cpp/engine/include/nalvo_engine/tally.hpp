// Per-group tallies of membership columns: one pass per column.
#pragma once

#include <cstddef>
#include <vector>

#include "nalvo_engine/column.hpp"

namespace nalvo {

// For each membership column m (with weights w when given), over the rows where
// p = m * w is not NaN:
//   count        number of such rows
//   total        sum of p
//   favorable    sum of p * outcome (NaN products skipped), favorable_count their number
//   label        sum of p * label  (NaN products skipped),  label_count their number
// Sums are compensated; a sum with no term is reported as 0 with its count 0, so
// the caller decides between 0 and NaN.
struct TallyResult {
    std::vector<double> count;
    std::vector<double> total;
    std::vector<double> favorable;
    std::vector<double> favorable_count;
    std::vector<double> label;
    std::vector<double> label_count;
};

TallyResult group_tally(const std::vector<ColumnView>& members, const ColumnView& weight,
                        const ColumnView& outcome, const ColumnView& label, std::size_t rows);

}  // namespace nalvo
