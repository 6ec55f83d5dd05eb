/*
 * Binds the engine's weighted moment passes. moment_shifts finds one shift per membership column,
 * plus one for the whole outcome with overall, and moment_sums accumulates counts and sums of p *
 * (y - shift) and its square around a shift list it is given, so the first call's shifts can feed
 * the second. checked_moment_sums computes the same sums while scanning groups and values for the
 * argument checks, and any_missing_difference tests outcome minus subtract for NaN. moments_input
 * gathers the column views into one MomentsInput that the three moment functions share.
 */
#include "convert.hpp"
#include "without_gil.hpp"
#include "nalvo_engine/moments.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

namespace {

// Builds views only; weight and subtract may be absent, and extras is empty when called from
// moment_shifts.
nalvo::MomentsInput moments_input(const std::vector<AnyArray>& members, std::size_t rows,
                                  const AnyArray& outcome, const OptAnyArray& weight,
                                  const OptAnyArray& subtract,
                                  const std::vector<AnyArray>& extras, bool overall) {
    nalvo::MomentsInput in;
    in.members = any_of(members);
    in.weight = any_of(weight);
    in.outcome = any_of(outcome);
    in.subtract = any_of(subtract);
    in.extras = any_of(extras);
    in.overall = overall;
    in.rows = rows;
    return in;
}

// Copies nested vectors into a rows.size() by columns float64 array through an unchecked view, so
// each inner vector must hold at least columns entries. Here the rows are extra columns, so two
// extras and three members give a 2 by 3 table.
py::array_t<double> table_of(const std::vector<std::vector<double>>& rows, std::size_t columns) {
    py::array_t<double> out({static_cast<py::ssize_t>(rows.size()), static_cast<py::ssize_t>(columns)});
    auto view = out.mutable_unchecked<2>();
    for (std::size_t e = 0; e < rows.size(); ++e) {
        for (std::size_t j = 0; j < columns; ++j) view(e, j) = rows[e][j];
    }
    return out;
}

// extra_sum and extra_count become tables of extra columns by membership columns; the other
// entries stay flat arrays.
py::dict sums_dict(const nalvo::MomentSums& r, std::size_t members) {
    py::dict out;
    out["count"] = to_numpy(r.count);
    out["total"] = to_numpy(r.total);
    out["dev"] = to_numpy(r.dev);
    out["sq"] = to_numpy(r.sq);
    out["terms"] = to_numpy(r.terms);
    out["extra_sum"] = table_of(r.extra_sum, members);
    out["extra_count"] = table_of(r.extra_count, members);
    return out;
}

// Only the three boolean flags of a ValueScan are exported, as a nested dict.
py::dict flags(const nalvo::ValueScan& v) {
    py::dict d;
    d["any_missing"] = v.any_missing;
    d["any_not_binary"] = v.any_not_binary;
    d["any_negative"] = v.any_negative;
    return d;
}

}  // namespace

void bind_moments(py::module_& m) {
    m.def(
        "moment_shifts",
        [](const std::vector<AnyArray>& members, std::size_t rows, std::size_t start,
           std::size_t stop, const AnyArray& outcome, const OptAnyArray& weight,
           const OptAnyArray& subtract, bool overall) {
            // moment_shifts takes no extras, so an empty list is passed in their place.
            const auto in = moments_input(members, rows, outcome, weight, subtract, {}, overall);
            auto r = without_gil([&] { return nalvo::moment_shifts(in, start, stop); });
            py::dict out;
            out["shift"] = to_numpy(r.shift);
            // found is copied element by element into a list of bools; per the docstring, an entry
            // is false when no row in the range qualifies.
            out["found"] = std::vector<bool>(r.found.begin(), r.found.end());
            return out;
        },
        py::arg("members"), py::arg("rows"), py::arg("start"), py::arg("stop"),
        py::arg("outcome"), py::arg("weight") = py::none(), py::arg("subtract") = py::none(),
        py::arg("overall") = false,
        "Per membership column (and the whole outcome with `overall`), over the rows "
        "[start, stop): the outcome (less `subtract`) of the first row with a positive, "
        "finite weighted membership and a finite value, and whether there is one.");
    m.def(
        "moment_sums",
        [](const std::vector<AnyArray>& members, std::size_t rows, std::size_t start,
           std::size_t stop, const AnyArray& outcome, const std::vector<double>& shift,
           const OptAnyArray& weight, const OptAnyArray& subtract,
           const std::vector<AnyArray>& extras, bool overall) {
            const auto in =
                moments_input(members, rows, outcome, weight, subtract, extras, overall);
            auto r = without_gil([&] { return nalvo::moment_sums(in, shift, start, stop); });
            return sums_dict(r, members.size());
        },
        py::arg("members"), py::arg("rows"), py::arg("start"), py::arg("stop"),
        py::arg("outcome"), py::arg("shift"), py::arg("weight") = py::none(),
        py::arg("subtract") = py::none(), py::arg("extras") = std::vector<AnyArray>{},
        py::arg("overall") = false,
        "Per membership column (and the whole outcome with `overall`), over the rows "
        "[start, stop), with p the weighted membership and y the outcome (less `subtract`): "
        "the count and sum of the present p, the sums of p * (y - shift) and "
        "p * (y - shift)^2 and the number of their present terms, and the sums of p times "
        "each extra column with their term counts.");
    m.def(
        "checked_moment_sums",
        [](const std::vector<AnyArray>& members, const std::vector<int>& category,
           std::size_t categories, std::size_t rows, std::size_t start, std::size_t stop,
           const AnyArray& outcome, const std::vector<double>& shift, const OptAnyArray& weight,
           const OptAnyArray& label, const std::vector<AnyArray>& extras, bool overall) {
            // checked_moment_sums has no subtract argument, so std::nullopt is given for it.
            const auto in = moments_input(members, rows, outcome, weight, std::nullopt, extras,
                                          overall);
            // Only the checked pass reads label, so it is converted here rather than in
            // moments_input.
            const auto l = any_of(label);
            nalvo::TallyScans scans;
            auto r = without_gil([&] {
                return nalvo::checked_moment_sums(in, shift, category, categories, l, start, stop,
                                                  scans);
            });
            py::dict out = sums_dict(r, members.size());
            // Of the group scan only partly_missing, as a list of bools, and one any_negative flag
            // are exported, next to the value flags of weight, outcome and label.
            out["partly_missing"] = std::vector<bool>(scans.groups.partly_missing);
            out["any_negative"] = scans.groups.any_negative;
            out["weight_scan"] = flags(scans.weight);
            out["outcome_scan"] = flags(scans.outcome);
            out["label_scan"] = flags(scans.label);
            return out;
        },
        py::arg("members"), py::arg("category"), py::arg("categories"), py::arg("rows"),
        py::arg("start"), py::arg("stop"), py::arg("outcome"), py::arg("shift"),
        py::arg("weight") = py::none(), py::arg("label") = py::none(),
        py::arg("extras") = std::vector<AnyArray>{}, py::arg("overall") = false,
        "moment_sums of the rows [start, stop) with scan_groups of the membership columns "
        "and scan_values of the outcome, weights and label, in one pass.");
    m.def(
        "any_missing_difference",
        [](const AnyArray& outcome, const AnyArray& subtract, std::size_t start,
           std::size_t stop) {
            auto a = any_of(outcome), b = any_of(subtract);
            // Both views are read over the same row range, and the engine returns a single bool.
            return without_gil([&] { return nalvo::any_missing_difference(a, b, start, stop); });
        },
        py::arg("outcome"), py::arg("subtract"), py::arg("start"), py::arg("stop"),
        "Whether some outcome - subtract of the rows [start, stop) is NaN.");
}
