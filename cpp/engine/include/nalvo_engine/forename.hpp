// First names: cleaning into match keys (full Unicode upper case, removal of a few
// characters, an optional cut at the first split character) and the look-up of the keys
// in a reference table of names, strategy after strategy, in one pass over the people.
//
// The upper-case mapping is not built in: the caller hands over the mapping of every code
// point whose upper-case form differs from itself, as the interpreter defines it, so that
// the keys equal what the interpreter's upper case gives. Nothing here holds state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nalvo_engine/zip.hpp"

namespace nalvo {

// Full upper-case mapping: code point from[k] becomes to[offsets[k] .. offsets[k + 1]);
// `from` ascending. Code points not listed map to themselves.
struct UpperCaseMap {
    std::vector<std::uint32_t> from;
    std::vector<std::int64_t> offsets;
    std::vector<std::uint32_t> to;
    // Checks the shape (lengths, ascending, ranges); throws std::invalid_argument.
    void check() const;
};

// Appends the upper-case form of the UTF-8 text `text` to `out`.
void append_upper(std::string_view text, const UpperCaseMap& upper, std::string& out);

// One matching strategy: the characters removed from the upper-cased name (each one code
// point, as UTF-8 in `removed`), and, when `split` is not empty, the text up to the first
// occurrence of `split` is the key (the whole text when it holds none).
struct NameStrategy {
    std::vector<std::string> removed;
    std::string split;
};

// The match key of an upper-cased name under a strategy, written into `key`.
void name_key(std::string_view upper_name, const NameStrategy& strategy, std::string& key);

struct ForenameMatch {
    // Input rows: those matched by strategy 0, then strategy 1, ..., then the unmatched
    // ones, each group in row order.
    std::vector<std::int64_t> order;
    // Rows per strategy, then the unmatched rows (strategies.size() + 1 numbers).
    std::vector<std::int64_t> counts;
    // The table row of each row of `order`, -1 for the unmatched ones.
    std::vector<std::int64_t> table_row;
};

// Each name is upper-cased once and tried against `table` (text compared exactly, the
// first row of a repeated name wins) by each strategy in turn until one matches. A name
// that is not text, and an empty key, match nothing. Table values that are not text are
// never matched.
ForenameMatch match_forenames(const TextColumn& names, const TextColumn& table,
                              const std::vector<NameStrategy>& strategies,
                              const UpperCaseMap& upper);

}  // namespace nalvo
