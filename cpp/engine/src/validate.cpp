#include "nalvo_engine/validate.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "nalvo_engine/simd.hpp"
#include "nalvo_engine/validate_blocks.hpp"

namespace nalvo {

namespace {

// The flags of kLanes values (see value_flags); the spare lanes of a partial vector must
// hold a value that raises none, such as 0.
struct ValueLanes {
    LaneMask missing = {}, not_binary = {}, negative = {};
    NALVO_INLINE void add(Lanes v) {
        const Lanes zero = {}, one = splat(1.0);
        missing |= v != v;
        // NaN differs from both.
        not_binary |= (v != zero) & (v != one);
        negative |= v < zero;
    }
};

// Always inlined: a vector argument is passed differently by the baseline and the AVX2
// builds of a caller.
NALVO_INLINE bool any_lane(LaneMask mask) {
    for (std::size_t k = 0; k < kLanes; ++k) {
        if (mask[k]) return true;
    }
    return false;
}

}  // namespace

// In explicit vector lanes: the comparisons of four values at once.
NALVO_CLONES
void value_flags(const double* x, std::size_t n, ValueScan& scan) {
    ValueLanes lanes;
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) lanes.add(load_lanes(x + i));
    if (i < n) lanes.add(load_partial(x + i, n - i, 0.0));
    scan.any_missing |= any_lane(lanes.missing);
    scan.any_not_binary |= any_lane(lanes.not_binary);
    scan.any_negative |= any_lane(lanes.negative);
}

namespace {

// Room for the presence flags of a block, a whole number of vectors.
constexpr std::size_t kPatternRows = (kBlockRows + kLanes - 1) / kLanes * kLanes;

// The scan of one column over a block of n rows.
template <bool First>
NALVO_INLINE void scan_block_impl(const double* x, std::size_t n, ColumnScan& scan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < n; i += kLanes) {
        const Lanes v = load_rows(x + i, n - i < kLanes ? n - i : kLanes, nan);
        scan.add<First>(i, v, present(v));
    }
}

NALVO_CLONES
void scan_block(const double* x, std::size_t n, ColumnScan& scan) {
    ColumnScan local = scan;  // kept in registers: the pattern cannot point into it
    if (local.first) {
        scan_block_impl<true>(x, n, local);
    } else {
        scan_block_impl<false>(x, n, local);
    }
    scan = local;
}

NALVO_CLONES
bool any_below_zero(const double* x, std::size_t n) {
    std::int64_t negative = 0;
    for (std::size_t i = 0; i < n; ++i) negative |= x[i] < 0.0;
    return negative != 0;
}

}  // namespace

GroupScanState::GroupScanState(const std::vector<int>& category, std::size_t categories,
                               std::size_t columns)
    : category_(category), first_(categories, -1), patterns_(categories * kPatternRows) {
    if (category_.size() != columns) {
        throw std::invalid_argument("one category per column is needed");
    }
    for (int c : category_) {
        if (c < 0 || static_cast<std::size_t>(c) >= categories) {
            throw std::invalid_argument("a column's category is out of range");
        }
    }
    // The first column of each category gives the missing pattern the others must follow.
    for (std::size_t j = 0; j < columns; ++j) {
        if (first_[category_[j]] < 0) first_[category_[j]] = static_cast<int>(j);
    }
    scan.partly_missing.assign(categories, false);
}

ColumnScan GroupScanState::start(std::size_t j) {
    const std::size_t c = static_cast<std::size_t>(category_[j]);
    ColumnScan column;
    column.pattern = &patterns_[c * kPatternRows];
    column.first = static_cast<int>(j) == first_[c];
    return column;
}

void GroupScanState::finish(std::size_t j, const ColumnScan& column, const double* x,
                            std::size_t n) {
    if (!scan.any_negative && any_lane(column.signs < 0) && any_below_zero(x, n)) {
        scan.any_negative = true;
    }
    if (any_lane(column.differs)) scan.partly_missing[category_[j]] = true;
}

void GroupScanState::add_block(std::size_t j, const double* x, std::size_t n) {
    ColumnScan column = start(j);
    scan_block(x, n, column);
    finish(j, column, x, n);
}

GroupScan scan_groups(const std::vector<AnyColumn>& columns, const std::vector<int>& category,
                      std::size_t categories, std::size_t rows, std::size_t first,
                      std::size_t stop) {
    check_rows(columns, rows, "a membership column");
    check_range(first, stop, rows);
    GroupScanState state(category, categories, columns.size());
    std::vector<double> buffer(kBlockRows);
    for (std::size_t start = first; start < stop; start += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, stop - start);
        for (std::size_t j = 0; j < columns.size(); ++j) {
            state.add_block(j, columns[j].block(start, n, buffer.data()), n);
        }
    }
    return state.scan;
}

ValueScan scan_values(const AnyColumn& column, std::size_t first, std::size_t stop) {
    check_range(first, stop, column.size);
    ValueScan scan;
    std::vector<double> buffer(kBlockRows);
    for (std::size_t start = first; start < stop; start += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, stop - start);
        value_flags(column.block(start, n, buffer.data()), n, scan);
    }
    return scan;
}

}  // namespace nalvo
