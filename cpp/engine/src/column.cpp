/*
 * Checks that each given column has the expected number of rows, throwing invalid_argument that
 * names both counts; columns not given always pass.
 */
#include "nalvo_engine/column.hpp"

#include <stdexcept>
#include <string>

namespace nalvo {

void check_length(const ColumnView& column, std::size_t rows, const char* what) {
    if (column.given() && column.size != rows) {
        throw std::invalid_argument(std::string(what) + " has " + std::to_string(column.size) +
                                    " rows where " + std::to_string(rows) + " were expected");
    }
}

void check_lengths(const std::vector<ColumnView>& columns, std::size_t rows, const char* what) {
    // The first mismatched column throws, so later columns go unchecked.
    for (const auto& column : columns) check_length(column, rows, what);
}

}  // namespace nalvo
