// Whether the values of an integer key column (a row index) are all distinct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nalvo {

// One pass finds sorted columns (distinct when strictly monotone) and the value range;
// a dense range is checked with a bitmap, a sparse one with an open-addressing hash set.
bool all_distinct(const std::int64_t* values, std::size_t n);

// The pieces of all_distinct for a column read in parts of rows [start, stop) (at least
// one row): the part's smallest, largest, first and last values and whether it is
// strictly increasing or decreasing; the marking of the offsets value - low of its rows
// in a bitmap of its own of `words` words, false as soon as an offset is already marked;
// and whether the words [start, stop) of the parts' bitmaps are disjoint.
struct KeyRange {
    std::int64_t low = 0, high = 0, first = 0, last = 0;
    bool increasing = true, decreasing = true;
};
KeyRange key_range(const std::int64_t* values, std::size_t start, std::size_t stop);
bool mark_distinct(const std::int64_t* values, std::size_t start, std::size_t stop,
                   std::int64_t low, std::uint64_t* bitmap, std::size_t words);
bool disjoint_bitmaps(const std::vector<const std::uint64_t*>& bitmaps, std::size_t start,
                      std::size_t stop);

// Whether the rows [start, stop) of two integer key columns are equal.
bool equal_keys(const std::int64_t* a, const std::int64_t* b, std::size_t start,
                std::size_t stop);

}  // namespace nalvo
