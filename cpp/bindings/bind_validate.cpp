#include "convert.hpp"
#include "nalvo_engine/validate.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

void bind_validate(py::module_& m) {
    m.def(
        "any_row_partly_missing",
        [](const std::vector<Array>& columns, std::size_t rows) {
            auto views = views_of(columns);
            py::gil_scoped_release release;
            return nalvo::any_row_partly_missing(views, rows);
        },
        py::arg("columns"), py::arg("rows"));
    m.def(
        "any_negative",
        [](const std::vector<Array>& columns, std::size_t rows) {
            auto views = views_of(columns);
            py::gil_scoped_release release;
            return nalvo::any_negative(views, rows);
        },
        py::arg("columns"), py::arg("rows"));
    m.def(
        "any_missing",
        [](const Array& column) {
            auto v = view_of(column);
            py::gil_scoped_release release;
            return nalvo::any_missing(v);
        },
        py::arg("column"));
    m.def(
        "any_not_binary",
        [](const Array& column) {
            auto v = view_of(column);
            py::gil_scoped_release release;
            return nalvo::any_not_binary(v);
        },
        py::arg("column"));
}
