#include "nalvo_engine/validate.hpp"

#include <cmath>

namespace nalvo {

bool any_row_partly_missing(const std::vector<ColumnView>& columns, std::size_t rows) {
    check_lengths(columns, rows, "a membership column");
    const std::size_t n = columns.size();
    if (n < 2) return false;
    for (std::size_t i = 0; i < rows; ++i) {
        const bool first = std::isnan(columns[0][i]);
        for (std::size_t j = 1; j < n; ++j) {
            if (std::isnan(columns[j][i]) != first) return true;
        }
    }
    return false;
}

bool any_negative(const std::vector<ColumnView>& columns, std::size_t rows) {
    check_lengths(columns, rows, "a membership column");
    for (const auto& c : columns) {
        for (std::size_t i = 0; i < rows; ++i) {
            if (c[i] < 0.0) return true;
        }
    }
    return false;
}

bool any_missing(const ColumnView& column) {
    for (std::size_t i = 0; i < column.size; ++i) {
        if (std::isnan(column[i])) return true;
    }
    return false;
}

bool any_not_binary(const ColumnView& column) {
    for (std::size_t i = 0; i < column.size; ++i) {
        const double v = column[i];
        if (!(v == 0.0 || v == 1.0)) return true;
    }
    return false;
}

}  // namespace nalvo
