#include "nalvo_engine/validate.hpp"

#include <cstdint>
#include <stdexcept>

#include "nalvo_engine/simd.hpp"
#include "nalvo_engine/validate_blocks.hpp"

namespace nalvo {

// Running flags are kept 64 bits wide, like the values they come from, so the compiler
// keeps them in the same vector lanes; the stored missing pattern is one byte a row.
NALVO_CLONES
bool missing_and_negative(const double* x, std::size_t n, std::uint8_t* mask) {
    std::int64_t negative = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mask[i] = x[i] != x[i];
        negative |= x[i] < 0.0;
    }
    return negative != 0;
}

NALVO_CLONES
bool negative_or_differs(const double* x, std::size_t n, const std::uint8_t* first,
                         bool& differs) {
    std::int64_t negative = 0, differ = 0;
    for (std::size_t i = 0; i < n; ++i) {
        negative |= x[i] < 0.0;
        differ |= static_cast<std::int64_t>(x[i] != x[i]) ^ first[i];
    }
    differs = differ != 0;
    return negative != 0;
}

NALVO_CLONES
void value_flags(const double* x, std::size_t n, ValueScan& scan) {
    std::int64_t missing = 0, not_binary = 0, negative = 0;
    for (std::size_t i = 0; i < n; ++i) {
        missing |= x[i] != x[i];
        not_binary |= !(x[i] == 0.0 || x[i] == 1.0);
        negative |= x[i] < 0.0;
    }
    scan.any_missing |= missing != 0;
    scan.any_not_binary |= not_binary != 0;
    scan.any_negative |= negative != 0;
}

GroupScanState::GroupScanState(const std::vector<int>& category_of, std::size_t categories,
                               std::size_t columns)
    : category(category_of), first(categories, -1), first_masks(categories * kBlockRows) {
    if (category.size() != columns) {
        throw std::invalid_argument("one category per column is needed");
    }
    for (int c : category) {
        if (c < 0 || static_cast<std::size_t>(c) >= categories) {
            throw std::invalid_argument("a column's category is out of range");
        }
    }
    // The first column of each category gives the missing pattern the others must follow.
    for (std::size_t j = 0; j < columns; ++j) {
        if (first[category[j]] < 0) first[category[j]] = static_cast<int>(j);
    }
    scan.partly_missing.assign(categories, false);
}

void GroupScanState::add_block(std::size_t j, const double* x, std::size_t n) {
    const std::size_t c = static_cast<std::size_t>(category[j]);
    std::uint8_t* first_mask = &first_masks[c * kBlockRows];
    bool negative;
    if (static_cast<int>(j) == first[c]) {
        negative = missing_and_negative(x, n, first_mask);
    } else {
        bool differs = false;
        negative = negative_or_differs(x, n, first_mask, differs);
        if (differs) scan.partly_missing[c] = true;
    }
    if (negative) scan.any_negative = true;
}

GroupScan scan_groups(const std::vector<AnyColumn>& columns, const std::vector<int>& category,
                      std::size_t categories, std::size_t rows) {
    check_rows(columns, rows, "a membership column");
    GroupScanState state(category, categories, columns.size());
    std::vector<double> buffer(kBlockRows);
    for (std::size_t start = 0; start < rows; start += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, rows - start);
        for (std::size_t j = 0; j < columns.size(); ++j) {
            state.add_block(j, columns[j].block(start, n, buffer.data()), n);
        }
    }
    return state.scan;
}

ValueScan scan_values(const AnyColumn& column) {
    ValueScan scan;
    std::vector<double> buffer(kBlockRows);
    for (std::size_t start = 0; start < column.size; start += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, column.size - start);
        value_flags(column.block(start, n, buffer.data()), n, scan);
    }
    return scan;
}

}  // namespace nalvo
