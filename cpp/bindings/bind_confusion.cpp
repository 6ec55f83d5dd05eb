/*
 * Registers two pybind11 functions that pass membership columns to the nalvo engine's confusion
 * code and return its results as Python dicts. Each function turns its arrays into views with
 * any_of, runs the engine call inside without_gil, and only then builds NumPy arrays and dict
 * entries, so no Python object is created inside the lambda. confusion_tally returns per-column
 * cell sums together with the scans that argument checks use. member_flags is a lighter pass that
 * returns only three flags.
 */
#include "convert.hpp"
#include "without_gil.hpp"
#include "nalvo_engine/confusion.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

void bind_confusion(py::module_& m) {
    m.def(
        "confusion_tally",
        [](const std::vector<AnyArray>& members, const std::vector<int>& category,
           std::size_t categories, std::size_t rows, std::size_t start, std::size_t stop,
           const OptAnyArray& weight, const AnyArray& prediction, const AnyArray& label) {
            auto columns = any_of(members);
            auto w = any_of(weight), o = any_of(prediction), l = any_of(label);
            // The engine fills scans by reference during the same pass as the tally, so it is
            // declared outside the lambda and read after it returns.
            nalvo::ConfusionScans scans;
            auto r = without_gil([&] {
                return nalvo::confusion_tally(columns, category, categories, w, o, l, rows, start,
                                              stop, scans);
            });
            py::dict out;
            out["count"] = to_numpy(r.count);
            out["tn"] = to_numpy(r.tn);
            out["fp"] = to_numpy(r.fp);
            out["fn"] = to_numpy(r.fn);
            out["tp"] = to_numpy(r.tp);
            // Copying element by element into std::vector<bool> lets pybind11's stl caster build a
            // Python list of bools from it.
            out["bad_prediction"] = std::vector<bool>(r.bad_prediction.begin(), r.bad_prediction.end());
            out["bad_label"] = std::vector<bool>(r.bad_label.begin(), r.bad_label.end());
            // add_group_scan writes the membership-column scan into out directly, while the three
            // value scans below each become a nested dict under their own key.
            add_group_scan(out, scans.groups);
            out["weight_scan"] = scan_dict(scans.weight);
            out["prediction_scan"] = scan_dict(scans.prediction);
            out["label_scan"] = scan_dict(scans.label);
            out["weight_infinite"] = scans.weight_infinite;
            out["member_infinite"] = scans.member_infinite;
            return out;
        },
        py::arg("members"), py::arg("category"), py::arg("categories"), py::arg("rows"),
        py::arg("start"), py::arg("stop"), py::arg("weight"), py::arg("prediction"),
        py::arg("label"),
        "Per membership column, in one pass over the rows [start, stop): the count of "
        "present weighted memberships, "
        "their sums by cell tn, fp, fn, tp (true label first), and whether a present row "
        "holds a prediction or label other than 0 or 1; with the scans the argument checks "
        "need.");
    m.def(
        "member_flags",
        [](const std::vector<AnyArray>& members, std::size_t rows, const OptAnyArray& weight) {
            auto columns = any_of(members);
            auto w = any_of(weight);
            // Here weight defaults to None, while confusion_tally requires it as an argument.
            auto flags = without_gil([&] { return nalvo::member_flags(columns, w, rows); });
            py::dict out;
            out["not_binary"] = flags.not_binary;
            out["member_infinite"] = flags.member_infinite;
            out["weight_infinite"] = flags.weight_infinite;
            return out;
        },
        py::arg("members"), py::arg("rows"), py::arg("weight") = py::none(),
        "One pass over membership columns: whether a present value is neither 0 nor 1, "
        "whether a value is infinite, and whether a weight is infinite.");
}
