// The race estimate's look-ups for people taken in parts: a surname matcher and a census
// level chooser built once per estimate from the reference tables, whose methods handle
// one part of the people each (NumPy views of the columns) and write into the caller's
// result arrays. The GIL is released while a part is worked on, so parts can run on
// several threads at once.
#include <memory>

#include "race_bind.hpp"
#include "nalvo_engine/geoid.hpp"
#include "nalvo_engine/names.hpp"

namespace py = pybind11;
using namespace nalvo_race_bind;

namespace {

// The caller's result array itself (never a converted copy): one-dimensional, of type T,
// contiguous, writable, one value per person.
template <typename T>
T* output(py::array& out, std::size_t n, const char* what) {
    // Each condition protects the kernels, which write through the returned pointer. A wrong dtype
    // or length, read-only memory, or a stride other than sizeof(T) is refused, because a
    // converted or strided copy would lose the writes. An int32 array for row fails check_ rather
    // than being cast. The stride is not checked for n ≤ 1.
    if (out.ndim() != 1 || static_cast<std::size_t>(out.shape(0)) != n || !out.writeable() ||
        !py::array_t<T>::check_(out) ||
        (n > 1 && out.strides(0) != static_cast<py::ssize_t>(sizeof(T)))) {
        throw py::value_error(std::string(what) + " must be a writable contiguous array of one value per person");
    }
    // The pointer points into the caller's own buffer and is written later while the GIL is
    // released.
    return static_cast<T*>(out.mutable_data());
}

// Built once per estimate and then only read by match, which takes it as const, so several parts
// can use it at once.
struct SurnameMatcher {
    std::unique_ptr<nalvo::CaseMap> map;
    std::unique_ptr<nalvo::SurnameIndex> index;
};

// held is filled before levels is built so that the arrays levels reads stay referenced for the
// matcher's lifetime.
struct GeoMatcher {
    std::vector<FloatArray> held;  // the proportions that the levels read
    std::unique_ptr<nalvo::GeoLevels> levels;
};

// Turns the four per-level counts (levels 0 to 3) into an int64 NumPy array.
py::array_t<std::int64_t> counts_array(const std::array<std::int64_t, 4>& counts) {
    return to_numpy(std::vector<std::int64_t>(counts.begin(), counts.end()));
}

}  // namespace

// Registers the SurnameMatcher and GeoMatcher classes and bisg_products_into.
void bind_race_parts(py::module_& m) {
    py::class_<SurnameMatcher>(m, "SurnameMatcher")
        .def(py::init([](const py::array& table_keys, const UInt8Array& usable, const UInt32Array& case_keys,
                         const Int64Array& case_offsets, const UInt32Array& case_values,
                         const UInt32Array& spaces) {
                 const nalvo::TextColumn table = read_text(table_keys);
                 check_length(usable, table.size(), "usable");
                 auto matcher = std::make_unique<SurnameMatcher>();
                 matcher->map = std::make_unique<nalvo::CaseMap>(
                     nalvo_bind::case_map(case_keys, case_offsets, case_values, spaces));
                 // The flags are copied and moved into the index, so the index owns them rather
                 // than viewing usable.
                 std::vector<std::uint8_t> flags(usable.data(), usable.data() + usable.size());
                 // The index is built without the GIL; only the copied flags and the column are
                 // read.
                 matcher->index = without_gil([&] {
                     return std::make_unique<nalvo::SurnameIndex>(table, std::move(flags));
                 });
                 return matcher;
             }),
             py::arg("table_keys"), py::arg("usable"), py::arg("case_keys"), py::arg("case_offsets"),
             py::arg("case_values"), py::arg("spaces"),
             "The surname table's keys (usable: whether each row's proportions are usable) and "
             "the upper-case mapping and white space that the cleaning uses.")
        .def(
            "match",
            [](const SurnameMatcher& self, const py::array& names, py::array& group, py::array& row,
               const py::function& fallback) {
                // The column is not const because rows cleaned by the fallback are patched into it
                // below.
                nalvo::TextColumn column = read_text(names);
                const std::size_t n = column.size();
                // Both result arrays are checked before any work, so a bad array fails before the
                // fallback runs.
                std::uint8_t* group_out = output<std::uint8_t>(group, n, "group");
                std::int64_t* row_out = output<std::int64_t>(row, n, "row");
                // A str without a UTF-8 form (lone surrogates) is cleaned by the interpreter.
                PyObject* const* slots = object_slots(names);
                std::vector<py::object> cleaned;
                std::vector<std::uint8_t> ready;
                for (std::size_t i = 0; i < n; ++i) {
                    // Only kOther rows that are str go to the fallback; missing rows and non-str
                    // values are left to the engine.
                    if (column.kind[i] != nalvo::kOther || !PyUnicode_Check(slots[i])) continue;
                    py::object made = fallback(py::handle(slots[i]));
                    Py_ssize_t size = 0;
                    // The UTF-8 buffer belongs to made. cleaned keeps every made alive until
                    // clean_and_match_surnames has read the patched views.
                    const char* data = PyUnicode_AsUTF8AndSize(made.ptr(), &size);
                    if (data == nullptr) throw py::error_already_set();
                    // ready is allocated only once some row needs the fallback; otherwise a null
                    // pointer is passed and nothing is allocated.
                    if (ready.empty()) ready.assign(n, 0);
                    ready[i] = 1;
                    // The row is patched into a text row that views the fallback's result, and
                    // ready marks it as already cleaned.
                    column.text[i] = std::string_view(data, static_cast<std::size_t>(size));
                    column.kind[i] = nalvo::kText;
                    cleaned.push_back(std::move(made));
                }
                // Cleaning and matching write straight into the caller's arrays without the GIL.
                without_gil([&] {
                    nalvo::clean_and_match_surnames(column, ready.empty() ? nullptr : ready.data(),
                                                    *self.map, *self.index, group_out, row_out);
                });
            },
            py::arg("names"), py::arg("group"), py::arg("row"), py::arg("fallback"),
            "Cleans and matches a part of the people's surnames as they come (missing values as "
            "empty text, values that are not text matching nothing): writes each one's group (0 "
            "exact, 1-4 the alternative key, 5 none) and usable table row (-1).");

    py::class_<GeoMatcher>(m, "GeoMatcher")
        .def(py::init([](const std::vector<py::array>& table_values,
                         const py::array_t<std::int8_t, py::array::c_style | py::array::forcecast>& table_level,
                         const std::vector<FloatArray>& proportions_columns) {
                 // Exactly five key columns are needed, in the order STATE, COUNTY, TRACT, BLKGRP
                 // and ZCTA5.
                 if (table_values.size() != 5) throw py::value_error("five key columns are needed");
                 std::vector<nalvo::TextColumn> held;
                 // The reserve matters: table[k] points at held.back(), and a push_back that
                 // reallocated would leave the earlier pointers dangling.
                 held.reserve(5);
                 std::array<const nalvo::TextColumn*, 5> table{};
                 for (std::size_t k = 0; k < 5; ++k) {
                     held.push_back(read_text(table_values[k]));
                     table[k] = &held.back();
                 }
                 // table_level is forced to a C-ordered int8 array and must hold one level per
                 // table row.
                 check_length(table_level, table[0]->size(), "table_level");
                 auto matcher = std::make_unique<GeoMatcher>();
                 // The proportions are read from the matcher's own copies, which keep the arrays
                 // referenced while levels reads them.
                 matcher->held = proportions_columns;
                 const nalvo::Proportions p = proportions(matcher->held);
                 matcher->levels = without_gil([&] {
                     return std::make_unique<nalvo::GeoLevels>(table, table_level.data(), p);
                 });
                 return matcher;
             }),
             py::arg("table"), py::arg("table_level"), py::arg("proportions"),
             "The geographic table's STATE, COUNTY, TRACT, BLKGRP and ZCTA5, the level of each "
             "row (0 block group, 1 tract, 2 ZCTA, -1 none) and its six proportions.")
        .def(
            "choose",
            [](const GeoMatcher& self, const std::vector<py::array>& people_values, py::array& level,
               py::array& row) {
                // The same five-column layout as the table. The reserve below again keeps the
                // pointers in people valid.
                if (people_values.size() != 5) throw py::value_error("five key columns are needed");
                std::vector<nalvo::TextColumn> held;
                held.reserve(5);
                std::array<const nalvo::TextColumn*, 5> people{};
                for (std::size_t k = 0; k < 5; ++k) {
                    held.push_back(read_text(people_values[k]));
                    people[k] = &held.back();
                }
                // The number of people is taken from the STATE column.
                const std::size_t n = people[0]->size();
                std::uint8_t* level_out = output<std::uint8_t>(level, n, "level");
                std::int64_t* row_out = output<std::int64_t>(row, n, "row");
                // Zeroed here, then filled with the people per level 0 to 3 while the levels are
                // chosen.
                std::array<std::int64_t, 4> counts{};
                without_gil([&] {
                    self.levels->choose_by_columns(people, level_out, row_out, counts);
                });
                return counts_array(counts);
            },
            py::arg("people"), py::arg("level"), py::arg("row"),
            "For a part of the people, from their STATE, COUNTY, TRACT, BLKGRP and ZCTA5: writes "
            "the finest usable level (0 block group, 1 tract, 2 ZCTA, 3 none) and the table row "
            "that applies; returns the people per level.")
        .def(
            "choose_by_geoid",
            [](const GeoMatcher& self, const py::array& geoid_values, const UInt8Array& shapes, py::array& level,
               py::array& row) {
                const nalvo::TextColumn geoids = read_text(geoid_values);
                const std::size_t n = geoids.size();
                // shapes, normally from geoid_classes, must give one shape per GEOID.
                check_length(shapes, n, "shapes");
                std::uint8_t* level_out = output<std::uint8_t>(level, n, "level");
                std::int64_t* row_out = output<std::int64_t>(row, n, "row");
                std::array<std::int64_t, 4> counts{};
                without_gil([&] {
                    self.levels->choose_by_geoid(geoids, shapes.data(), level_out, row_out, counts);
                });
                return counts_array(counts);
            },
            py::arg("geoids"), py::arg("shapes"), py::arg("level"), py::arg("row"),
            "The same, with each person's parts cut from the GEOID of a valid shape (empty text "
            "for the others).");

    m.def(
        "bisg_products_into",
        [](const std::vector<FloatArray>& surname, const Int64Array& surname_row,
           const std::vector<FloatArray>& geography, const Int64Array& geography_row,
           std::vector<py::array> out) {
            // Views over the surname and geographic proportion columns; rows are picked per person
            // by surname_row and geography_row.
            const nalvo::Proportions s = proportions(surname);
            const nalvo::Proportions g = proportions(geography);
            // The part's size comes from surname_row, and geography_row must have the same length.
            const auto n = static_cast<std::size_t>(surname_row.size());
            check_length(geography_row, n, "geography_row");
            // Seven columns: DENOM first, then the six probabilities.
            if (out.size() != 7) throw py::value_error("seven output columns are needed");
            std::array<double*, 7> columns{};
            // Every column must be the caller's writable, contiguous float64 array of n values,
            // since the products are written into it directly.
            for (std::size_t k = 0; k < 7; ++k) columns[k] = output<double>(out[k], n, "each output column");
            without_gil([&] {
                nalvo::bisg_products(s, surname_row.data(), g, geography_row.data(), n, columns);
            });
        },
        py::arg("surname"), py::arg("surname_row"), py::arg("geography"), py::arg("geography_row"),
        py::arg("out"),
        "DENOM and the six BISG probabilities of each person of a part, from the rows of the "
        "surname and the geographic table (-1: missing proportions), written into the seven "
        "given columns.");
}
