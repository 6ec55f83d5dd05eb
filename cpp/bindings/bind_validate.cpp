/*
 * Exposes two single-pass checks over the rows [start, stop): scan_groups for a set of group
 * columns with their categories, and scan_values for one column. Each reads typed views with the
 * GIL released and returns its findings in a dict.
 */
#include "convert.hpp"
#include "without_gil.hpp"
#include "nalvo_engine/validate.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

void bind_validate(py::module_& m) {
    m.def(
        "scan_groups",
        [](const std::vector<AnyArray>& columns, const std::vector<int>& category,
           std::size_t categories, std::size_t rows, std::size_t start, std::size_t stop) {
            auto views = any_of(columns);
            // Only the views and category list are read, so the scan runs without the GIL.
            auto scan = without_gil([&] {
                return nalvo::scan_groups(views, category, categories, rows, start, stop);
            });
            py::dict out;
            // add_group_scan writes the scan's fields into the dict after the GIL is taken back.
            add_group_scan(out, scan);
            return out;
        },
        py::arg("columns"), py::arg("category"), py::arg("categories"), py::arg("rows"),
        py::arg("start"), py::arg("stop"),
        "One pass over the rows [start, stop) of group columns: per category, whether some "
        "row is missing in some but not all of its columns; and whether some value is "
        "negative.");
    m.def(
        "scan_values",
        [](const AnyArray& column, std::size_t start, std::size_t stop) {
            auto view = any_of(column);
            auto scan = without_gil([&] { return nalvo::scan_values(view, start, stop); });
            // scan_dict turns the single-column scan into a dict.
            return scan_dict(scan);
        },
        py::arg("column"), py::arg("start"), py::arg("stop"),
        "One pass over the rows [start, stop) of a column: whether some value is missing, "
        "neither 0 nor 1, negative.");
}
