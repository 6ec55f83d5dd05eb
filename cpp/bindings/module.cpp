// The _engine module: each area registers its functions here.
#include <pybind11/pybind11.h>

namespace py = pybind11;

// Each area's registration function, declared so the module initialiser can call it.
void bind_tally(py::module_& m);
void bind_validate(py::module_& m);
void bind_moments(py::module_& m);
void bind_index(py::module_& m);
void bind_stacked(py::module_& m);
void bind_zip(py::module_& m);
void bind_confusion(py::module_& m);
void bind_keyed(py::module_& m);
void bind_quantiles(py::module_& m);
void bind_intersections(py::module_& m);
void bind_forename(py::module_& m);
void bind_race(py::module_& m);

// Defines the import entry point of the _engine extension. On import, the areas register their
// functions in the order listed.
PYBIND11_MODULE(_engine, m) {
    m.doc() = "Native kernels: every pass over the rows of a table.";
    bind_tally(m);
    bind_validate(m);
    bind_moments(m);
    bind_index(m);
    bind_stacked(m);
    bind_zip(m);
    bind_confusion(m);
    bind_keyed(m);
    bind_quantiles(m);
    bind_intersections(m);
    bind_forename(m);
    bind_race(m);
}
