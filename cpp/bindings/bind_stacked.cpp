#include "convert.hpp"
#include "nalvo_engine/stacked.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

void bind_stacked(py::module_& m) {
    m.def(
        "stacked_moments",
        [](const std::vector<AnyArray>& members, std::size_t rows, const AnyArray& outcome,
           const OptAnyArray& weight) {
            nalvo::StackedInput in;
            in.members = any_of(members);
            in.outcome = any_of(outcome);
            in.weight = any_of(weight);
            in.rows = rows;
            std::vector<nalvo::StackedColumn> r;
            {
                py::gil_scoped_release release;
                r = nalvo::stacked_moments(in);
            }
            const std::size_t n = r.size();
            std::vector<double> count(n), total(n), stacked_count(n), stacked_total(n), mean(n),
                m2(n), infinite_weight(n), unusable_outcome(n);
            for (std::size_t j = 0; j < n; ++j) {
                count[j] = r[j].count;
                total[j] = r[j].total;
                stacked_count[j] = r[j].stacked_count;
                stacked_total[j] = r[j].stacked_total;
                mean[j] = r[j].mean;
                m2[j] = r[j].m2;
                infinite_weight[j] = r[j].infinite_weight;
                unusable_outcome[j] = r[j].unusable_outcome;
            }
            py::dict out;
            out["count"] = to_numpy(count);
            out["total"] = to_numpy(total);
            out["stacked_count"] = to_numpy(stacked_count);
            out["stacked_total"] = to_numpy(stacked_total);
            out["mean"] = to_numpy(mean);
            out["m2"] = to_numpy(m2);
            out["infinite_weight"] = to_numpy(infinite_weight);
            out["unusable_outcome"] = to_numpy(unusable_outcome);
            return out;
        },
        py::arg("members"), py::arg("rows"), py::arg("outcome"), py::arg("weight") = py::none(),
        "Per membership column, with p the weighted membership: the count and sum of the "
        "present p, and over the rows where p > 0 their number, the sum of p, the p-weighted "
        "mean of the outcome and the sum of p times its squared deviations from that mean, "
        "with the number of those rows whose p is infinite or whose outcome is missing or "
        "infinite.");
}
