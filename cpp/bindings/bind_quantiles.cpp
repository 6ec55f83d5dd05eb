/*
 * Binds the engine's selection and cut-off passes over a single value column. order_statistics and
 * weighted_quantiles work on the whole column. value_range, bucket_counts and gather_buckets take
 * a row range and share one bucket rule, so they can be chained: find the range, count the values
 * per bucket, then gather only the chosen buckets. cutoff_tally tallies membership columns per
 * score cut-off and uses the checked engine variant when a category list is given. The row count
 * passed to the engine is the size of the value or score view.
 */
#include "convert.hpp"
#include "without_gil.hpp"
#include "nalvo_engine/cutoff_tally.hpp"
#include "nalvo_engine/select.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

void bind_quantiles(py::module_& m) {
    m.def(
        "order_statistics",
        [](const AnyArray& values, const std::vector<std::uint64_t>& ranks,
           const OptAnyArray& weight) {
            auto v = any_of(values);
            auto w = any_of(weight);
            // ranks are 0-based positions among the present values in ascending order, so with n
            // present values, ranks {0, n - 1} ask for the smallest and the largest.
            auto out = without_gil([&] { return nalvo::order_statistics(v, w, ranks, v.size); });
            return to_numpy(out);
        },
        py::arg("values"), py::arg("ranks"), py::arg("weight") = py::none(),
        "The values at 0-based ranks of the present values in ascending order (with weights: "
        "of the rows whose weight is present and finite), without sorting the column.");
    m.def(
        "value_range",
        [](const AnyArray& values, std::size_t start, std::size_t stop) {
            auto v = any_of(values);
            auto r = without_gil([&] { return nalvo::value_range(v, v.size, start, stop); });
            // The tuple is (lo, hi, n), and n counts only present values, so n = 0 marks a range
            // that has none.
            return py::make_tuple(r.lo, r.hi, r.n);
        },
        py::arg("values"), py::arg("start"), py::arg("stop"),
        "(smallest, largest, number) of the present values of the rows [start, stop).");
    m.def(
        "bucket_counts",
        [](const AnyArray& values, std::size_t start, std::size_t stop, double lo, double scale,
           std::size_t buckets) {
            auto v = any_of(values);
            auto counts = without_gil([&] {
                // Value x goes to bucket min(floor((x - lo) * scale), buckets - 1); with lo = 0,
                // scale = 2 and buckets = 4, x = 1.3 goes to floor(2.6) = 2 and x = 9 to min(18,
                // 3) = 3.
                return nalvo::bucket_counts(v, v.size, start, stop, lo, scale, buckets);
            });
            return to_numpy(counts);
        },
        py::arg("values"), py::arg("start"), py::arg("stop"), py::arg("lo"), py::arg("scale"),
        py::arg("buckets"),
        "Counts of the present values of the rows [start, stop) per bucket: x falls in "
        "min(floor((x - lo) * scale), buckets - 1).");
    m.def(
        "gather_buckets",
        [](const AnyArray& values, std::size_t start, std::size_t stop, double lo, double scale,
           const std::vector<int>& slot, std::size_t slots) {
            auto v = any_of(values);
            auto gathered = without_gil([&] {
                // slot has one entry per bucket: buckets with a negative slot are dropped and
                // bucket b goes to list slot[b], so slot {-1, 0, -1, 1} keeps bucket 1 in list 0
                // and bucket 3 in list 1.
                return nalvo::gather_buckets(v, v.size, start, stop, lo, scale, slot, slots);
            });
            py::list out;
            // Each gathered vector becomes its own NumPy array, in slot order.
            for (const auto& bucket : gathered) out.append(to_numpy(bucket));
            return out;
        },
        py::arg("values"), py::arg("start"), py::arg("stop"), py::arg("lo"), py::arg("scale"),
        py::arg("slot"), py::arg("slots"),
        "The present values of the rows [start, stop) in the buckets (as bucket_counts cuts "
        "them, one per entry of `slot`) whose slot is not negative, a list per slot.");
    m.def(
        "weighted_quantiles",
        [](const AnyArray& values, const AnyArray& weight, const std::vector<double>& points) {
            auto v = any_of(values);
            auto w = any_of(weight);
            // By the docstring's rule, values 1, 2, 3 with weights 1, 1, 2 have a total of 4. For
            // p = 0.25 the target is 1, hit exactly at value 1, so the midpoint 1.5 is returned;
            // for p = 0.6 the target is 2.4, first reached at 3.
            auto out = without_gil([&] { return nalvo::weighted_quantiles(v, w, points, v.size); });
            return to_numpy(out);
        },
        py::arg("values"), py::arg("weight"), py::arg("points"),
        "Weighted quantiles over the rows with a present value and a present, finite weight: "
        "the first distinct value whose cumulative weight reaches p * total, or the midpoint "
        "with the next value on an exact hit (within 1e-10).");
    m.def(
        "at_least",
        [](const AnyArray& values, double threshold) {
            auto v = any_of(values);
            // The boolean array is allocated before without_gil and written as bytes through a
            // uint8 pointer, one byte per NumPy bool.
            py::array_t<bool> out(static_cast<py::ssize_t>(v.size));
            auto* data = reinterpret_cast<std::uint8_t*>(out.mutable_data());
            without_gil([&] {
                nalvo::at_least(v, threshold, v.size, data);
            });
            return out;
        },
        py::arg("values"), py::arg("threshold"), "values >= threshold, as booleans.");
    m.def(
        "cutoff_tally",
        [](const std::vector<AnyArray>& members, const AnyArray& scores,
           const std::vector<double>& cutoffs, bool higher_favorable, const OptAnyArray& weight,
           const OptAnyArray& label, const std::optional<std::vector<int>>& category,
           std::size_t categories, std::size_t start, std::optional<std::size_t> stop) {
            auto columns = any_of(members);
            auto s = any_of(scores);
            auto w = any_of(weight), l = any_of(label);
            // When stop is None, the tally runs to the end of the scores.
            const std::size_t end = stop ? *stop : s.size;
            nalvo::CutoffTally r;
            nalvo::GroupScan scan;
            // Exactly one engine variant runs; r and scan are declared outside the lambda so
            // either branch can assign them and the dict below can read them.
            without_gil([&] {
                if (category) {
                    r = nalvo::checked_cutoff_tally(columns, *category, categories, s, cutoffs,
                                                    higher_favorable, w, l, s.size, start, end,
                                                    scan);
                } else {
                    r = nalvo::cutoff_tally(columns, s, cutoffs, higher_favorable, w, l, s.size,
                                            start, end);
                }
            });
            // favorable and favorable_count come back flat and are reshaped to cut-offs by
            // columns. With 3 cut-offs and 2 columns, element [1][0] of the result is flat entry
            // 2.
            const auto shape = std::vector<py::ssize_t>{static_cast<py::ssize_t>(cutoffs.size()),
                                                        static_cast<py::ssize_t>(columns.size())};
            py::dict out;
            out["count"] = to_numpy(r.count);
            out["total"] = to_numpy(r.total);
            out["label"] = to_numpy(r.label);
            out["label_count"] = to_numpy(r.label_count);
            out["favorable"] = to_numpy(r.favorable).reshape(shape);
            out["favorable_count"] = to_numpy(r.favorable_count).reshape(shape);
            // The group-scan keys are added only when category was given; otherwise scan is never
            // filled and is not exported.
            if (category) {
                out["partly_missing"] = std::vector<bool>(scan.partly_missing);
                out["any_negative"] = scan.any_negative;
            }
            return out;
        },
        py::arg("members"), py::arg("scores"), py::arg("cutoffs"), py::arg("higher_favorable"),
        py::arg("weight") = py::none(), py::arg("label") = py::none(),
        py::arg("category") = py::none(), py::arg("categories") = 0, py::arg("start") = 0,
        py::arg("stop") = py::none(),
        "group_tally of the membership columns with, per cut-off (rows) and column, the "
        "favourable sums and term counts for the outcome score <= cut-off (>= with "
        "higher_favorable), in one pass over the rows [start, stop) (all by default); with "
        "`category`, also the group scan of scan_groups.");
}
