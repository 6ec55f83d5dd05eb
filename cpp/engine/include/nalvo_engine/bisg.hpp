// Bayesian Improved Surname Geocoding: the choice of each person's census level (block
// group, then tract, then ZCTA) and the products of surname and geographic proportions,
// their sum and the normalisation. Proportions are six float64 columns per table, in the
// order White, Black, Asian/PI, AI/AN, Multi-Race, Hispanic; NaN is a missing value and
// keeps IEEE semantics throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nalvo_engine/text.hpp"

namespace nalvo {

struct Proportions {
    std::array<const double*, 6> column{};  // contiguous columns of `rows` values
    std::size_t rows = 0;
};

// Whether a table row is usable: the first proportion present and the sum of the six,
// added left to right, strictly greater than 0 (so a missing one makes it unusable).
bool usable_row(const Proportions& table, std::int64_t row);

// The choice of each person's census level: the level that matched (0 block group, 1
// tract, 2 ZCTA, 3 none) and the table row whose proportions apply: the usable row of the
// finest level, or for no usable level the ZCTA row as found (-1 when there is none). The
// people's keys are compared with the table's STATE, COUNTY, TRACT, BLKGRP (block group),
// STATE, COUNTY, TRACT (tract) and ZCTA5 (ZCTA) value by value as bytes, a missing value
// equal only to a missing value, among the table rows of that level (`table_level`: 0, 1,
// 2; any other value: none); the first table row of a repeated key stands for it. A level
// is looked up only when the finer ones gave no usable row. The people's keys come from
// their five columns STATE, COUNTY, TRACT, BLKGRP, ZCTA5 (values of kind kOther are
// refused), or from the parts of their GEOIDs (geoid.hpp: the slices of a valid shape,
// empty text otherwise).
//
// The indexes of the three levels are built once (the keys are copied; the proportions
// are read where they are and must outlive the object) and only read after that, so
// several threads may choose for parts of the people at once. Each call writes the level
// and row of its people and adds them to `counts`.
class GeoLevels {
public:
    GeoLevels(const std::array<const TextColumn*, 5>& table, const std::int8_t* table_level,
              const Proportions& proportions);
    void choose_by_columns(const std::array<const TextColumn*, 5>& people, std::uint8_t* level,
                           std::int64_t* row, std::array<std::int64_t, 4>& counts) const;
    void choose_by_geoid(const TextColumn& geoids, const std::uint8_t* shapes, std::uint8_t* level,
                         std::int64_t* row, std::array<std::int64_t, 4>& counts) const;

private:
    template <typename Source>
    void choose(const Source& people, std::size_t n, std::uint8_t* level, std::int64_t* row,
                std::array<std::int64_t, 4>& counts) const;
    std::vector<TextIndex> indexes_;
    Proportions proportions_;
};

// DENOM = the six products surname x geography summed left to right, then each product
// divided by DENOM: out[0] DENOM, out[1..6] the six probabilities. A row position of -1
// on either side makes that side's proportions missing.
void bisg_products(const Proportions& surname, const std::int64_t* surname_row,
                   const Proportions& geography, const std::int64_t* geography_row,
                   std::size_t people, const std::array<double*, 7>& out);

// Each row's position when the rows are put in ascending order of their code (0 to
// buckets - 1), rows of one code keeping their order.
std::vector<std::int64_t> bucket_ranks(const std::uint8_t* codes, std::size_t rows,
                                       std::size_t buckets);

}  // namespace nalvo
