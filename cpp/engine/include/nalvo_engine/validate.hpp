// Scans behind the argument checks: each answers one yes/no question about the values.
#pragma once

#include <cstddef>
#include <vector>

#include "nalvo_engine/column.hpp"

namespace nalvo {

// True when some row is missing (NaN) in some but not all of the given columns.
bool any_row_partly_missing(const std::vector<ColumnView>& columns, std::size_t rows);

// True when some value of some column is below 0.0 (NaN is not).
bool any_negative(const std::vector<ColumnView>& columns, std::size_t rows);

// True when some value is NaN.
bool any_missing(const ColumnView& column);

// True when some value is neither 0 nor 1 (NaN counts as neither).
bool any_not_binary(const ColumnView& column);

}  // namespace nalvo
