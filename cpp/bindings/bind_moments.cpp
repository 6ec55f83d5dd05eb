#include "convert.hpp"
#include "nalvo_engine/moments.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

namespace {

py::dict moments_dict(const std::vector<nalvo::ColumnMoments>& columns, std::size_t n_extras) {
    const std::size_t n = columns.size();
    std::vector<double> count(n), total(n), mean(n), m2(n);
    py::array_t<double> extra_sum({static_cast<py::ssize_t>(n_extras), static_cast<py::ssize_t>(n)});
    py::array_t<double> extra_count({static_cast<py::ssize_t>(n_extras), static_cast<py::ssize_t>(n)});
    auto es = extra_sum.mutable_unchecked<2>();
    auto ec = extra_count.mutable_unchecked<2>();
    for (std::size_t j = 0; j < n; ++j) {
        const auto& c = columns[j];
        count[j] = c.count;
        total[j] = c.total;
        mean[j] = c.mean;
        m2[j] = c.m2;
        for (std::size_t e = 0; e < n_extras; ++e) {
            es(e, j) = c.extra_sum[e];
            ec(e, j) = c.extra_count[e];
        }
    }
    py::dict out;
    out["count"] = to_numpy(count);
    out["total"] = to_numpy(total);
    out["mean"] = to_numpy(mean);
    out["m2"] = to_numpy(m2);
    out["extra_sum"] = extra_sum;
    out["extra_count"] = extra_count;
    return out;
}

}  // namespace

void bind_moments(py::module_& m) {
    m.def(
        "group_moments",
        [](const std::vector<AnyArray>& members, std::size_t rows, const AnyArray& outcome,
           const OptAnyArray& weight, const OptAnyArray& subtract,
           const std::vector<AnyArray>& extras, bool overall) {
            nalvo::MomentsInput in;
            in.members = any_of(members);
            in.weight = any_of(weight);
            in.outcome = any_of(outcome);
            in.subtract = any_of(subtract);
            in.extras = any_of(extras);
            in.overall = overall;
            in.rows = rows;
            nalvo::MomentsResult r;
            {
                py::gil_scoped_release release;
                r = nalvo::group_moments(in);
            }
            py::dict out = moments_dict(r.columns, extras.size());
            if (overall) {
                out["overall"] = moments_dict({r.overall}, 0);
            } else {
                out["overall"] = py::none();
            }
            return out;
        },
        py::arg("members"), py::arg("rows"), py::arg("outcome"),
        py::arg("weight") = py::none(), py::arg("subtract") = py::none(),
        py::arg("extras") = std::vector<AnyArray>{}, py::arg("overall") = false,
        "Per membership column: count and sum of the weighted memberships p, the "
        "p-weighted mean of the outcome (or of outcome - subtract) and the sum of p times "
        "its squared deviations from that mean, with sums of p times each extra column; "
        "optionally the same for the whole outcome.");
    m.def(
        "any_missing_difference",
        [](const AnyArray& outcome, const AnyArray& subtract) {
            auto a = any_of(outcome), b = any_of(subtract);
            py::gil_scoped_release release;
            return nalvo::any_missing_difference(a, b);
        },
        py::arg("outcome"), py::arg("subtract"),
        "Whether some outcome - subtract is NaN.");
}
