#include "convert.hpp"
#include "nalvo_engine/tally.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

void bind_tally(py::module_& m) {
    m.def(
        "group_tally",
        [](const std::vector<Array>& members, std::size_t rows, const OptArray& weight,
           const OptArray& outcome, const OptArray& label) {
            auto views = views_of(members);
            auto w = view_of(weight), o = view_of(outcome), l = view_of(label);
            nalvo::TallyResult r;
            {
                py::gil_scoped_release release;
                r = nalvo::group_tally(views, w, o, l, rows);
            }
            py::dict out;
            out["count"] = to_numpy(r.count);
            out["total"] = to_numpy(r.total);
            out["favorable"] = to_numpy(r.favorable);
            out["favorable_count"] = to_numpy(r.favorable_count);
            out["label"] = to_numpy(r.label);
            out["label_count"] = to_numpy(r.label_count);
            return out;
        },
        py::arg("members"), py::arg("rows"), py::arg("weight") = py::none(),
        py::arg("outcome") = py::none(), py::arg("label") = py::none(),
        "Per membership column: count of present weighted values, their sum, and the "
        "sums of weighted membership times outcome and times label (with term counts).");
}
