// Compiled without contraction of multiplications and additions (see CMakeLists.txt), so
// every product and sum is rounded as the same whole-column arithmetic rounds it.
#include "nalvo_engine/bisg.hpp"

#include "nalvo_engine/geoid.hpp"

#include <cmath>
#include <cstring>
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

// A key part: its kind (text or missing) and its bytes.
struct Part {
    std::uint8_t kind;
    std::string_view text;
};

// The five parts of each row from five text columns.
struct ColumnParts {
    const std::array<const TextColumn*, 5>& columns;
    Part operator()(std::size_t key, std::size_t row) const {
        const TextColumn& c = *columns[key];
        return Part{c.kind[row], c.text[row]};
    }
};

// The five parts of each row cut from its GEOID: the fixed slices of a GEOID of a valid
// shape, empty text for any other.
struct GeoidParts {
    const TextColumn& geoids;
    const std::uint8_t* shapes;
    Part operator()(std::size_t key, std::size_t row) const {
        if (shapes[row] >= kInvalidGeoid || geoids.kind[row] != kText) return Part{kText, {}};
        const std::string_view text = geoids.text[row];
        const auto& slice = kGeoidParts[key];
        return Part{kText, slice[0] <= text.size() ? text.substr(slice[0], slice[1]) : std::string_view()};
    }
};

// The encoded key of a row at a level: per part its kind, its length and its bytes, so
// that equal encodings mean equal parts. Short keys are built in a fixed buffer.
class KeyEncoder {
public:
    template <typename Source>
    std::string_view operator()(const Source& source, std::size_t level, std::size_t row) {
        std::size_t size = 0;
        bool fits = true;
        Part parts[4];
        for (std::size_t k = 0; k < kLevelWidth[level]; ++k) {
            parts[k] = source(kLevelKeys[level][k], row);
            size += 2 + parts[k].text.size();
            fits = fits && parts[k].text.size() < 256;
        }
        char* out = buffer_;
        if (!fits || size > sizeof(buffer_)) {
            long_.resize(0);
            for (std::size_t k = 0; k < kLevelWidth[level]; ++k) {
                long_.push_back(static_cast<char>(parts[k].kind));
                const auto n = static_cast<std::uint32_t>(parts[k].text.size());
                long_.append(reinterpret_cast<const char*>(&n), sizeof(n));
                if (!parts[k].text.empty()) long_.append(parts[k].text.data(), parts[k].text.size());
            }
            return long_;
        }
        for (std::size_t k = 0; k < kLevelWidth[level]; ++k) {
            *out++ = static_cast<char>(parts[k].kind);
            *out++ = static_cast<char>(parts[k].text.size());
            // An empty part may carry no data pointer at all: nothing to copy then.
            if (!parts[k].text.empty()) std::memcpy(out, parts[k].text.data(), parts[k].text.size());
            out += parts[k].text.size();
        }
        return std::string_view(buffer_, static_cast<std::size_t>(out - buffer_));
    }

private:
    char buffer_[96];
    std::string long_;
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

namespace {

// The indexes of the three levels over the table's rows of each level.
std::vector<TextIndex> level_indexes(const std::array<const TextColumn*, 5>& table,
                                         const std::int8_t* table_level) {
    check_text_columns(table, "the table's");
    const std::size_t table_rows = table[0]->size();
    std::array<std::size_t, 3> sizes{};
    for (std::size_t r = 0; r < table_rows; ++r) {
        if (table_level[r] >= 0 && table_level[r] < 3) ++sizes[static_cast<std::size_t>(table_level[r])];
    }
    std::vector<TextIndex> indexes;
    for (std::size_t l = 0; l < 3; ++l) indexes.emplace_back(sizes[l]);
    const ColumnParts table_parts{table};
    KeyEncoder encode;
    for (std::size_t r = 0; r < table_rows; ++r) {
        const std::int8_t level = table_level[r];
        if (level < 0 || level >= 3) continue;
        indexes[static_cast<std::size_t>(level)].add(encode(table_parts, static_cast<std::size_t>(level), r),
                                                     static_cast<std::int64_t>(r));
    }
    return indexes;
}

}  // namespace

GeoLevels::GeoLevels(const std::array<const TextColumn*, 5>& table, const std::int8_t* table_level,
                     const Proportions& proportions)
    : indexes_(level_indexes(table, table_level)), proportions_(proportions) {
    if (proportions.rows != table[0]->size()) {
        throw std::invalid_argument("the proportions differ in length from the table");
    }
}

// The finest usable level of each person, looking a level up only when the finer ones
// gave nothing usable (the ZCTA row stays for people without a usable level).
template <typename Source>
void GeoLevels::choose(const Source& people, std::size_t n, std::uint8_t* level_out, std::int64_t* row_out,
                       std::array<std::int64_t, 4>& counts) const {
    KeyEncoder encode;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t level = 3;
        std::int64_t row = -1;
        for (std::uint8_t l = 0; l < 3; ++l) {
            row = indexes_[l].find(encode(people, l, i));
            if (usable_row(proportions_, row)) {
                level = l;
                break;
            }
        }
        level_out[i] = level;
        row_out[i] = row;  // for no usable level: the ZCTA row, the last one looked up
        ++counts[level];
    }
}

void GeoLevels::choose_by_columns(const std::array<const TextColumn*, 5>& people, std::uint8_t* level,
                                  std::int64_t* row, std::array<std::int64_t, 4>& counts) const {
    check_text_columns(people, "the people's");
    choose(ColumnParts{people}, people[0]->size(), level, row, counts);
}

void GeoLevels::choose_by_geoid(const TextColumn& geoids, const std::uint8_t* shapes, std::uint8_t* level,
                                std::int64_t* row, std::array<std::int64_t, 4>& counts) const {
    choose(GeoidParts{geoids, shapes}, geoids.size(), level, row, counts);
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
