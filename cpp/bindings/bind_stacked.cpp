/*
 * Exposes stacked_sums, which packs membership columns, an outcome and an optional weight into one
 * StackedInput. It runs the engine's sums over the rows [start, stop) with the GIL released and
 * returns each result vector as a NumPy array in a dict keyed by field name.
 */
#include "convert.hpp"
#include "without_gil.hpp"
#include "nalvo_engine/stacked.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

void bind_stacked(py::module_& m) {
    m.def(
        "stacked_sums",
        [](const std::vector<AnyArray>& members, std::size_t rows, std::size_t start,
           std::size_t stop, const AnyArray& outcome, const std::vector<double>& shift,
           const OptAnyArray& weight) {
            nalvo::StackedInput in;
            // any_of turns the arrays, of whatever numeric type, into views the engine reads as
            // stored.
            in.members = any_of(members);
            in.outcome = any_of(outcome);
            in.weight = any_of(weight);
            in.rows = rows;
            // Only the C++ input and shift are read, so the GIL is released during the sums.
            auto r = without_gil([&] { return nalvo::stacked_sums(in, shift, start, stop); });
            py::dict out;
            out["count"] = to_numpy(r.count);
            out["total"] = to_numpy(r.total);
            out["stacked_count"] = to_numpy(r.stacked_count);
            out["stacked_total"] = to_numpy(r.stacked_total);
            out["infinite_weight"] = to_numpy(r.infinite_weight);
            out["unusable_outcome"] = to_numpy(r.unusable_outcome);
            out["dev"] = to_numpy(r.dev);
            out["sq"] = to_numpy(r.sq);
            return out;
        },
        py::arg("members"), py::arg("rows"), py::arg("start"), py::arg("stop"),
        py::arg("outcome"), py::arg("shift"), py::arg("weight") = py::none(),
        "Per membership column, over the rows [start, stop), with p the weighted "
        "membership: the count and sum of the present p; over the rows where p > 0 their "
        "number and the sum of p, the number of those whose p is infinite or whose outcome "
        "is missing or infinite, and the sums of p * (y - shift) and p * (y - shift)^2 over "
        "the usable ones.");
}
