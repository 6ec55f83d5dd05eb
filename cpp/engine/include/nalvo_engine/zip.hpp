// ZIP codes and other text keys: ZIP+4 and five-digit ZIP validation, the split of codes
// by their leading characters, and look-ups of keys in reference tables.
//
// Text crosses as a TextColumn (text.hpp). Nothing here holds state; every function may
// run in several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "nalvo_engine/any_column.hpp"
#include "nalvo_engine/text.hpp"

namespace nalvo {

// Full match of "[0-9]{5}-[0-9]{2}[0-9N][0-9D]".
bool is_zip9(std::string_view s);
// Full match of "[0-9]{5}".
bool is_zip5(std::string_view s);

// 1 where the value is text that is a ZIP+4 code, else 0 (missing and non-text values too).
std::vector<std::uint8_t> zip9_mask(const TextColumn& values);

// Counts of a validity check: valid rows, missing rows, and invalid rows (present and
// not valid) with the first few of them.
struct MaskSummary {
    std::size_t valid = 0;
    std::size_t missing = 0;
    std::size_t invalid = 0;
    std::vector<std::int64_t> examples;  // the first `examples` invalid rows, in row order
};

// `valid` and `missing` hold one byte per row (non-zero = true); each is counted on its
// own, and a row is invalid when it is neither.
MaskSummary summarise_mask(const std::uint8_t* valid, const std::uint8_t* missing,
                           std::size_t rows, std::size_t examples);

// Present values that are not five digits: text values by their bytes; values of another
// kind count as invalid (the caller turns them into their text form first when it can).
MaskSummary zip5_text(const TextColumn& values, std::size_t examples);

// The same for a numeric column (NaN is missing). With `integer_form` the values are
// written as whole numbers, so the five-digit ones (10000 to 99999) are valid; otherwise
// their text form always holds more than digits and every present value is invalid.
MaskSummary zip5_numbers(const AnyColumn& values, bool integer_form, std::size_t examples);

// The rows where `mask` is non-zero (all rows without a mask, missing and non-text ones
// excepted), grouped by the first `chars` code points of their text: the distinct keys in
// ascending code-point order, and for key k the rows rows[offsets[k] .. offsets[k + 1]),
// in row order.
struct PrefixSplit {
    std::vector<std::string_view> keys;
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> rows;
};

PrefixSplit split_by_prefix(const TextColumn& values, const std::uint8_t* mask, std::size_t chars);

// For each query row, the position of the first table row whose key (one value per key
// column, compared as bytes, a missing value equal only to a missing value) equals the
// query row's key, or -1 when there is none. Both sides must have the same number of key
// columns, each column all of one length; values of kind kOther are refused.
std::vector<std::int64_t> first_row_lookup(const std::vector<const TextColumn*>& table,
                                           const std::vector<const TextColumn*>& query);

}  // namespace nalvo
