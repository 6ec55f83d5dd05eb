// A read-only column of any plain numeric type, read in blocks of float64 values.
//
// Columns cross from Python as they are stored (float64, float32, integers, booleans),
// never converted as a whole: a kernel reads a block of rows at a time into a small
// buffer, or, for a contiguous float64 column, straight from the caller's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nalvo {

enum class DType : std::uint8_t { F64, F32, I8, I16, I32, I64, U8, U16, U32, U64 };

struct AnyColumn {
    const char* data = nullptr;
    std::size_t size = 0;
    std::ptrdiff_t stride = 0;  // in bytes
    DType type = DType::F64;

    bool given() const { return data != nullptr; }

    // Rows [start, start + n) as float64: a pointer into the column itself when it is
    // contiguous float64, otherwise into `buffer` (which must hold n values) after
    // converting them there.
    const double* block(std::size_t start, std::size_t n, double* buffer) const;
};

// The rows of a column that a kernel summing its rows [start, start + n) may read ahead
// into the cache: those of the next block before `stop`, as a block of n rows at most
// (none for a column that is not contiguous float64, which is converted block by block).
inline std::size_t rows_ahead(const AnyColumn& column, std::size_t start, std::size_t n,
                              std::size_t stop) {
    if (column.type != DType::F64 || column.stride != static_cast<std::ptrdiff_t>(sizeof(double)) ||
        start + n >= stop) {
        return 0;
    }
    return n < stop - start - n ? n : stop - start - n;
}

// Rows are processed in blocks of this many; buffers of this size stay in cache.
#ifndef NALVO_BLOCK_ROWS
#define NALVO_BLOCK_ROWS 2048
#endif
constexpr std::size_t kBlockRows = NALVO_BLOCK_ROWS;

// Throws std::invalid_argument unless every given column has `rows` elements.
void check_rows(const std::vector<AnyColumn>& columns, std::size_t rows, const char* what);
void check_rows(const AnyColumn& column, std::size_t rows, const char* what);

// Throws std::invalid_argument unless [start, stop) is a range of the `rows` rows.
void check_range(std::size_t start, std::size_t stop, std::size_t rows);

}  // namespace nalvo
