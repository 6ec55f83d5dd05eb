#include "nalvo_engine/names.hpp"

#include "nalvo_engine/key_index.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace nalvo {

namespace {

// Decodes the code point at `pos` of valid UTF-8 text and moves `pos` past it.
inline std::uint32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto b = static_cast<unsigned char>(s[pos]);
    std::size_t len = 1;
    std::uint32_t cp = b;
    if (b >= 0xF0) {
        len = 4;
        cp = b & 0x07;
    } else if (b >= 0xE0) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xC0) {
        len = 2;
        cp = b & 0x1F;
    }
    if (pos + len > s.size()) len = s.size() - pos;
    for (std::size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    }
    pos += len;
    return cp;
}

inline bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

inline bool ascii_word(char c) {
    return ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Keeps the first `chars` code points of the UTF-8 text in `s`.
void cut_chars(std::string& s, std::size_t chars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == chars) {
                s.resize(i);
                return;
            }
            ++count;
        }
    }
}

constexpr std::string_view kSuffixes[] = {"I", "II", "III", "IV", "V", "SR", "JR", "MD", "DDS", "PHD"};

// Removes "\s+(I|II|III|IV|V|SR|JR|MD|DDS|PHD)$" from the end of a text that holds only
// A-Z, blanks and hyphens: the suffix must be the whole run of letters at the end, right
// after a blank; the match starts where that run of blanks starts.
void remove_suffix(std::string& s, std::size_t from) {
    std::size_t end = s.size();
    std::size_t start = end;
    while (start > from && s[start - 1] >= 'A' && s[start - 1] <= 'Z') --start;
    if (start == end || start == from || s[start - 1] != ' ') return;
    const std::string_view token(s.data() + start, end - start);
    if (std::find(std::begin(kSuffixes), std::end(kSuffixes), token) == std::end(kSuffixes)) return;
    std::size_t cut = start;
    while (cut > from && s[cut - 1] == ' ') --cut;
    s.resize(cut);
}

}  // namespace

CaseMap::CaseMap(std::vector<std::uint32_t> keys, std::vector<std::int64_t> offsets,
                 std::vector<std::uint32_t> values, std::vector<std::uint32_t> spaces)
    : keys_(std::move(keys)), offsets_(std::move(offsets)), values_(std::move(values)),
      spaces_(std::move(spaces)) {
    if (offsets_.size() != keys_.size() + 1 || offsets_.front() != 0 ||
        static_cast<std::size_t>(offsets_.back()) != values_.size()) {
        throw std::invalid_argument("the case map's offsets do not fit its keys and values");
    }
    for (std::size_t k = 0; k + 1 < offsets_.size(); ++k) {
        if (offsets_[k + 1] < offsets_[k]) throw std::invalid_argument("the case map's offsets must ascend");
    }
    if (!std::is_sorted(keys_.begin(), keys_.end()) || !std::is_sorted(spaces_.begin(), spaces_.end())) {
        throw std::invalid_argument("the case map's keys and spaces must ascend");
    }
    for (std::uint32_t c = 0; c < 128; ++c) {
        auto it = std::lower_bound(keys_.begin(), keys_.end(), c);
        if (it != keys_.end() && *it == c) {
            const auto k = static_cast<std::size_t>(it - keys_.begin());
            const auto n = offsets_[k + 1] - offsets_[k];
            const auto to = n == 1 ? values_[static_cast<std::size_t>(offsets_[k])] : 0x80u;
            ascii_upper_[c] = to < 0x80 ? static_cast<char>(to) : 0;
        } else {
            ascii_upper_[c] = static_cast<char>(c);
        }
        ascii_space_[c] = std::binary_search(spaces_.begin(), spaces_.end(), c);
        if (ascii_upper_[c] == 0 && c != 0) ascii_simple_ = false;
    }
}

void CaseMap::upper(std::uint32_t cp, std::vector<std::uint32_t>& out) const {
    if (cp < 128 && (ascii_upper_[cp] != 0 || cp == 0)) {
        out.push_back(static_cast<unsigned char>(ascii_upper_[cp]));
        return;
    }
    auto it = std::lower_bound(keys_.begin(), keys_.end(), cp);
    if (it == keys_.end() || *it != cp) {
        out.push_back(cp);
        return;
    }
    const auto k = static_cast<std::size_t>(it - keys_.begin());
    out.insert(out.end(), values_.begin() + offsets_[k], values_.begin() + offsets_[k + 1]);
}

bool CaseMap::is_space(std::uint32_t cp) const {
    if (cp < 128) return ascii_space_[cp];
    return std::binary_search(spaces_.begin(), spaces_.end(), cp);
}

namespace {

bool all_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

inline bool kept(std::uint32_t cp) { return (cp >= 'A' && cp <= 'Z') || cp == ' ' || cp == '-'; }

}  // namespace

namespace {

void append_utf8(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

void upper_text(std::string_view text, const CaseMap& map, std::string& out,
                std::vector<std::uint32_t>& scratch) {
    scratch.clear();
    for (std::size_t pos = 0; pos < text.size();) map.upper(next_code_point(text, pos), scratch);
    for (std::uint32_t cp : scratch) append_utf8(cp, out);
}

std::string_view strip_spaces(std::string_view text, const CaseMap& map) {
    std::size_t first = 0, last = text.size();
    while (first < last) {
        std::size_t pos = first;
        if (!map.is_space(next_code_point(text, pos))) break;
        first = pos;
    }
    while (last > first) {
        std::size_t start = last - 1;
        while (start > first && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        if (!map.is_space(next_code_point(text, pos))) break;
        last = start;
    }
    return text.substr(first, last - first);
}

void clean_surname(std::string_view text, const CaseMap& map, std::string& out,
                   std::vector<std::uint32_t>& scratch) {
    const std::size_t from = out.size();
    if (map.ascii_simple() && all_ascii(text)) {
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
    result.offsets.resize(n + 1);
    result.offsets[0] = 0;
    std::vector<std::uint32_t> scratch;
    for (std::size_t i = 0; i < n; ++i) {
        if (names.kind[i] == kText) clean_surname(names.text[i], map, result.bytes, scratch);
        result.offsets[i + 1] = static_cast<std::int64_t>(result.bytes.size());
    }
    return result;
}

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
    cut_chars(out, 15);
}

namespace {

}  // namespace

SurnameMatch match_surnames(const TextColumn& names, const TextColumn& table,
                            const std::uint8_t* usable) {
    KeyArenaIndex index(table.size());
    for (std::size_t r = 0; r < table.size(); ++r) {
        if (table.kind[r] == kText) index.add(table.text[r], static_cast<std::int64_t>(r));
    }
    auto find = [&](std::string_view key) -> std::int64_t {
        const std::int64_t row = index.find(key);
        return row >= 0 && usable[row] ? row : -1;
    };

    const std::size_t n = names.size();
    SurnameMatch m;
    m.group.assign(n, 5);
    m.row.assign(n, -1);
    m.key_offsets.assign(n + 1, 0);
    std::string key;
    for (std::size_t i = 0; i < n; ++i) {
        if (names.kind[i] == kText) {
            const std::string_view name = names.text[i];
            std::int64_t row = find(name);
            if (row >= 0) {
                m.group[i] = 0;
                m.row[i] = row;
            } else {
                for (int attempt = 1; attempt <= 4; ++attempt) {
                    attempt_key(name, attempt, key);
                    row = find(key);
                    if (row >= 0) {
                        m.group[i] = static_cast<std::uint8_t>(attempt);
                        m.row[i] = row;
                        m.keys += key;
                        break;
                    }
                }
            }
        }
        ++m.counts[m.group[i]];
        m.key_offsets[i + 1] = static_cast<std::int64_t>(m.keys.size());
    }
    return m;
}

}  // namespace nalvo
