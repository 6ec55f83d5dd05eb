/*
 * Sorts 17-character text values into five fixed shapes, after dropping one trailing newline from
 * an 18-character value. The shapes are 0 for all digits; 1 for twelve digits then five blanks; 2
 * for eleven digits, a blank, then five digits; 3 for eleven digits then six blanks; and 4 for
 * twelve blanks then five digits. Every other value is kInvalidGeoid. classify_geoids records each
 * row's shape and counts rows per shape. Non-text rows are counted as invalid, and those of kind
 * kOther are also counted in not_text.
 */
#include "nalvo_engine/geoid.hpp"

namespace nalvo {

namespace {

inline bool digits(std::string_view s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

inline bool blanks(std::string_view s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (s[i] != ' ') return false;
    }
    return true;
}

}  // namespace

std::uint8_t geoid_class(std::string_view s) {
    if (s.size() == 18 && s[17] == '\n') s = s.substr(0, 17);
    if (s.size() != 17) return kInvalidGeoid;
    if (digits(s, 0, 11)) {
        const char c = s[11];
        if (c >= '0' && c <= '9') {
            if (digits(s, 12, 17)) return 0;
            if (blanks(s, 12, 17)) return 1;
            return kInvalidGeoid;
        }
        if (c == ' ') {
            if (digits(s, 12, 17)) return 2;
            if (blanks(s, 12, 17)) return 3;
        }
        return kInvalidGeoid;
    }
    if (blanks(s, 0, 12) && digits(s, 12, 17)) return 4;
    return kInvalidGeoid;
}

GeoidClasses classify_geoids(const TextColumn& values) {
    GeoidClasses out;
    const std::size_t n = values.size();
    out.shape.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t shape = kInvalidGeoid;
        if (values.kind[i] == kText) shape = geoid_class(values.text[i]);
        else if (values.kind[i] == kOther) ++out.not_text;
        out.shape[i] = shape;
        ++out.counts[shape];
    }
    return out;
}

}  // namespace nalvo
