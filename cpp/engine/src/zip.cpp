/*
 * Checks US ZIP code forms in text and number columns and counts valid, missing and invalid rows.
 * It also groups rows by the first characters of their text and finds, for each query row, the
 * first table row with equal key cells. The lookup builds an open-addressing table from per-row
 * hashes over all key columns. Collisions are then settled by comparing every cell, missing cells
 * included.
 */
#include "nalvo_engine/zip.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

#include "nalvo_engine/hash.hpp"

namespace nalvo {

namespace {

inline bool digit(char c) { return c >= '0' && c <= '9'; }

// Counts every invalid row but keeps at most examples row indexes, the earliest ones.
inline void note_invalid(MaskSummary& s, std::size_t row, std::size_t examples) {
    ++s.invalid;
    if (s.examples.size() < examples) s.examples.push_back(static_cast<std::int64_t>(row));
}

// Order-dependent combine: the same cells in a different column order give a different hash.
inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

// Final avalanche, so the low bits that pick a slot depend on every bit of the key.
inline std::uint64_t finish(std::uint64_t h) { return mix64(h); }

constexpr std::uint64_t kMissingHash = 0x5bd1e9955bd1e995ULL;

// Missing cells hash to kMissingHash, so a missing cell and a text cell usually hash apart.
std::uint64_t row_hash(const std::vector<const TextColumn*>& columns, std::size_t row) {
    std::uint64_t h = 0;
    for (const TextColumn* c : columns) {
        const std::uint64_t v = c->kind[row] == kMissing
                                    ? kMissingHash
                                    : text_hash(c->text[row]);
        h = mix(h, v);
    }
    return finish(h);
}

// Two missing cells compare equal, so rows whose keys are missing in the same columns match each
// other.
bool rows_equal(const std::vector<const TextColumn*>& a, std::size_t ra,
                const std::vector<const TextColumn*>& b, std::size_t rb) {
    for (std::size_t j = 0; j < a.size(); ++j) {
        const std::uint8_t ka = a[j]->kind[ra];
        if (ka != b[j]->kind[rb]) return false;
        if (ka == kText && a[j]->text[ra] != b[j]->text[rb]) return false;
    }
    return true;
}

// Reads columns.front(), so the caller must pass at least one column; first_row_lookup ensures
// this.
std::size_t check_key_columns(const std::vector<const TextColumn*>& columns, const char* side) {
    const std::size_t rows = columns.front()->size();
    for (const TextColumn* c : columns) {
        if (c->size() != rows || c->text.size() != rows) {
            throw std::invalid_argument(std::string("the ") + side +
                                        " key columns differ in length");
        }
        for (std::uint8_t k : c->kind) {
            if (k == kOther) {
                throw std::invalid_argument(std::string("the ") + side +
                                            " key columns must hold text or missing values");
            }
        }
    }
    return rows;
}

}  // namespace

// Five digits, a hyphen and four more characters, where the last two may also be 'N' and 'D'. For
// example, "12345-6789" and "12345-67ND" both pass.
bool is_zip9(std::string_view s) {
    if (s.size() != 10) return false;
    for (std::size_t i = 0; i < 5; ++i) {
        if (!digit(s[i])) return false;
    }
    return s[5] == '-' && digit(s[6]) && digit(s[7]) && (digit(s[8]) || s[8] == 'N') &&
           (digit(s[9]) || s[9] == 'D');
}

bool is_zip5(std::string_view s) {
    if (s.size() != 5) return false;
    for (char c : s) {
        if (!digit(c)) return false;
    }
    return true;
}

// Missing and non-text rows give 0.
std::vector<std::uint8_t> zip9_mask(const TextColumn& values) {
    const std::size_t n = values.size();
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = values.kind[i] == kText && is_zip9(values.text[i]);
    }
    return out;
}

// A row flagged both valid and missing is counted in both totals; only rows with neither flag are
// invalid.
MaskSummary summarise_mask(const std::uint8_t* valid, const std::uint8_t* missing,
                           std::size_t rows, std::size_t examples) {
    MaskSummary s;
    for (std::size_t i = 0; i < rows; ++i) {
        const bool v = valid[i] != 0;
        const bool m = missing[i] != 0;
        s.valid += v;
        s.missing += m;
        if (!v && !m) note_invalid(s, i, examples);
    }
    return s;
}

MaskSummary zip5_text(const TextColumn& values, std::size_t examples) {
    MaskSummary s;
    const std::size_t n = values.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t k = values.kind[i];
        if (k == kMissing) {
            ++s.missing;
        } else if (k == kText && is_zip5(values.text[i])) {
            ++s.valid;
        } else {
            note_invalid(s, i, examples);
        }
    }
    return s;
}

MaskSummary zip5_numbers(const AnyColumn& values, bool integer_form, std::size_t examples) {
    MaskSummary s;
    double buffer[kBlockRows];
    for (std::size_t start = 0; start < values.size; start += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, values.size - start);
        const double* x = values.block(start, n, buffer);
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isnan(x[i])) {
                ++s.missing;
            } else if (integer_form && x[i] >= 10000.0 && x[i] <= 99999.0 &&
                       x[i] == std::floor(x[i])) {
                ++s.valid;
            } else {
                note_invalid(s, start + i, examples);
            }
        }
    }
    return s;
}

// Groups the selected rows by their first chars characters (head_bytes bytes). A null mask selects
// exactly the text rows.
PrefixSplit split_by_prefix(const TextColumn& values, const std::uint8_t* mask, std::size_t chars) {
    const std::size_t n = values.size();
    std::vector<std::int32_t> group(n, -1);
    std::vector<std::string_view> keys;
    std::vector<std::int64_t> counts;
    // Two-byte keys (two ASCII characters, the common case) go to a direct table.
    std::vector<std::int32_t> two_bytes(1 << 16, -1);
    std::unordered_map<std::string_view, std::int32_t, TextHash> others;
    for (std::size_t i = 0; i < n; ++i) {
        if (mask ? !mask[i] : values.kind[i] != kText) continue;
        // A row taken by the mask without a text value is read as the empty text.
        const std::string_view text = values.kind[i] == kText ? values.text[i] : std::string_view();
        const std::string_view head = text.substr(0, head_bytes(text, chars));
        std::int32_t* slot;
        // The two bytes form the table index high byte first; for example, "12" lands at 0x3132.
        if (head.size() == 2) {
            slot = &two_bytes[(static_cast<unsigned char>(head[0]) << 8) |
                              static_cast<unsigned char>(head[1])];
        } else {
            slot = &others.try_emplace(head, -1).first->second;
        }
        // Group ids follow the order in which each head is first seen; the sort below reorders
        // them.
        if (*slot < 0) {
            *slot = static_cast<std::int32_t>(keys.size());
            keys.push_back(head);
            counts.push_back(0);
        }
        group[i] = *slot;
        ++counts[*slot];
    }
    // Keys in ascending byte order, which is code-point order for UTF-8.
    std::vector<std::int32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::int32_t a, std::int32_t b) { return keys[a] < keys[b]; });
    PrefixSplit out;
    out.keys.reserve(keys.size());
    out.offsets.assign(keys.size() + 1, 0);
    std::vector<std::int64_t> next(keys.size());
    // Counting sort: offsets are running totals of the group sizes in key order. For example,
    // sorted counts 3 and 1 give offsets {0, 3, 4}, and next holds each group's start.
    for (std::size_t r = 0; r < order.size(); ++r) {
        out.keys.push_back(keys[order[r]]);
        out.offsets[r + 1] = out.offsets[r] + counts[order[r]];
        next[order[r]] = out.offsets[r];
    }
    out.rows.resize(static_cast<std::size_t>(out.offsets.back()));
    for (std::size_t i = 0; i < n; ++i) {
        // Rows are scanned in ascending order, so each group's rows stay ascending.
        if (group[i] >= 0) out.rows[next[group[i]]++] = static_cast<std::int64_t>(i);
    }
    return out;
}

// Gives each query row the index of the first table row with equal cells in every key column, or
// -1.
std::vector<std::int64_t> first_row_lookup(const std::vector<const TextColumn*>& table,
                                           const std::vector<const TextColumn*>& query) {
    if (table.empty() || table.size() != query.size()) {
        throw std::invalid_argument("the table and the query need the same key columns");
    }
    const std::size_t table_rows = check_key_columns(table, "table");
    const std::size_t query_rows = check_key_columns(query, "query");

    // A power of two at least twice the row count, with a minimum of 16. For example, 100 rows
    // give 256. At most half the slots fill, so every probe below reaches an empty slot and stops.
    std::size_t capacity = 16;
    while (capacity < 2 * table_rows) capacity <<= 1;
    const std::size_t slot_mask = capacity - 1;
    std::vector<std::int64_t> slots(capacity, -1);
    std::vector<std::uint64_t> hashes(table_rows);
    for (std::size_t r = 0; r < table_rows; ++r) {
        const std::uint64_t h = row_hash(table, r);
        hashes[r] = h;
        std::size_t at = h & slot_mask;
        bool repeated = false;
        while (slots[at] >= 0) {
            const auto other = static_cast<std::size_t>(slots[at]);
            // The cheap hash check comes before the cell comparison.
            if (hashes[other] == h && rows_equal(table, other, table, r)) {
                repeated = true;  // the first row of a key stays
                break;
            }
            at = (at + 1) & slot_mask;
        }
        if (!repeated) slots[at] = static_cast<std::int64_t>(r);
    }

    std::vector<std::int64_t> found(query_rows, -1);
    for (std::size_t q = 0; q < query_rows; ++q) {
        const std::uint64_t h = row_hash(query, q);
        std::size_t at = h & slot_mask;
        // Probing ends at the first empty slot, since a matching table row would have been placed
        // before it.
        while (slots[at] >= 0) {
            const auto row = static_cast<std::size_t>(slots[at]);
            if (hashes[row] == h && rows_equal(table, row, query, q)) {
                found[q] = slots[at];
                break;
            }
            at = (at + 1) & slot_mask;
        }
    }
    return found;
}

}  // namespace nalvo
