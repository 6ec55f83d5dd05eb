// Weighted confusion tallies of a 0/1 prediction against a 0/1 label, per membership
// column, and the value scans that the custom metric's checks need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nalvo_engine/any_column.hpp"
#include "nalvo_engine/validate.hpp"

namespace nalvo {

// For each membership column m (times the weights w when given), over the rows of
// [start, stop) where p = m * w is not NaN (the column's present rows):
//   count            number of present rows
//   tn, fp, fn, tp   sums of p over the present rows whose (label, prediction) is
//                    (0, 0), (0, 1), (1, 0) and (1, 1): true label first, prediction second
//   bad_prediction   some present row holds a prediction other than 0 or 1 (NaN included)
//   bad_label        some present row holds a label other than 0 or 1
// A row with a bad prediction or label adds to no cell; when no present row has one,
// the four cells together hold every present row. Rows are read in blocks, so the
// weights, predictions and labels of a block are read once for all columns, and each
// membership value is read once for the cells and the checks' scans together. Sums are
// kept in explicit vector lanes within a block and compensated across blocks. The cells
// and counts of consecutive ranges add up to those of their union, and their flags and
// scans combine by "or".
struct ConfusionResult {
    std::vector<double> count, tn, fp, fn, tp;
    std::vector<std::uint8_t> bad_prediction, bad_label;
};

// What the checks need of the inputs, gathered in the same pass.
struct ConfusionScans {
    GroupScan groups;                     // of the raw membership values (see scan_groups)
    ValueScan weight, prediction, label;  // of each column (see scan_values)
    bool weight_infinite = false;         // some weight is infinite (either sign)
    bool member_infinite = false;         // some raw membership value is infinite
};

// `category[j]` (0 .. categories - 1) is the category of column j. The prediction and
// the label are required; the weights are optional.
ConfusionResult confusion_tally(const std::vector<AnyColumn>& members,
                                const std::vector<int>& category, std::size_t categories,
                                const AnyColumn& weight, const AnyColumn& prediction,
                                const AnyColumn& label, std::size_t rows, std::size_t start,
                                std::size_t stop, ConfusionScans& scans);

// One pass over raw membership columns (and the weights, when given).
struct MemberFlags {
    bool not_binary = false;       // some present (not NaN) value is neither 0 nor 1
    bool member_infinite = false;  // some value is infinite (either sign)
    bool weight_infinite = false;  // some weight is infinite (either sign)
};

MemberFlags member_flags(const std::vector<AnyColumn>& members, const AnyColumn& weight,
                         std::size_t rows);

}  // namespace nalvo
