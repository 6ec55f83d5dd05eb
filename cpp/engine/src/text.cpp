/*
 * Upper-cases Unicode code points and UTF-8 text, and trims listed space characters from both ends
 * of UTF-8 text, using a table supplied to the constructor. The table keeps ascending code-point
 * keys, and each key owns a run of upper-case code points in values_, bounded by two neighbouring
 * entries of offsets_. The constructor checks that layout and then precomputes per-byte ASCII
 * tables. upper, append_upper and strip consult those tables first and fall back to a binary
 * search of the keys through find.
 */
#include "nalvo_engine/text.hpp"

#include <algorithm>
#include <utility>

namespace nalvo {

namespace {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

}  // namespace

CaseMap::CaseMap(std::vector<std::uint32_t> keys, std::vector<std::int64_t> offsets,
                 std::vector<std::uint32_t> values, std::vector<std::uint32_t> spaces)
    : keys_(std::move(keys)), offsets_(std::move(offsets)), values_(std::move(values)),
      spaces_(std::move(spaces)) {
    // The size test runs first, so front() and back() are read only when offsets_ holds keys + 1
    // entries and is never empty. Key k owns values_[offsets_[k], offsets_[k+1]). For example,
    // keys {0x61} with offsets {0, 1} and values {0x41} map 'a' to 'A'.
    if (offsets_.size() != keys_.size() + 1 || offsets_.front() != 0 ||
        static_cast<std::size_t>(offsets_.back()) != values_.size()) {
        throw std::invalid_argument("the case map's offsets do not fit its keys and values");
    }
    for (std::size_t k = 0; k < keys_.size(); ++k) {
        // Strictly ascending keys let find use lower_bound and rule out duplicate keys.
        if (keys_[k] > kMaxCodePoint || (k > 0 && keys_[k] <= keys_[k - 1])) {
            throw std::invalid_argument("the case map's keys must be ascending code points");
        }
        if (offsets_[k + 1] < offsets_[k]) {
            throw std::invalid_argument("the case map's offsets must ascend");
        }
    }
    for (std::uint32_t cp : values_) {
        if (cp > kMaxCodePoint) throw std::invalid_argument("an upper-case form is out of range");
    }
    if (!std::is_sorted(spaces_.begin(), spaces_.end())) {
        throw std::invalid_argument("the case map's spaces must ascend");
    }
    // Each ASCII code gets its direct upper form, or -1 when that form is not a single ASCII code
    // point; any -1 clears ascii_simple_.
    for (std::uint32_t c = 0; c < 128; ++c) {
        const std::int64_t k = find(c);
        if (k < 0) {
            ascii_upper_[c] = static_cast<std::int16_t>(c);
        } else if (offsets_[k + 1] - offsets_[k] == 1 && values_[offsets_[k]] < 0x80) {
            ascii_upper_[c] = static_cast<std::int16_t>(values_[offsets_[k]]);
        } else {
            ascii_upper_[c] = -1;
            ascii_simple_ = false;
        }
        ascii_space_[c] = std::binary_search(spaces_.begin(), spaces_.end(), c);
    }
}

// Returns the key's index for use with offsets_, or -1 when the code point has no entry.
std::int64_t CaseMap::find(std::uint32_t cp) const {
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), cp);
    if (at == keys_.end() || *at != cp) return -1;
    return at - keys_.begin();
}

bool CaseMap::is_listed_space(std::uint32_t cp) const {
    return std::binary_search(spaces_.begin(), spaces_.end(), cp);
}

void CaseMap::upper(std::uint32_t cp, std::vector<std::uint32_t>& out) const {
    if (cp < 128 && ascii_upper_[cp] >= 0) {
        out.push_back(static_cast<std::uint32_t>(ascii_upper_[cp]));
        return;
    }
    // Unlisted code points are their own upper form; listed ones may append several code points.
    const std::int64_t k = find(cp);
    if (k < 0) {
        out.push_back(cp);
        return;
    }
    out.insert(out.end(), values_.begin() + offsets_[k], values_.begin() + offsets_[k + 1]);
}

void CaseMap::append_upper(std::string_view text, std::string& out) const {
    // The leading ASCII run (most names entirely) is written straight into the buffer.
    const std::size_t start = out.size();
    // The buffer is grown to the full input length so the ASCII prefix is written in place, then
    // cut back to the bytes actually written.
    out.resize(start + text.size());
    char* ascii_out = out.data() + start;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0x80 || ascii_upper_[lead] < 0) break;
        ascii_out[i] = static_cast<char>(ascii_upper_[lead]);
    }
    out.resize(start + i);
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80 && ascii_upper_[lead] >= 0) {
            out.push_back(static_cast<char>(ascii_upper_[lead]));
            ++i;
            continue;
        }
        const std::size_t at = i;
        // next_code_point moves i past the sequence it reads, so text[at, i) holds that code
        // point's original bytes.
        const std::int64_t k = find(next_code_point(text, i));
        if (k < 0) {
            out.append(text.data() + at, i - at);  // unchanged: its own bytes
        } else {
            for (auto v = offsets_[k]; v < offsets_[k + 1]; ++v) append_utf8(values_[v], out);
        }
    }
}

// Leading and trailing characters are dropped while is_space accepts them; the result is a view
// into text.
std::string_view CaseMap::strip(std::string_view text) const {
    std::size_t first = 0, last = text.size();
    while (first < last) {
        std::size_t pos = first;
        if (!is_space(next_code_point(text, pos))) break;
        first = pos;
    }
    while (last > first) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx) to reach the lead byte of the last
        // code point before last.
        std::size_t start = last - 1;
        while (start > first && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        if (!is_space(next_code_point(text, pos))) break;
        last = start;
    }
    return text.substr(first, last - first);
}

}  // namespace nalvo
