// The upper-case mapping of first names, as the interpreter hands it over.
#include <algorithm>
#include <stdexcept>

#include "nalvo_engine/forename.hpp"

namespace nalvo {

namespace {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

// Builds a code point from `length` bytes: the lead byte keeps its low 5, 4 or 3 payload bits by
// length and each continuation byte its low 6. For example, the bytes C3 A9 with length 2 give
// (0x03 << 6) | 0x29 = 0xE9.
std::uint32_t decode(std::string_view s, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
    switch (length) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
        case 3: return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        default:
            return ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) |
                   ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
    }
}

// Does the reverse of decode, choosing 1 to 4 bytes by the size of `c`. For example, 0xC9 becomes
// 0xC0 | 3 = C3, then 0x80 | 0x09 = 89.
void encode(std::uint32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Position of `c` in `from`, or -1.
std::int64_t find_code_point(const UpperCaseMap& upper, std::uint32_t c) {
    // The binary search is correct only because prepare has checked that `from` is strictly
    // ascending.
    const auto at = std::lower_bound(upper.from.begin(), upper.from.end(), c);
    if (at == upper.from.end() || *at != c) return -1;
    return at - upper.from.begin();
}

}  // namespace

// The upper-case form of from[k] is to[offsets[k] .. offsets[k + 1]). The checks make every such
// slice lie inside `to` and every code point lie within Unicode. This is what lets decode,
// find_code_point and encode index these vectors without further tests.
void UpperCaseMap::prepare() {
    if (offsets.size() != from.size() + 1 || offsets.front() != 0 ||
        offsets.back() != static_cast<std::int64_t>(to.size())) {
        throw std::invalid_argument("the upper-case map's offsets do not fit its code points");
    }
    for (std::size_t k = 0; k < from.size(); ++k) {
        if (from[k] > kMaxCodePoint || (k > 0 && from[k] <= from[k - 1])) {
            throw std::invalid_argument("the upper-case map's code points must be ascending");
        }
        if (offsets[k + 1] < offsets[k]) {
            throw std::invalid_argument("the upper-case map's offsets must not decrease");
        }
    }
    for (auto c : to) {
        if (c > kMaxCodePoint) throw std::invalid_argument("an upper-case form is out of range");
    }
    // Builds a byte table for ASCII. An unmapped character maps to itself. A character whose form
    // is one ASCII code point maps to that code point. Any other character gets -1, which sends it
    // down append_upper's general road.
    for (std::uint32_t c = 0; c < 128; ++c) {
        const std::int64_t k = find_code_point(*this, c);
        if (k < 0) {
            ascii[c] = static_cast<std::int16_t>(c);
        } else if (offsets[k + 1] - offsets[k] == 1 && to[offsets[k]] < 0x80) {
            ascii[c] = static_cast<std::int16_t>(to[offsets[k]]);
        } else {
            ascii[c] = -1;
        }
    }
    // append_upper throws until this flag is set, so prepare must run before any text is mapped.
    prepared = true;
}

// Appends to `out` and never clears it, so callers that reuse a buffer clear it first.
void append_upper(std::string_view text, const UpperCaseMap& upper, std::string& out) {
    if (!upper.prepared) throw std::invalid_argument("the upper-case map is not prepared");
    // The leading ASCII run (most names entirely) is written straight into the buffer.
    const std::size_t start = out.size();
    // Each byte of the ASCII run yields exactly one byte, so text.size() is an upper bound for the
    // run. The excess is cut at the next step.
    out.resize(start + text.size());
    char* ascii_out = out.data() + start;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0x80 || upper.ascii[lead] < 0) break;
        ascii_out[i] = static_cast<char>(upper.ascii[lead]);
    }
    out.resize(start + i);
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80 && upper.ascii[lead] >= 0) {
            out.push_back(static_cast<char>(upper.ascii[lead]));
            ++i;
            continue;
        }
        // The length is clamped to the bytes left, so a sequence cut short at the end of the text
        // is read only up to that end.
        const std::size_t length = std::min(utf8_sequence_length(lead), text.size() - i);
        const std::int64_t k = find_code_point(upper, decode(text, i, length));
        if (k < 0) {
            // A character with no upper-case form keeps its original bytes rather than being
            // re-encoded.
            out.append(text.data() + i, length);
        } else {
            // One code point may expand to several, so the output can be longer than the input.
            for (auto at = upper.offsets[k]; at < upper.offsets[k + 1]; ++at) encode(upper.to[at], out);
        }
        i += length;
    }
}

}  // namespace nalvo
