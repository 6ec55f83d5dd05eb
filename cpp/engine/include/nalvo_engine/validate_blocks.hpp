// Block-level pieces of the group scan, shared by the scan and the checked tally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nalvo_engine/validate.hpp"

namespace nalvo {

// Missing flags of a block into `mask`; returns whether some value is below zero.
bool missing_and_negative(const double* x, std::size_t n, std::uint8_t* mask);

// Whether some value of a block is below zero; `differs` tells whether its missing flags
// differ anywhere from `first`.
bool negative_or_differs(const double* x, std::size_t n, const std::uint8_t* first,
                         bool& differs);

// Adds a block's missing, not-0-or-1 and negative flags to `scan`.
void value_flags(const double* x, std::size_t n, ValueScan& scan);

// The running state of a group scan fed one block of one column at a time, the
// columns of a block in order.
struct GroupScanState {
    GroupScanState(const std::vector<int>& category, std::size_t categories, std::size_t columns);
    void add_block(std::size_t column, const double* x, std::size_t n);

    GroupScan scan;

private:
    std::vector<int> category;
    std::vector<int> first;
    std::vector<std::uint8_t> first_masks;
};

}  // namespace nalvo
