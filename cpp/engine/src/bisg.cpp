// Compiled without contraction of multiplications and additions (see CMakeLists.txt), so
// every product and sum is rounded as the same whole-column arithmetic rounds it.
#include "nalvo_engine/bisg.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nalvo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void check_row(const Proportions& table, std::int64_t row) {
    if (row >= static_cast<std::int64_t>(table.rows)) {
        throw std::invalid_argument("a table row position is out of range");
    }
}

// The key columns of each level, as positions among STATE, COUNTY, TRACT, BLKGRP, ZCTA5.
constexpr std::size_t kLevelKeys[3][4] = {{0, 1, 2, 3}, {0, 1, 2, 9}, {4, 9, 9, 9}};
constexpr std::size_t kLevelWidth[3] = {4, 3, 1};

inline std::uint64_t part_hash(std::uint64_t h, std::uint8_t kind, std::string_view s) {
    // FNV-1a over the kind, the length and the bytes, so that parts cannot run together.
    auto step = [&h](std::uint64_t byte) {
        h ^= byte;
        h *= 0x100000001b3ULL;
    };
    step(kind);
    step(s.size() & 0xFF);
    for (char c : s) step(static_cast<unsigned char>(c));
    return h;
}

inline std::uint64_t finish_hash(std::uint64_t h) {
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    h ^= h >> 32;
    return h;
}

class KeyIndex {
public:
    KeyIndex(const std::array<const TextColumn*, 5>& table, std::size_t level, std::size_t rows_hint)
        : table_(table), level_(level) {
        std::size_t capacity = 16;
        while (capacity < 2 * rows_hint) capacity <<= 1;
        mask_ = capacity - 1;
        slots_.assign(capacity, Slot{0, -1});
    }

    std::uint64_t hash(const std::array<const TextColumn*, 5>& columns, std::size_t row) const {
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (std::size_t k = 0; k < kLevelWidth[level_]; ++k) {
            const TextColumn& c = *columns[kLevelKeys[level_][k]];
            h = part_hash(h, c.kind[row], c.text[row]);
        }
        return finish_hash(h);
    }

    bool equal(const std::array<const TextColumn*, 5>& columns, std::size_t row, std::size_t table_row) const {
        for (std::size_t k = 0; k < kLevelWidth[level_]; ++k) {
            const std::size_t key = kLevelKeys[level_][k];
            const TextColumn& a = *columns[key];
            const TextColumn& b = *table_[key];
            if (a.kind[row] != b.kind[table_row]) return false;
            if (a.kind[row] == kText && a.text[row] != b.text[table_row]) return false;
        }
        return true;
    }

    void add(std::size_t table_row) {
        const std::uint64_t h = hash(table_, table_row);
        std::size_t at = h & mask_;
        while (slots_[at].row >= 0) {
            if (slots_[at].hash == h && equal(table_, table_row, static_cast<std::size_t>(slots_[at].row))) return;
            at = (at + 1) & mask_;
        }
        slots_[at] = Slot{h, static_cast<std::int64_t>(table_row)};
    }

    std::int64_t find(const std::array<const TextColumn*, 5>& people, std::size_t row) const {
        const std::uint64_t h = hash(people, row);
        std::size_t at = h & mask_;
        while (slots_[at].row >= 0) {
            if (slots_[at].hash == h && equal(people, row, static_cast<std::size_t>(slots_[at].row))) {
                return slots_[at].row;
            }
            at = (at + 1) & mask_;
        }
        return -1;
    }

private:
    struct Slot {
        std::uint64_t hash;
        std::int64_t row;
    };
    const std::array<const TextColumn*, 5>& table_;
    std::size_t level_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

void check_text_columns(const std::array<const TextColumn*, 5>& columns, const char* side) {
    const std::size_t rows = columns[0]->size();
    for (const TextColumn* c : columns) {
        if (c->size() != rows) throw std::invalid_argument(std::string(side) + " columns differ in length");
        for (std::uint8_t kind : c->kind) {
            if (kind == kOther) {
                throw std::invalid_argument(std::string(side) + " key columns must hold text or missing values");
            }
        }
    }
}

}  // namespace

LevelRows geo_level_rows(const std::array<const TextColumn*, 5>& people,
                         const std::array<const TextColumn*, 5>& table,
                         const std::int8_t* table_level) {
    check_text_columns(people, "the people's");
    check_text_columns(table, "the table's");
    const std::size_t table_rows = table[0]->size();
    const std::size_t n = people[0]->size();
    std::array<std::size_t, 3> sizes{};
    for (std::size_t r = 0; r < table_rows; ++r) {
        if (table_level[r] >= 0 && table_level[r] < 3) ++sizes[static_cast<std::size_t>(table_level[r])];
    }
    std::vector<KeyIndex> indexes;
    for (std::size_t l = 0; l < 3; ++l) indexes.emplace_back(table, l, sizes[l]);
    for (std::size_t r = 0; r < table_rows; ++r) {
        if (table_level[r] >= 0 && table_level[r] < 3) indexes[static_cast<std::size_t>(table_level[r])].add(r);
    }
    LevelRows out;
    for (std::size_t l = 0; l < 3; ++l) {
        out.rows[l].resize(n);
        for (std::size_t i = 0; i < n; ++i) out.rows[l][i] = indexes[l].find(people, i);
    }
    return out;
}

bool usable_row(const Proportions& table, std::int64_t row) {
    if (row < 0) return false;
    const auto r = static_cast<std::size_t>(row);
    const double first = table.column[0][r];
    if (std::isnan(first)) return false;
    double sum = first;
    for (std::size_t k = 1; k < 6; ++k) sum = sum + table.column[k][r];
    return sum > 0.0;
}

GeoChoice choose_geography(const Proportions& table,
                           const std::array<const std::int64_t*, 3>& rows_by_level,
                           std::size_t people) {
    GeoChoice out;
    out.level.resize(people);
    out.row.resize(people);
    for (std::size_t i = 0; i < people; ++i) {
        std::uint8_t level = 3;
        for (std::uint8_t l = 0; l < 3; ++l) {
            const std::int64_t row = rows_by_level[l][i];
            check_row(table, row);
            if (usable_row(table, row)) {
                level = l;
                break;
            }
        }
        out.level[i] = level;
        out.row[i] = level < 3 ? rows_by_level[level][i] : rows_by_level[2][i];
        ++out.counts[level];
    }
    return out;
}

void bisg_products(const Proportions& surname, const std::int64_t* surname_row,
                   const Proportions& geography, const std::int64_t* geography_row,
                   std::size_t people, const std::array<double*, 7>& out) {
    double s[6];
    double g[6];
    double p[6];
    for (std::size_t i = 0; i < people; ++i) {
        const std::int64_t sr = surname_row[i];
        const std::int64_t gr = geography_row[i];
        check_row(surname, sr);
        check_row(geography, gr);
        for (std::size_t k = 0; k < 6; ++k) {
            s[k] = sr < 0 ? kNaN : surname.column[k][sr];
            g[k] = gr < 0 ? kNaN : geography.column[k][gr];
            p[k] = s[k] * g[k];
        }
        double denom = p[0];
        for (std::size_t k = 1; k < 6; ++k) denom = denom + p[k];
        out[0][i] = denom;
        for (std::size_t k = 0; k < 6; ++k) out[k + 1][i] = p[k] / denom;
    }
}

std::vector<std::int64_t> bucket_ranks(const std::uint8_t* codes, std::size_t rows,
                                       std::size_t buckets) {
    std::vector<std::int64_t> next(buckets + 1, 0);
    for (std::size_t i = 0; i < rows; ++i) {
        if (codes[i] >= buckets) throw std::invalid_argument("a code is out of range");
        ++next[codes[i] + 1];
    }
    for (std::size_t b = 1; b <= buckets; ++b) next[b] += next[b - 1];
    std::vector<std::int64_t> rank(rows);
    for (std::size_t i = 0; i < rows; ++i) rank[i] = next[codes[i]]++;
    return rank;
}

}  // namespace nalvo
