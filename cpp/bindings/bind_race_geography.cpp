// The race estimate's GEOID, census-level and BISG kernels.
#include "race_bind.hpp"
#include "nalvo_engine/geoid.hpp"

namespace py = pybind11;
using namespace nalvo_race_bind;

// Registers geoid_classes, geoid_parts, usable_rows and bucket_ranks; bind_race calls it.
void bind_race_geography(py::module_& m) {
    m.def(
        "geoid_classes",
        [](const py::array& values) {
            const nalvo::TextColumn column = read_text(values);
            // Classification works on the column alone, so the GIL is released.
            auto classes = without_gil([&] { return nalvo::classify_geoids(column); });
            // The counts are copied into int64 so the returned array is int64 whatever their
            // stored type.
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
            // Each entry of kGeoidParts is a start offset and a length, as the substr below uses
            // them. One object array per part is appended in that order.
            for (const auto& part : nalvo::kGeoidParts) {
                py::array out = object_array(n);
                PartPool pool(part[1], n >= 4096);
                for (std::size_t i = 0; i < n; ++i) {
                    // Only text rows whose shape is below kInvalidGeoid are cut; every other row
                    // gets empty text.
                    if (shape[i] < nalvo::kInvalidGeoid && column.kind[i] == nalvo::kText) {
                        const std::string_view text = column.text[i];
                        // substr shortens a part that runs past the end. A start beyond the end
                        // gives empty text: for an 11-character GEOID, a part (5, 6) yields 6
                        // characters and a part starting at 12 yields "".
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
        "usable_rows",
        [](const std::vector<FloatArray>& table, const Int64Array& rows) {
            const nalvo::Proportions p = proportions(table);
            const auto n = static_cast<std::size_t>(rows.size());
            py::array_t<bool> out(static_cast<py::ssize_t>(n));
            bool* flags = out.mutable_data();
            const std::int64_t* at = rows.data();
            for (std::size_t i = 0; i < n; ++i) {
                // Only rows at or past the table's end are rejected here. Negative rows, such as
                // -1 for none, go to usable_row as they are.
                if (at[i] >= static_cast<std::int64_t>(p.rows)) throw py::index_error("row out of range");
                flags[i] = nalvo::usable_row(p, at[i]);
            }
            return out;
        },
        py::arg("table"), py::arg("rows"),
        "Whether each given table row (-1: none) has usable proportions.");
    m.def(
        "bucket_ranks",
        [](const UInt8Array& codes, std::size_t buckets) {
            // The ranking reads only the code buffer, so it runs without the GIL.
            auto ranks = without_gil([&] {
                return nalvo::bucket_ranks(codes.data(), static_cast<std::size_t>(codes.size()),
                                           buckets);
            });
            return to_numpy(ranks);
        },
        py::arg("codes"), py::arg("buckets"),
        "Each row's position once the rows are ordered by their code, stably.");
}
