#include "nalvo_engine/distinct.hpp"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "nalvo_engine/hash.hpp"

namespace nalvo {
namespace {

// Marks bit (value - low) of each value; false as soon as one is already marked.
bool mark_offsets(const std::int64_t* values, std::size_t start, std::size_t stop,
                  std::int64_t low, std::uint64_t* seen, std::size_t words) {
    for (std::size_t i = start; i < stop; ++i) {
        const std::uint64_t offset =
            static_cast<std::uint64_t>(values[i]) - static_cast<std::uint64_t>(low);
        if ((offset >> 6) >= words) throw std::invalid_argument("a key lies outside the bitmap");
        std::uint64_t& word = seen[offset >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (offset & 63);
        if (word & bit) return false;
        word |= bit;
    }
    return true;
}

bool distinct_in_range(const std::int64_t* values, std::size_t n, std::int64_t low,
                       std::uint64_t span) {
    std::vector<std::uint64_t> seen(static_cast<std::size_t>(span / 64 + 1), 0);
    return mark_offsets(values, 0, n, low, seen.data(), seen.size());
}

std::uint64_t gcd(std::uint64_t a, std::uint64_t b) {
    while (b != 0) {
        const std::uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Regular keys (time stamps a second apart are 10^9 nanoseconds apart) are dense once
// divided by their common step. The step is guessed from the first rows; divisibility
// by it is tested exactly, with a shift and a multiplication by the inverse of its odd
// part. Returns 1 when some offset is not a multiple of the step (or none is found), 0
// when the keys repeat, 2 when they are distinct.
int distinct_by_step(const std::int64_t* values, std::size_t n, std::int64_t low,
                     std::uint64_t span) {
    std::uint64_t step = 0;
    for (std::size_t i = 0; i < n && i < 4096; ++i)
        step = gcd(step, static_cast<std::uint64_t>(values[i]) - static_cast<std::uint64_t>(low));
    if (step < 2 || (span / step) / 64 > n) return 1;
    unsigned shift = 0;
    while (((step >> shift) & 1) == 0) ++shift;
    const std::uint64_t odd = step >> shift;
    std::uint64_t inverse = odd;  // Newton's iteration doubles the correct low bits
    for (int k = 0; k < 6; ++k) inverse *= 2 - odd * inverse;
    const std::uint64_t limit = ~std::uint64_t{0} / odd;
    const std::uint64_t low_mask = (std::uint64_t{1} << shift) - 1;
    std::vector<std::uint64_t> seen(static_cast<std::size_t>((span / step) / 64 + 1), 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t offset =
            static_cast<std::uint64_t>(values[i]) - static_cast<std::uint64_t>(low);
        if (offset & low_mask) return 1;
        const std::uint64_t quotient = (offset >> shift) * inverse;
        if (quotient > limit) return 1;
        std::uint64_t& word = seen[quotient >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (quotient & 63);
        if (word & bit) return 0;
        word |= bit;
    }
    return 2;
}

bool distinct_hashed(const std::int64_t* values, std::size_t n) {
    // 0 marks an empty slot; the key 0 itself is tracked apart.
    std::size_t capacity = 16;
    while (capacity < n + n / 2) capacity <<= 1;
    const std::size_t mask = capacity - 1;
    std::vector<std::uint64_t> slots(capacity, 0);
    bool seen_zero = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = static_cast<std::uint64_t>(values[i]);
        if (key == 0) {
            if (seen_zero) return false;
            seen_zero = true;
            continue;
        }
        std::size_t slot = static_cast<std::size_t>(mix64(key)) & mask;
        while (slots[slot] != 0) {
            if (slots[slot] == key) return false;
            slot = (slot + 1) & mask;
        }
        slots[slot] = key;
    }
    return true;
}

}  // namespace

KeyRange key_range(const std::int64_t* values, std::size_t start, std::size_t stop) {
    if (start >= stop) throw std::invalid_argument("a part of no rows");
    KeyRange r;
    r.low = r.high = r.first = values[start];
    for (std::size_t i = start + 1; i < stop; ++i) {
        const std::int64_t v = values[i];
        r.increasing &= v > values[i - 1];
        r.decreasing &= v < values[i - 1];
        r.low = v < r.low ? v : r.low;
        r.high = v > r.high ? v : r.high;
    }
    r.last = values[stop - 1];
    return r;
}

bool mark_distinct(const std::int64_t* values, std::size_t start, std::size_t stop,
                   std::int64_t low, std::uint64_t* bitmap, std::size_t words) {
    return mark_offsets(values, start, stop, low, bitmap, words);
}

bool disjoint_bitmaps(const std::vector<const std::uint64_t*>& bitmaps, std::size_t start,
                      std::size_t stop) {
    for (std::size_t w = start; w < stop; ++w) {
        std::uint64_t seen = 0;
        for (const std::uint64_t* bitmap : bitmaps) {
            if (seen & bitmap[w]) return false;
            seen |= bitmap[w];
        }
    }
    return true;
}

bool equal_keys(const std::int64_t* a, const std::int64_t* b, std::size_t start,
                std::size_t stop) {
    return start >= stop ||
           std::memcmp(a + start, b + start, (stop - start) * sizeof(std::int64_t)) == 0;
}

bool all_distinct(const std::int64_t* values, std::size_t n) {
    if (n < 2) return true;
    const KeyRange r = key_range(values, 0, n);
    if (r.increasing || r.decreasing) return true;
    const std::uint64_t span =
        static_cast<std::uint64_t>(r.high) - static_cast<std::uint64_t>(r.low);
    if (span < n - 1) return false;  // fewer possible values than rows
    // A bitmap of a range of up to 64 values per row costs at most 8 bytes a row.
    if (span / 64 <= n) return distinct_in_range(values, n, r.low, span);
    const int by_step = distinct_by_step(values, n, r.low, span);
    if (by_step != 1) return by_step == 2;
    return distinct_hashed(values, n);
}

}  // namespace nalvo
