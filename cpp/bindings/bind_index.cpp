#include <cstdint>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "nalvo_engine/distinct.hpp"

namespace py = pybind11;

void bind_index(py::module_& m) {
    m.def(
        "all_distinct",
        [](py::array_t<std::int64_t, py::array::c_style> values) {
            if (values.ndim() != 1) throw std::invalid_argument("expected a one-dimensional array");
            if (!values.dtype().is(py::dtype::of<std::int64_t>()))
                throw std::invalid_argument("expected native-order 64-bit integers");
            const std::int64_t* data = values.data();
            const auto n = static_cast<std::size_t>(values.shape(0));
            py::gil_scoped_release release;
            return nalvo::all_distinct(data, n);
        },
        py::arg("values").noconvert(),
        "Whether the 64-bit integer values (a row index) are all distinct.");
}
