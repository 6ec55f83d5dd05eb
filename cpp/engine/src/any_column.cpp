/*
 * Reads a column of any of the listed element types as doubles and checks row counts and ranges.
 * block takes n values from row `start`, stepping by the column's byte stride. Contiguous doubles
 * come back as a pointer into the column itself; every other case is converted into the caller's
 * buffer. The check functions throw std::invalid_argument before any scan reads out of bounds.
 */
#include "nalvo_engine/any_column.hpp"

#include <stdexcept>
#include <string>

namespace nalvo {

namespace {

// Contiguous values are read by plain indexing; any other stride reads each value at base + i *
// stride.
template <typename T>
void convert(const char* base, std::ptrdiff_t stride, std::size_t n, double* out) {
    if (stride == static_cast<std::ptrdiff_t>(sizeof(T))) {
        const T* p = reinterpret_cast<const T*>(base);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(p[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = static_cast<double>(*reinterpret_cast<const T*>(base + i * stride));
        }
    }
}

}  // namespace

// The result points either into the column or into `buffer`, so callers must read through the
// returned pointer. `buffer` must hold n doubles.
const double* AnyColumn::block(std::size_t start, std::size_t n, double* buffer) const {
    const char* base = data + static_cast<std::ptrdiff_t>(start) * stride;
    switch (type) {
        case DType::F64:
            if (stride == static_cast<std::ptrdiff_t>(sizeof(double))) {
                return reinterpret_cast<const double*>(base);
            }
            convert<double>(base, stride, n, buffer);
            break;
        case DType::F32: convert<float>(base, stride, n, buffer); break;
        case DType::I8: convert<std::int8_t>(base, stride, n, buffer); break;
        case DType::I16: convert<std::int16_t>(base, stride, n, buffer); break;
        case DType::I32: convert<std::int32_t>(base, stride, n, buffer); break;
        case DType::I64: convert<std::int64_t>(base, stride, n, buffer); break;
        case DType::U8: convert<std::uint8_t>(base, stride, n, buffer); break;
        case DType::U16: convert<std::uint16_t>(base, stride, n, buffer); break;
        case DType::U32: convert<std::uint32_t>(base, stride, n, buffer); break;
        case DType::U64: convert<std::uint64_t>(base, stride, n, buffer); break;
    }
    return buffer;
}

void check_rows(const AnyColumn& column, std::size_t rows, const char* what) {
    // A column that is not given is skipped, so optional weights pass with any length.
    if (column.given() && column.size != rows) {
        throw std::invalid_argument(std::string(what) + " has " + std::to_string(column.size) +
                                    " rows where " + std::to_string(rows) + " were expected");
    }
}

void check_rows(const std::vector<AnyColumn>& columns, std::size_t rows, const char* what) {
    for (const auto& column : columns) check_rows(column, rows, what);
}

// An empty range (start == stop, even at rows) passes; for example start 5 with stop 3 throws.
void check_range(std::size_t start, std::size_t stop, std::size_t rows) {
    if (start > stop || stop > rows) throw std::invalid_argument("row range outside the columns");
}

}  // namespace nalvo
