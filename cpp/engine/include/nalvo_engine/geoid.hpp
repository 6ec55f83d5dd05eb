// Census GEOIDs: 17 characters holding the state (2), county (3), tract (6), block group
// (1) and ZCTA (5) codes, each left-aligned in its field and filled with blanks. A GEOID
// has one of five valid shapes or is invalid; the parts of a valid one are fixed slices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "nalvo_engine/text.hpp"

namespace nalvo {

// The shapes, in the order in which they are tested:
// 0 "^[0-9]{17}$", 1 "^[0-9]{12}[ ]{5}$", 2 "^[0-9]{11}[ ][0-9]{5}$",
// 3 "^[0-9]{11}[ ][ ]{5}$", 4 "^[ ]{11}[ ][0-9]{5}$"; 5 for any other text.
// "$" also matches before a final line break, as in the interpreter's patterns, so one
// trailing "\n" after a valid shape is allowed.
constexpr std::uint8_t kInvalidGeoid = 5;
std::uint8_t geoid_class(std::string_view s);

// The (first position, width) of the parts STATE, COUNTY, TRACT, BLKGRP and ZCTA5.
constexpr std::array<std::array<std::size_t, 2>, 5> kGeoidParts{
    {{0, 2}, {2, 3}, {5, 6}, {11, 1}, {12, 5}}};

struct GeoidClasses {
    std::vector<std::uint8_t> shape;     // 0 to 5 per row; values that are not text: 5
    std::array<std::int64_t, 6> counts{};
    std::int64_t not_text = 0;           // present values that are not text
};
GeoidClasses classify_geoids(const TextColumn& values);

}  // namespace nalvo
