// Surnames: the cleaning of a person's surname into the key of the surname table, and the
// match of cleaned surnames against the table's keys, exactly and by four alternative keys.
//
// Text crosses as UTF-8 views (TextColumn of text.hpp). The upper-case mapping is not built
// in: the caller passes the interpreter's own mapping (CaseMap), so that the result equals
// the interpreter's upper-casing for every character. Nothing here holds global state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nalvo_engine/text.hpp"

namespace nalvo {

// The cleaned form of one surname, appended to `out`: upper case, white space removed at
// both ends, every character other than A-Z, the blank and the hyphen removed, then one
// trailing suffix (blanks followed by I, II, III, IV, V, SR, JR, MD, DDS or PHD at the
// very end) removed. `scratch` is working space.
void clean_surname(std::string_view text, const CaseMap& map, std::string& out,
                   std::vector<std::uint32_t>& scratch);

// Cleaned surnames of a column, one after another in `bytes`: row i is
// bytes[offsets[i] .. offsets[i + 1]). Rows that are not text get an empty range and
// kind kMissing (missing values) or kOther, as in the input.
struct CleanedNames {
    std::string bytes;
    std::vector<std::int64_t> offsets;
};
CleanedNames clean_surnames(const TextColumn& names, const CaseMap& map);

// The key of an alternative attempt (1 to 4) for a cleaned surname, into `out`: attempt 1
// removes every character that is not a word character; attempts 2, 3 and 4 keep the
// piece before the first hyphen, before the first blank, after the last blank, and remove
// every character other than the ASCII letters; every key is cut to 15 characters.
void attempt_key(std::string_view name, int attempt, std::string& out);

// Result of matching surnames: per row the group (0 exact match, 1 to 4 the attempt that
// matched, 5 no match) and the table row that matched (-1 for none); for the attempts the
// key that matched, one after another in `keys` (row i: keys[key_offsets[i] ..
// key_offsets[i + 1]), empty for the other groups); and the number of rows per group.
struct SurnameMatch {
    std::vector<std::uint8_t> group;
    std::vector<std::int64_t> row;
    std::string keys;
    std::vector<std::int64_t> key_offsets;
    std::array<std::int64_t, 6> counts{};
};

// Matches each text name against the text keys of `table` (the first row of a repeated
// key stands for it; missing and non-text keys never match). A key's row counts as a
// match only where `usable[row]` is non-zero. Rows of `names` that are not text match
// nothing.
SurnameMatch match_surnames(const TextColumn& names, const TextColumn& table,
                            const std::uint8_t* usable);

// The surname table's text keys (the first row of a repeated key stands for it; missing
// and non-text keys are left out), with whether each row's proportions are usable. Built
// once, then only read: several threads may match against one index at once.
class SurnameIndex {
public:
    SurnameIndex(const TextColumn& table, std::vector<std::uint8_t> usable);
    // The row of `key` when that row is usable, else -1.
    std::int64_t find(std::string_view key) const {
        const std::int64_t row = index_.find(key);
        return row >= 0 && usable_[static_cast<std::size_t>(row)] ? row : -1;
    }
    // The group (0 exact, 1 to 4 the attempt, 5 none) of one cleaned name, and its row
    // (-1 for none) in `row`. `key` is working space.
    std::uint8_t match(std::string_view name, std::string& key, std::int64_t& row) const;

private:
    TextIndex index_;
    std::vector<std::uint8_t> usable_;
};

// Cleans (clean_surname) and matches each of `names`, writing its group and table row:
// a missing value is matched as empty text, a value of kind kOther matches nothing
// (group 5, row -1). Where `ready` is non-zero the text is taken as already cleaned.
void clean_and_match_surnames(const TextColumn& names, const std::uint8_t* ready, const CaseMap& map,
                              const SurnameIndex& index, std::uint8_t* group, std::int64_t* row);

}  // namespace nalvo
