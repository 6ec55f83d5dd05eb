// A hash index of byte-string keys: the first position of each distinct key, its bytes
// copied into one contiguous arena so that a look-up touches the index alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nalvo {

inline std::uint64_t key_hash(std::string_view s) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (s.size() * 0xff51afd7ed558ccdULL);
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        h = (h ^ word) * 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 31;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    h = (h ^ tail) * 0x94d049bb133111ebULL;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return h;
}

class KeyArenaIndex {
public:
    // Room for `expected_keys` keys at a load of at most 0.7; slots are 16 bytes, so that
    // the index of a large table stays as small as it can.
    explicit KeyArenaIndex(std::size_t expected_keys) {
        std::size_t capacity = 16;
        while (capacity * 7 < expected_keys * 10) capacity <<= 1;
        mask_ = capacity - 1;
        slots_.assign(capacity, Slot{});
    }

    // Adds `key` for `position` unless the key is there already (the first one stays).
    void add(std::string_view key, std::int64_t position) {
        const std::uint64_t h = key_hash(key);
        std::size_t at = h & mask_;
        while (slots_[at].position >= 0) {
            if (matches(slots_[at], h, key)) return;
            at = (at + 1) & mask_;
        }
        if (++used_ * 10 > slots_.size() * 7) throw std::length_error("the key index is full");
        if (arena_.size() + key.size() > UINT32_MAX || position > INT32_MAX || key.size() > UINT32_MAX) {
            throw std::length_error("the key index holds at most 2^31 keys of 4 GB in all");
        }
        slots_[at] = Slot{static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(key.size()),
                          static_cast<std::uint32_t>(arena_.size()), static_cast<std::int32_t>(position)};
        arena_.append(key.data(), key.size());
    }

    // The position of `key`, or -1.
    std::int64_t find(std::string_view key) const {
        const std::uint64_t h = key_hash(key);
        std::size_t at = h & mask_;
        while (slots_[at].position >= 0) {
            if (matches(slots_[at], h, key)) return slots_[at].position;
            at = (at + 1) & mask_;
        }
        return -1;
    }

private:
    struct Slot {
        std::uint32_t tag = 0;  // the hash's upper half
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
        std::int32_t position = -1;
    };

    bool matches(const Slot& slot, std::uint64_t h, std::string_view key) const {
        return slot.tag == static_cast<std::uint32_t>(h >> 32) && slot.size == key.size() &&
               std::memcmp(arena_.data() + slot.offset, key.data(), key.size()) == 0;
    }

    std::vector<Slot> slots_;
    std::string arena_;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
};

}  // namespace nalvo
