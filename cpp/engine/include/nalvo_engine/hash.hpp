// Hashing of 64-bit keys for the engine's open-addressing tables.
#pragma once

#include <cstdint>

namespace nalvo {

// The splitmix64 finaliser: every bit of the key reaches the low bits that pick a slot.
inline std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

}  // namespace nalvo
