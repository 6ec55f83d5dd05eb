// Surnames: the cleaning of a person's surname into the key of the surname table, and the
// match of cleaned surnames against the table's keys, exactly and by four alternative keys.
//
// Text crosses as UTF-8 views (TextColumn of zip.hpp). The upper-case mapping is not built
// in: the caller passes the interpreter's own mapping (CaseMap), so that the result equals
// the interpreter's upper-casing for every character. Nothing here holds state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nalvo_engine/zip.hpp"

namespace nalvo {

// Upper-case mapping of the code points whose upper case differs from themselves:
// keys[k] maps to values[offsets[k] .. offsets[k + 1]) (one or more code points); keys
// ascending. `spaces`: the code points that count as white space, ascending.
class CaseMap {
public:
    CaseMap(std::vector<std::uint32_t> keys, std::vector<std::int64_t> offsets,
            std::vector<std::uint32_t> values, std::vector<std::uint32_t> spaces);
    // Appends the upper case of `cp` to `out`.
    void upper(std::uint32_t cp, std::vector<std::uint32_t>& out) const;
    bool is_space(std::uint32_t cp) const;
    // Whether every ASCII character maps to one ASCII character (the usual case), so that
    // ASCII text can be handled byte by byte.
    bool ascii_simple() const { return ascii_simple_; }
    char ascii_upper(char c) const { return ascii_upper_[static_cast<unsigned char>(c)]; }
    bool ascii_space(char c) const { return ascii_space_[static_cast<unsigned char>(c)]; }

private:
    bool ascii_simple_ = true;
    std::vector<std::uint32_t> keys_;
    std::vector<std::int64_t> offsets_;
    std::vector<std::uint32_t> values_;
    std::vector<std::uint32_t> spaces_;
    std::array<char, 128> ascii_upper_{};  // 0 where an ASCII character maps to more than one
    std::array<bool, 128> ascii_space_{};
};

// The upper case of a UTF-8 text by `map`, appended to `out`.
void upper_text(std::string_view text, const CaseMap& map, std::string& out,
                std::vector<std::uint32_t>& scratch);

// The text without the white space (by `map`) at both ends.
std::string_view strip_spaces(std::string_view text, const CaseMap& map);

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

}  // namespace nalvo
