// Tallies of membership columns split by a row key (a segment, an outcome category),
// and the factorisation of a key column into codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nalvo_engine/any_column.hpp"
#include "nalvo_engine/tally.hpp"
#include "nalvo_engine/validate_blocks.hpp"

namespace nalvo {

// The code of each row, 0 .. keys - 1, stored as signed integers of `width` bytes
// (1, 2, 4 or 8).
struct KeyCodes {
    const char* data = nullptr;
    std::size_t size = 0;
    std::ptrdiff_t stride = 0;  // in bytes
    int width = 8;
};

// Per key and membership column (index key * columns + column), over the rows
// [start, stop) of that key where p = membership * weight is not NaN: the sums of
// group_tally (count, total, favorable with favorable_count, label with label_count),
// and `infinite`, the number of those rows where p is infinite. `rows` counts the
// rows of each key. Sums with no term are 0 with their count 0. Sums are plain within
// a window of rows and compensated across windows, so they are exact to a few units
// in the last place. Throws std::invalid_argument on a code outside 0 .. keys - 1.
struct KeyedTallyResult {
    std::size_t keys = 0, columns = 0;
    std::vector<double> rows;
    std::vector<double> count, total, favorable, favorable_count, label, label_count, infinite;
};

KeyedTallyResult keyed_tally(const std::vector<AnyColumn>& members, const KeyCodes& codes,
                             std::size_t keys, const AnyColumn& weight, const AnyColumn& outcome,
                             const AnyColumn& label, std::size_t rows, std::size_t start,
                             std::size_t stop);

// The same tally together with the scans of its inputs over the rows [start, stop), in
// the one pass (see checked_group_tally): `category[j]` is the category of column j.
KeyedTallyResult checked_keyed_tally(const std::vector<AnyColumn>& members,
                                     const std::vector<int>& category, std::size_t categories,
                                     const KeyCodes& codes, std::size_t keys,
                                     const AnyColumn& weight, const AnyColumn& outcome,
                                     const AnyColumn& label, std::size_t rows, std::size_t start,
                                     std::size_t stop, TallyScans& scans);

// Codes of the distinct 64-bit words of a column (`n` words, `stride` bytes apart),
// written to `codes`: the `known` distinct words `seed[0 .. known)` have codes 0 ..
// known - 1, the others known, known + 1, ... in order of first appearance. Returns the
// row of each of the others' first appearance; stops early, with `complete` false and
// `codes` unfinished, once more than `max_distinct` distinct words (the known ones
// counted) have been seen.
struct WordCodes {
    std::vector<std::size_t> first;
    bool complete = true;
};

WordCodes factorize_words(const char* data, std::size_t n, std::ptrdiff_t stride,
                          std::int32_t* codes, std::size_t max_distinct,
                          const std::uint64_t* seed = nullptr, std::size_t known = 0);

}  // namespace nalvo
