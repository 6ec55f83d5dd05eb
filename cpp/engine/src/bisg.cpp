// Compiled without contraction of multiplications and additions (see CMakeLists.txt), so
// every product and sum is rounded as the same whole-column arithmetic rounds it.
#include "nalvo_engine/bisg.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace nalvo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void check_row(const Proportions& table, std::int64_t row) {
    if (row >= static_cast<std::int64_t>(table.rows)) {
        throw std::invalid_argument("a table row position is out of range");
    }
}

}  // namespace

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
