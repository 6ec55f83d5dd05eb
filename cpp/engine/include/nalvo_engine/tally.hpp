// Per-group tallies of membership columns.
#pragma once

#include <cstddef>
#include <vector>

#include "nalvo_engine/any_column.hpp"
#include "nalvo_engine/validate.hpp"

namespace nalvo {

// For each membership column m (with weights w when given), over the rows of [start, stop)
// where p = m * w is not NaN:
//   count        number of such rows
//   total        sum of p
//   favorable    sum of p * outcome (NaN products skipped), favorable_count their number
//   label        sum of p * label  (NaN products skipped),  label_count their number
// A sum with no term is reported as 0 with its count 0, so the caller decides between
// 0 and NaN. Rows are read in blocks from `start` on, so the weights, outcome and label
// of a block are read once for all columns; sums are exact to a few units in the last
// place (compensated lane sums within a block, compensated across blocks). The sums of
// consecutive ranges add up to those of their union: a caller may split the rows into
// ranges, tally them on several threads and add the results in row order.
struct TallyResult {
    std::vector<double> count;
    std::vector<double> total;
    std::vector<double> favorable;
    std::vector<double> favorable_count;
    std::vector<double> label;
    std::vector<double> label_count;
};

TallyResult group_tally(const std::vector<AnyColumn>& members, const AnyColumn& weight,
                        const AnyColumn& outcome, const AnyColumn& label, std::size_t rows,
                        std::size_t start, std::size_t stop);

// What the checks need of the values, gathered in the tally's own pass.
struct TallyScans {
    GroupScan groups;  // of the raw membership values (see scan_groups)
    ValueScan weight, outcome, label;  // of each column given (see scan_values)
};

// The same tally together with the scans of its inputs over the rows [start, stop), in
// the one pass: `category[j]` is the category of column j. The scans of consecutive
// ranges combine by "or".
TallyResult checked_group_tally(const std::vector<AnyColumn>& members,
                                const std::vector<int>& category, std::size_t categories,
                                const AnyColumn& weight, const AnyColumn& outcome,
                                const AnyColumn& label, std::size_t rows, std::size_t start,
                                std::size_t stop, TallyScans& scans);

}  // namespace nalvo
