// Whether the values of an integer key column (a row index) are all distinct.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nalvo {

// One pass finds sorted columns (distinct when strictly monotone) and the value range;
// a dense range is checked with a bitmap, a sparse one with an open-addressing hash set.
bool all_distinct(const std::int64_t* values, std::size_t n);

}  // namespace nalvo
