// First names: cleaning into match keys (full Unicode upper case, removal of a few
// characters, an optional cut at the first split character) and the look-up of the keys
// in a reference table of names, strategy after strategy, in one pass over the people.
//
// The upper-case mapping is not built in: the caller hands over the interpreter's own
// (CaseMap of text.hpp), so that the keys equal what the interpreter's upper case gives.
// Nothing here holds state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nalvo_engine/text.hpp"

namespace nalvo {

// One matching strategy: the characters removed from the upper-cased name (each one code
// point, as UTF-8 in `removed`), and, when `split` is not empty, the text up to the first
// occurrence of `split` is the key (the whole text when it holds none).
struct NameStrategy {
    std::vector<std::string> removed;
    std::string split;
};

struct PreparedStrategy;

// Matches names against the forename table. Each name is upper-cased once and tried by
// each strategy in turn until one matches (text compared exactly; the first row of a
// repeated table name wins). A name that is not text, and an empty key, match nothing;
// table values that are not text are never matched. Built once, it matches the names in
// as many pieces as the caller likes; it is not changed by matching.
class ForenameMatcher {
public:
    ForenameMatcher(const TextColumn& table, const std::vector<NameStrategy>& strategies,
                    CaseMap upper);
    ~ForenameMatcher();
    ForenameMatcher(const ForenameMatcher&) = delete;
    ForenameMatcher& operator=(const ForenameMatcher&) = delete;

    // For each name (names.size() entries each): the number of the strategy that matched
    // it (the number of strategies when none did) and the table row it found (-1).
    void match(const TextColumn& names, std::int32_t* strategy_of, std::int32_t* found) const;

private:
    bool plain(const std::string& name) const;

    CaseMap upper_;
    std::size_t strategies_;
    TextIndex index_;
    std::vector<PreparedStrategy> prepared_;
    bool special_[128] = {};
    bool all_ascii_ = true;
};

// Orders the rows by strategy: writes `order`, the rows matched by strategy 0, then by
// strategy 1, ..., then the unmatched ones, each group in row order, and `table_row`, the
// table row of each row of `order`. Returns the number of rows of each strategy, then of
// the unmatched ones.
std::vector<std::int64_t> order_by_strategy(const std::int32_t* strategy_of, const std::int32_t* found,
                                            std::size_t rows, std::size_t strategies,
                                            std::int64_t* order, std::int64_t* table_row);

}  // namespace nalvo
