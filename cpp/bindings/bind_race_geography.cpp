// The race estimate's GEOID, census-level and BISG kernels.
#include "race_bind.hpp"
#include "nalvo_engine/geoid.hpp"

namespace py = pybind11;
using namespace nalvo_race_bind;

void bind_race_geography(py::module_& m) {
    m.def(
        "geoid_classes",
        [](const py::array& values) {
            const nalvo::TextColumn column = read_text(values);
            nalvo::GeoidClasses classes;
            {
                py::gil_scoped_release release;
                classes = nalvo::classify_geoids(column);
            }
            return py::make_tuple(
                to_numpy(classes.shape),
                to_numpy(std::vector<std::int64_t>(classes.counts.begin(), classes.counts.end())),
                classes.not_text);
        },
        py::arg("values"),
        "The shape of each GEOID (0 to 4, 5 invalid), the rows per shape, and the number of "
        "present values that are not text.");
    m.def(
        "geoid_parts",
        [](const py::array& values, const UInt8Array& shapes) {
            const nalvo::TextColumn column = read_text(values);
            const std::size_t n = column.size();
            check_length(shapes, n, "shapes");
            const std::uint8_t* shape = shapes.data();
            py::object empty = make_str("");
            py::list parts;
            for (const auto& part : nalvo::kGeoidParts) {
                py::array out = object_array(n);
                PartPool pool(part[1], n >= 4096);
                for (std::size_t i = 0; i < n; ++i) {
                    if (shape[i] < nalvo::kInvalidGeoid && column.kind[i] == nalvo::kText) {
                        const std::string_view text = column.text[i];
                        put(out, i, pool.get(part[0] <= text.size() ? text.substr(part[0], part[1])
                                                                     : std::string_view()));
                    } else {
                        put(out, i, empty.ptr());
                    }
                }
                parts.append(out);
            }
            return parts;
        },
        py::arg("values"), py::arg("shapes"),
        "The parts STATE, COUNTY, TRACT, BLKGRP and ZCTA5 of each GEOID of a valid shape, "
        "empty text for the others.");
    m.def(
        "geo_choose",
        [](const std::vector<py::array>& people_values, const std::vector<py::array>& table_values,
           const py::array_t<std::int8_t, py::array::c_style | py::array::forcecast>& table_level,
           const std::vector<FloatArray>& proportions_columns) {
            if (people_values.size() != 5 || table_values.size() != 5) {
                throw py::value_error("five key columns are needed on each side");
            }
            std::vector<nalvo::TextColumn> held;
            held.reserve(10);
            std::array<const nalvo::TextColumn*, 5> people{}, table{};
            for (std::size_t k = 0; k < 5; ++k) {
                held.push_back(read_text(people_values[k]));
                people[k] = &held.back();
            }
            for (std::size_t k = 0; k < 5; ++k) {
                held.push_back(read_text(table_values[k]));
                table[k] = &held.back();
            }
            check_length(table_level, table[0]->size(), "table_level");
            const nalvo::Proportions p = proportions(proportions_columns);
            nalvo::GeoChoice choice;
            {
                py::gil_scoped_release release;
                choice = nalvo::choose_geography_by_columns(people, table, table_level.data(), p);
            }
            return choice_tuple(choice);
        },
        py::arg("people"), py::arg("table"), py::arg("table_level"), py::arg("proportions"),
        "Per person the finest usable level (0 block group, 1 tract, 2 ZCTA, 3 none) and the "
        "table row that applies, from the columns STATE, COUNTY, TRACT, BLKGRP and ZCTA5 of "
        "both sides, and the people per level.");
    m.def(
        "geo_choose_by_geoid",
        [](const py::array& geoid_values, const UInt8Array& shapes, const std::vector<py::array>& table_values,
           const py::array_t<std::int8_t, py::array::c_style | py::array::forcecast>& table_level,
           const std::vector<FloatArray>& proportions_columns) {
            if (table_values.size() != 5) throw py::value_error("five key columns are needed");
            const nalvo::TextColumn geoids = read_text(geoid_values);
            check_length(shapes, geoids.size(), "shapes");
            std::vector<nalvo::TextColumn> held;
            held.reserve(5);
            std::array<const nalvo::TextColumn*, 5> table{};
            for (std::size_t k = 0; k < 5; ++k) {
                held.push_back(read_text(table_values[k]));
                table[k] = &held.back();
            }
            check_length(table_level, table[0]->size(), "table_level");
            const nalvo::Proportions p = proportions(proportions_columns);
            nalvo::GeoChoice choice;
            {
                py::gil_scoped_release release;
                choice = nalvo::choose_geography_by_geoid(geoids, shapes.data(), table, table_level.data(), p);
            }
            return choice_tuple(choice);
        },
        py::arg("geoids"), py::arg("shapes"), py::arg("table"), py::arg("table_level"), py::arg("proportions"),
        "The same, with each person's parts cut from the GEOID of a valid shape (empty text "
        "for the others).");
    m.def(
        "usable_rows",
        [](const std::vector<FloatArray>& table, const Int64Array& rows) {
            const nalvo::Proportions p = proportions(table);
            const auto n = static_cast<std::size_t>(rows.size());
            py::array_t<bool> out(static_cast<py::ssize_t>(n));
            bool* flags = out.mutable_data();
            const std::int64_t* at = rows.data();
            for (std::size_t i = 0; i < n; ++i) {
                if (at[i] >= static_cast<std::int64_t>(p.rows)) throw py::index_error("row out of range");
                flags[i] = nalvo::usable_row(p, at[i]);
            }
            return out;
        },
        py::arg("table"), py::arg("rows"),
        "Whether each given table row (-1: none) has usable proportions.");
    m.def(
        "bisg_products",
        [](const std::vector<FloatArray>& surname, const Int64Array& surname_row,
           const std::vector<FloatArray>& geography, const Int64Array& geography_row) {
            const nalvo::Proportions s = proportions(surname);
            const nalvo::Proportions g = proportions(geography);
            const auto n = static_cast<std::size_t>(surname_row.size());
            check_length(geography_row, n, "geography_row");
            // One (7, n) array: row 0 DENOM, rows 1 to 6 the probabilities, each contiguous.
            py::array_t<double> block({static_cast<py::ssize_t>(7), static_cast<py::ssize_t>(n)});
            std::array<double*, 7> out{};
            for (std::size_t k = 0; k < 7; ++k) out[k] = block.mutable_data() + k * n;
            {
                py::gil_scoped_release release;
                nalvo::bisg_products(s, surname_row.data(), g, geography_row.data(), n, out);
            }
            return block;
        },
        py::arg("surname"), py::arg("surname_row"), py::arg("geography"), py::arg("geography_row"),
        "DENOM and the six BISG probabilities of each person from the rows of the surname "
        "and the geographic table (-1: missing proportions).");
    m.def(
        "bucket_ranks",
        [](const UInt8Array& codes, std::size_t buckets) {
            std::vector<std::int64_t> ranks;
            {
                py::gil_scoped_release release;
                ranks = nalvo::bucket_ranks(codes.data(), static_cast<std::size_t>(codes.size()), buckets);
            }
            return to_numpy(ranks);
        },
        py::arg("codes"), py::arg("buckets"),
        "Each row's position once the rows are ordered by their code, stably.");
}
