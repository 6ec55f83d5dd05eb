/*
 * Exposes two tallies over the rows [start, stop) of membership columns with optional weight,
 * outcome and label columns. Both convert the arrays to views, run the engine with the GIL
 * released, and return the same dict through tally_dict. checked_group_tally also fills scan
 * results in the same pass and adds them to that dict.
 */
#include "convert.hpp"
#include "without_gil.hpp"
#include "nalvo_engine/tally.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

namespace {

// Shared by both tallies, so their dicts carry the same six keys; each field becomes one NumPy
// array.
py::dict tally_dict(const nalvo::TallyResult& r) {
    py::dict out;
    out["count"] = to_numpy(r.count);
    out["total"] = to_numpy(r.total);
    out["favorable"] = to_numpy(r.favorable);
    out["favorable_count"] = to_numpy(r.favorable_count);
    out["label"] = to_numpy(r.label);
    out["label_count"] = to_numpy(r.label_count);
    return out;
}

}  // namespace

void bind_tally(py::module_& m) {
    m.def(
        "group_tally",
        [](const std::vector<AnyArray>& members, std::size_t rows, std::size_t start,
           std::size_t stop, const OptAnyArray& weight, const OptAnyArray& outcome,
           const OptAnyArray& label) {
            auto columns = any_of(members);
            // The optional columns go through any_of like the members, whether an array or None
            // was given.
            auto w = any_of(weight), o = any_of(outcome), l = any_of(label);
            auto r = without_gil([&] {
                return nalvo::group_tally(columns, w, o, l, rows, start, stop);
            });
            return tally_dict(r);
        },
        py::arg("members"), py::arg("rows"), py::arg("start"), py::arg("stop"),
        py::arg("weight") = py::none(), py::arg("outcome") = py::none(),
        py::arg("label") = py::none(),
        "Per membership column, over the rows [start, stop): count of present weighted "
        "values, their sum, and the sums of weighted membership times outcome and times "
        "label (with term counts). Arrays of any plain numeric or boolean type are read as "
        "they are stored.");
    m.def(
        "checked_group_tally",
        [](const std::vector<AnyArray>& members, const std::vector<int>& category,
           std::size_t categories, std::size_t rows, std::size_t start, std::size_t stop,
           const OptAnyArray& weight, const OptAnyArray& outcome, const OptAnyArray& label) {
            auto columns = any_of(members);
            auto w = any_of(weight), o = any_of(outcome), l = any_of(label);
            // The scans are filled in place without the GIL and only turned into Python values
            // afterwards, when add_tally_scans can create objects.
            nalvo::TallyScans scans;
            auto r = without_gil([&] {
                return nalvo::checked_group_tally(columns, category, categories, w, o, l, rows,
                                                  start, stop, scans);
            });
            // The scan entries are added to the tally dict, so one dict holds both.
            py::dict out = tally_dict(r);
            add_tally_scans(out, scans);
            return out;
        },
        py::arg("members"), py::arg("category"), py::arg("categories"), py::arg("rows"),
        py::arg("start"), py::arg("stop"), py::arg("weight") = py::none(),
        py::arg("outcome") = py::none(), py::arg("label") = py::none(),
        "group_tally of the rows [start, stop) with scan_groups of the membership columns "
        "and scan_values of the weights, outcome and label, in one pass.");
}
