// Per-group tallies of membership columns at several score cut-offs, in one pass.
#pragma once

#include <cstddef>
#include <vector>

#include "nalvo_engine/any_column.hpp"
#include "nalvo_engine/validate.hpp"

namespace nalvo {

// For each membership column m (times the weights w when given), over the rows where
// p = m * w is not NaN: `count`, `total` (sum of p), `label` (sum of p * label, NaN
// products skipped) and `label_count`, as `group_tally` gives them. For each cut-off c
// (in the given order) and column, `favorable` and `favorable_count` are what
// `group_tally` gives for the outcome "score <= c" (or "score >= c" with
// `higher_favorable`): the sum of p * outcome over the rows where that product is
// present, and their number. A NaN cut-off or score is never favourable.
//
// Each row's score is placed once among the distinct cut-offs, and the rows are tallied
// per column and place; the tallies at a cut-off are then the sums over the places on
// its favourable side. Row-major [cut-off][column] for the two per-cut-off vectors.
// Only the rows [start, stop) are tallied.
struct CutoffTally {
    std::vector<double> count, total, label, label_count;
    std::vector<double> favorable, favorable_count;
};

CutoffTally cutoff_tally(const std::vector<AnyColumn>& members, const AnyColumn& scores,
                         const std::vector<double>& cutoffs, bool higher_favorable,
                         const AnyColumn& weight, const AnyColumn& label, std::size_t rows,
                         std::size_t start, std::size_t stop);

// The same tally together with the group scan of the raw membership values (see
// scan_groups; `category[j]` is the category of column j), in the one pass.
CutoffTally checked_cutoff_tally(const std::vector<AnyColumn>& members,
                                 const std::vector<int>& category, std::size_t categories,
                                 const AnyColumn& scores, const std::vector<double>& cutoffs,
                                 bool higher_favorable, const AnyColumn& weight,
                                 const AnyColumn& label, std::size_t rows, std::size_t start,
                                 std::size_t stop, GroupScan& scan);

}  // namespace nalvo
