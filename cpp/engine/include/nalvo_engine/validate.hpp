// Scans behind the argument checks: one pass answers every yes/no question the checks
// ask of the values, so the checks can then be raised in their own order. Each scan
// reads the rows [start, stop); the answers of consecutive ranges combine by "or".
#pragma once

#include <cstddef>
#include <vector>

#include "nalvo_engine/any_column.hpp"

namespace nalvo {

struct GroupScan {
    // Per category: some row is missing (NaN) in some but not all of its columns.
    std::vector<bool> partly_missing;
    // Some value of some column is below 0.0 (NaN is not).
    bool any_negative = false;
};

// `category[j]` (0 .. categories - 1) is the category of column j.
GroupScan scan_groups(const std::vector<AnyColumn>& columns, const std::vector<int>& category,
                      std::size_t categories, std::size_t rows, std::size_t start,
                      std::size_t stop);

struct ValueScan {
    bool any_missing = false;     // some value is NaN
    bool any_not_binary = false;  // some value is neither 0 nor 1 (NaN counts as neither)
    bool any_negative = false;    // some value is below 0.0
};

ValueScan scan_values(const AnyColumn& column, std::size_t start, std::size_t stop);

}  // namespace nalvo
