// The engine's text layer: text columns, UTF-8 decoding and encoding, the interpreter's
// upper case and white space (CaseMap), the one hash of byte strings (text_hash) and the
// one index of text keys (TextIndex). Surnames, first names, ZIP codes and GEOIDs all work
// through it.
//
// Text crosses as views (UTF-8 bytes) into strings that the caller keeps alive while the
// engine reads them, together with a kind per value: text, missing, or present but not
// text. The text is valid UTF-8 (as the interpreter hands it over). Nothing here holds
// global state; a CaseMap or TextIndex, once built, is only read, so several threads may
// use one at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nalvo {

enum TextKind : std::uint8_t { kText = 0, kMissing = 1, kOther = 2 };

struct TextColumn {
    std::vector<std::string_view> text;  // the bytes of a text value; empty for the others
    std::vector<std::uint8_t> kind;      // TextKind of each value
    std::size_t size() const { return kind.size(); }
};

// ---- UTF-8 ----

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray continuation byte,
// so that every byte is passed over once).
inline std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Decodes the code point at `pos` and moves `pos` past it (a sequence cut short by the
// end of the text ends there).
inline std::uint32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    std::size_t length = utf8_sequence_length(lead);
    static constexpr unsigned char kLeadBits[5] = {0, 0xFF, 0x1F, 0x0F, 0x07};
    std::uint32_t cp = lead < 0x80 ? lead : lead & kLeadBits[length];
    if (pos + length > s.size()) length = s.size() - pos;
    for (std::size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3Fu);
    }
    pos += length;
    return cp;
}

// Appends the UTF-8 form of `cp` to `out`.
inline void append_utf8(std::uint32_t cp, std::string& out) {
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

// Byte length of the first `chars` code points of a UTF-8 text (the whole text when it is
// shorter).
inline std::size_t head_bytes(std::string_view s, std::size_t chars) {
    std::size_t pos = 0;
    for (std::size_t c = 0; c < chars && pos < s.size(); ++c) {
        pos += utf8_sequence_length(static_cast<unsigned char>(s[pos]));
    }
    return pos < s.size() ? pos : s.size();
}

inline bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// ---- Upper case and white space ----

// The interpreter's upper case and white space, as handed over by the caller (built from
// the interpreter itself, so the engine's upper case is the interpreter's for every
// character): keys[k] becomes values[offsets[k] .. offsets[k + 1]) (one or more code
// points), keys ascending, code points not listed map to themselves; `spaces`: the code
// points that count as white space, ascending. Either part may be empty when a caller
// needs only the other.
class CaseMap {
public:
    CaseMap(std::vector<std::uint32_t> keys, std::vector<std::int64_t> offsets,
            std::vector<std::uint32_t> values, std::vector<std::uint32_t> spaces);

    // Appends the upper case of `cp` to `out`.
    void upper(std::uint32_t cp, std::vector<std::uint32_t>& out) const;
    // Appends the upper case of the UTF-8 text `text` to `out`.
    void append_upper(std::string_view text, std::string& out) const;

    bool is_space(std::uint32_t cp) const {
        return cp < 128 ? ascii_space_[cp] : is_listed_space(cp);
    }
    // The text without the white space at both ends.
    std::string_view strip(std::string_view text) const;

    // Whether every ASCII character maps to one ASCII character (the usual case), so that
    // ASCII text can be handled byte by byte with ascii_upper and ascii_space.
    bool ascii_simple() const { return ascii_simple_; }
    char ascii_upper(char c) const {
        return static_cast<char>(ascii_upper_[static_cast<unsigned char>(c)]);
    }
    bool ascii_space(char c) const { return ascii_space_[static_cast<unsigned char>(c)]; }

private:
    // The position of `cp` among the keys, or -1.
    std::int64_t find(std::uint32_t cp) const;
    bool is_listed_space(std::uint32_t cp) const;

    std::vector<std::uint32_t> keys_;
    std::vector<std::int64_t> offsets_;
    std::vector<std::uint32_t> values_;
    std::vector<std::uint32_t> spaces_;
    // Per ASCII character, its upper case when that is one ASCII character, else -1 (the
    // character then goes through the full mapping).
    std::array<std::int16_t, 128> ascii_upper_{};
    std::array<bool, 128> ascii_space_{};
    bool ascii_simple_ = true;
};

// ---- Hash and index of text keys ----

// The n <= 8 bytes at `p` as the low bytes of a word, the rest zero (what copying them
// into a zeroed word gives on a little-endian machine). Built from at most three loads of
// fixed size: a copy of a variable number of bytes into a word costs a library call and
// then a stalled read of the word, which slowed every look-up of a short key.
inline std::uint64_t load_bytes(const char* p, std::size_t n) {
    if (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        return word;
    }
    if (n >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);  // overlaps `low` by 8 - n bytes, which agree
        return low | (static_cast<std::uint64_t>(high) << ((n - 4) * 8));
    }
    if (n == 0) return 0;
    const auto byte = [p](std::size_t k) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[k])); };
    return byte(0) | (byte(n >> 1) << ((n >> 1) * 8)) | (byte(n - 1) << ((n - 1) * 8));
}

// A hash of a byte string, taken eight bytes at a time; every bit of it depends on every
// byte, so both its low bits (a slot) and its high bits (a tag) can be used.
inline std::uint64_t text_hash(std::string_view s) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (s.size() * 0xff51afd7ed558ccdULL);
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        h = (h ^ word) * 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 31;
    }
    // An empty text may have no data pointer: load_bytes reads nothing then.
    h = (h ^ load_bytes(s.data() + i, s.size() - i)) * 0x94d049bb133111ebULL;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return h;
}

// text_hash for the standard containers.
struct TextHash {
    std::size_t operator()(std::string_view s) const { return static_cast<std::size_t>(text_hash(s)); }
};

// An index of text keys: the row of each distinct key, the first row of a repeated key
// kept. Open addressing with 16-byte slots: a key of up to eight bytes (most names and
// codes) is held in its slot whole, so its look-up reads nothing else; a longer key is
// held in one buffer of all of them and its slot keeps a tag of its hash, so the buffer is
// read only for a key that very likely matches.
class TextIndex {
public:
    // Room for `expected_keys` keys at a load of at most one half.
    explicit TextIndex(std::size_t expected_keys) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected_keys) capacity <<= 1;
        mask_ = capacity - 1;
        slots_.assign(capacity, Slot{});
    }

    // Adds `key` for `row` unless the key is there already (the first row stays).
    // Throws std::length_error past 2^31 rows or 4 GB of long keys.
    void add(std::string_view key, std::int64_t row) {
        const std::uint64_t h = text_hash(key);
        const std::size_t at = probe(key, h);
        if (slots_[at].row >= 0) return;
        if (++used_ * 10 > slots_.size() * 7) throw std::length_error("the text index is full");
        if (row < 0 || row > INT32_MAX || key.size() > UINT32_MAX ||
            (key.size() > 8 && arena_.size() + key.size() > UINT32_MAX)) {
            throw std::length_error("the text index holds at most 2^31 keys of 4 GB in all");
        }
        std::uint64_t word;
        if (key.size() <= 8) {
            word = short_word(key);
        } else {
            word = (h & kTagBits) | static_cast<std::uint64_t>(arena_.size());
            arena_.append(key.data(), key.size());
        }
        slots_[at] = Slot{word, static_cast<std::uint32_t>(key.size()), static_cast<std::int32_t>(row)};
    }

    // The row of `key`, or -1; `h` is text_hash(key) when the caller has it already.
    std::int64_t find(std::string_view key) const { return find(key, text_hash(key)); }
    std::int64_t find(std::string_view key, std::uint64_t h) const { return slots_[probe(key, h)].row; }

    // Brings the first slot of a hash towards the cache ahead of its look-up.
    void prefetch(std::uint64_t h) const { __builtin_prefetch(&slots_[h & mask_]); }

private:
    struct Slot {  // 16 bytes: four to a cache line
        std::uint64_t word = 0;  // a short key's bytes, zero-filled; a long key's tag | offset
        std::uint32_t size = 0;
        std::int32_t row = -1;   // -1: an empty slot
    };
    static constexpr std::uint64_t kTagBits = 0xFFFFFFFF00000000ULL;

    static std::uint64_t short_word(std::string_view key) { return load_bytes(key.data(), key.size()); }

    // The slot that holds `key`, or the empty slot where it would go.
    std::size_t probe(std::string_view key, std::uint64_t h) const {
        std::size_t at = h & mask_;
        if (key.size() <= 8) {
            const std::uint64_t word = short_word(key);
            while (slots_[at].row >= 0) {
                if (slots_[at].word == word && slots_[at].size == key.size()) return at;
                at = (at + 1) & mask_;
            }
            return at;
        }
        const std::uint64_t tag = h & kTagBits;
        while (slots_[at].row >= 0) {
            const Slot& slot = slots_[at];
            if (slot.size == key.size() && (slot.word & kTagBits) == tag &&
                std::memcmp(arena_.data() + static_cast<std::uint32_t>(slot.word), key.data(),
                            key.size()) == 0) {
                return at;
            }
            at = (at + 1) & mask_;
        }
        return at;
    }

    std::vector<Slot> slots_;
    std::string arena_;  // the keys longer than eight bytes, one after another
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
};

}  // namespace nalvo
