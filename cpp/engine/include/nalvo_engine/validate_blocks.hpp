// Block-level pieces of the group scan, shared by the scan and the checked tally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nalvo_engine/compensated_sum.hpp"
#include "nalvo_engine/validate.hpp"

namespace nalvo {

// Adds a block's missing, not-0-or-1 and negative flags to `scan`.
void value_flags(const double* x, std::size_t n, ValueScan& scan);

// The group checks' view of one column over one block of rows, fed kLanes rows at a time
// by a kernel that reads the values anyway. The first column of a category records which
// rows are present (not missing); each other column of the category compares its own.
// Negative values are looked for in two steps: the kernel only gathers the sign bits,
// and a block where one is set (a negative value, -0.0 or a NaN with its sign bit set)
// is then compared with zero row by row (see GroupScanState::finish).
struct ColumnScan {
    std::int64_t* pattern = nullptr;  // the category's presence flags, one per row
    bool first = false;
    LaneMask signs = {};
    LaneMask differs = {};

    // Rows [i, i + kLanes) of the block: their values and presence flags. Rows past the
    // end of the block must read as missing in every column.
    template <bool First>
    NALVO_INLINE void add(std::size_t i, Lanes x, LaneMask present) {
        signs |= reinterpret_cast<LaneMask>(x);
        if constexpr (First) {
            std::memcpy(pattern + i, &present, sizeof present);
        } else {
            LaneMask first_present;
            std::memcpy(&first_present, pattern + i, sizeof first_present);
            differs |= present ^ first_present;
        }
    }
};

// The running state of a group scan fed one block of one column at a time, the columns
// of a block in order.
class GroupScanState {
public:
    GroupScanState(const std::vector<int>& category, std::size_t categories, std::size_t columns);

    // The scan of column j over the block being read; hand it back to `finish` with the
    // block's n values x.
    ColumnScan start(std::size_t j);
    void finish(std::size_t j, const ColumnScan& column, const double* x, std::size_t n);
    // The three steps for a kernel that does not read the values itself: column j over
    // a block of n (at most kBlockRows) rows.
    void add_block(std::size_t j, const double* x, std::size_t n);

    GroupScan scan;

private:
    std::vector<int> category_;
    std::vector<int> first_;
    std::vector<std::int64_t> patterns_;
};

}  // namespace nalvo
