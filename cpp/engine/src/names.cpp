/*
 * Cleans surnames and matches them against a table of surnames. Cleaning upper-cases a name, trims
 * it, keeps only A-Z, blanks and hyphens, then drops one trailing suffix such as JR; cleaned names
 * share one byte buffer, sliced by offsets. Matching tries the name itself, then four shorter keys
 * in turn, and reports which try found a table row: 0 for the name itself, 1 to 4 for a key, 5 for
 * none. clean_and_match_surnames does both steps per row, skipping cleaning for rows flagged as
 * already cleaned.
 */
#include "nalvo_engine/names.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace nalvo {

namespace {

inline bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Bytes of 0x80 and up count as word characters, so attempt 1 keeps every byte of a multi-byte
// UTF-8 character.
inline bool ascii_word(char c) {
    return ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Only these survive cleaning, which is why remove_suffix can assume its text holds nothing else.
inline bool kept(std::uint32_t cp) { return (cp >= 'A' && cp <= 'Z') || cp == ' ' || cp == '-'; }

constexpr std::string_view kSuffixes[] = {"I", "II", "III", "IV", "V", "SR", "JR", "MD", "DDS", "PHD"};

// Removes "\s+(I|II|III|IV|V|SR|JR|MD|DDS|PHD)$" from the end of a text that holds only
// A-Z, blanks and hyphens: the suffix must be the whole run of letters at the end, right
// after a blank; the match starts where that run of blanks starts.
void remove_suffix(std::string& s, std::size_t from) {
    // Only the text after `from` is looked at, so earlier names in a shared buffer are never cut.
    // Example: "SMITH JR" has its run at 6, a blank at 5 and "JR" in the list, so it becomes
    // "SMITH"; "SMITH-JR" is left as it is.
    std::size_t end = s.size();
    std::size_t start = end;
    while (start > from && s[start - 1] >= 'A' && s[start - 1] <= 'Z') --start;
    // A name that is only a suffix, such as "JR", is kept.
    if (start == end || start == from || s[start - 1] != ' ') return;
    const std::string_view token(s.data() + start, end - start);
    if (std::find(std::begin(kSuffixes), std::end(kSuffixes), token) == std::end(kSuffixes)) return;
    // Every blank before the suffix goes too: "SMITH 2 JR" cleans to "SMITH  JR", then to "SMITH".
    std::size_t cut = start;
    while (cut > from && s[cut - 1] == ' ') --cut;
    s.resize(cut);
}

}  // namespace

void clean_surname(std::string_view text, const CaseMap& map, std::string& out,
                   std::vector<std::uint32_t>& scratch) {
    const std::size_t from = out.size();
    if (map.ascii_simple() && is_ascii(text)) {
        // Byte by byte: each ASCII character has a one-character upper case.
        std::size_t first = 0, last = text.size();
        while (first < last && map.ascii_space(map.ascii_upper(text[first]))) ++first;
        while (last > first && map.ascii_space(map.ascii_upper(text[last - 1]))) --last;
        for (std::size_t i = first; i < last; ++i) {
            const char c = map.ascii_upper(text[i]);
            if (kept(static_cast<unsigned char>(c))) out.push_back(c);
        }
        remove_suffix(out, from);
        return;
    }
    scratch.clear();
    // One code point can upper-case to several, so the whole name is mapped before trimming.
    for (std::size_t pos = 0; pos < text.size();) map.upper(next_code_point(text, pos), scratch);
    std::size_t first = 0, last = scratch.size();
    while (first < last && map.is_space(scratch[first])) ++first;
    while (last > first && map.is_space(scratch[last - 1])) --last;
    for (std::size_t i = first; i < last; ++i) {
        const std::uint32_t cp = scratch[i];
        if (kept(cp)) out.push_back(static_cast<char>(cp));
    }
    remove_suffix(out, from);
}

CleanedNames clean_surnames(const TextColumn& names, const CaseMap& map) {
    CleanedNames result;
    const std::size_t n = names.size();
    // Name i spans bytes offsets[i] to offsets[i+1]; a row that is not text gets an empty span.
    result.offsets.resize(n + 1);
    result.offsets[0] = 0;
    std::vector<std::uint32_t> scratch;
    for (std::size_t i = 0; i < n; ++i) {
        if (names.kind[i] == kText) clean_surname(names.text[i], map, result.bytes, scratch);
        result.offsets[i + 1] = static_cast<std::int64_t>(result.bytes.size());
    }
    return result;
}

// Example "SMITH-JONES LEE": attempt 1 keeps word characters, giving "SMITHJONESLEE"; 2 takes the
// part before the first hyphen, "SMITH"; 3 the part before the first blank, letters only,
// "SMITHJONES"; 4 the part after the last blank, "LEE".
void attempt_key(std::string_view name, int attempt, std::string& out) {
    out.clear();
    std::string_view piece = name;
    if (attempt == 2) {
        piece = piece.substr(0, std::min(piece.find('-'), piece.size()));
    } else if (attempt == 3) {
        piece = piece.substr(0, std::min(piece.find(' '), piece.size()));
    } else if (attempt == 4) {
        const std::size_t at = piece.rfind(' ');
        if (at != std::string_view::npos) piece = piece.substr(at + 1);
    }
    for (char c : piece) {
        if (attempt == 1 ? ascii_word(c) : ascii_letter(c)) out.push_back(c);
    }
    out.resize(head_bytes(out, 15));
}

SurnameIndex::SurnameIndex(const TextColumn& table, std::vector<std::uint8_t> usable)
    : index_(table.size()), usable_(std::move(usable)) {
    // One usable flag is needed per table row.
    if (usable_.size() != table.size()) throw std::invalid_argument("usable differs in length from the table");
    for (std::size_t r = 0; r < table.size(); ++r) {
        if (table.kind[r] == kText) index_.add(table.text[r], static_cast<std::int64_t>(r));
    }
}

// `key` is left holding the last key tried; on no match `row` is -1.
std::uint8_t SurnameIndex::match(std::string_view name, std::string& key, std::int64_t& row) const {
    row = find(name);
    if (row >= 0) return 0;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        attempt_key(name, attempt, key);
        row = find(key);
        if (row >= 0) return static_cast<std::uint8_t>(attempt);
    }
    row = -1;
    return 5;
}

SurnameMatch match_surnames(const TextColumn& names, const TextColumn& table,
                            const std::uint8_t* usable) {
    const SurnameIndex index(table, std::vector<std::uint8_t>(usable, usable + table.size()));
    const std::size_t n = names.size();
    SurnameMatch m;
    m.group.assign(n, 5);
    m.row.assign(n, -1);
    m.key_offsets.assign(n + 1, 0);
    std::string key;
    for (std::size_t i = 0; i < n; ++i) {
        if (names.kind[i] == kText) {
            m.group[i] = index.match(names.text[i], key, m.row[i]);
            // Keys are stored only for groups 1 to 4, so groups 0 and 5 get an empty key span.
            if (m.group[i] >= 1 && m.group[i] <= 4) m.keys += key;
        }
        // counts is indexed by group, 0 to 5.
        ++m.counts[m.group[i]];
        m.key_offsets[i + 1] = static_cast<std::int64_t>(m.keys.size());
    }
    return m;
}

void clean_and_match_surnames(const TextColumn& names, const std::uint8_t* ready, const CaseMap& map,
                              const SurnameIndex& index, std::uint8_t* group, std::int64_t* row) {
    std::string cleaned, key;
    std::vector<std::uint32_t> scratch;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names.kind[i] == kOther) {
            group[i] = 5;
            row[i] = -1;
            continue;
        }
        // A missing value is still matched, as empty text; only kOther rows skip matching.
        std::string_view name;  // a missing value: empty text
        if (names.kind[i] == kText) {
            // With `ready` null, every text row is cleaned first.
            if (ready != nullptr && ready[i]) {
                name = names.text[i];
            } else {
                cleaned.clear();
                clean_surname(names.text[i], map, cleaned, scratch);
                name = cleaned;
            }
        }
        group[i] = index.match(name, key, row[i]);
    }
}

}  // namespace nalvo
