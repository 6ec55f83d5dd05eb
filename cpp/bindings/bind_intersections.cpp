/*
 * Binds two engine passes over membership columns. intersect fills freshly allocated float64
 * arrays of length rows with the product for each intersection and, when a weight is given, with a
 * weighted copy of each column. any_row_sum_above returns one flag over per-row sums. The output
 * arrays are allocated and their pointers collected before without_gil, so the engine writes only
 * through raw pointers.
 */
#include "convert.hpp"
#include "without_gil.hpp"
#include "nalvo_engine/intersect.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

void bind_intersections(py::module_& m) {
    m.def(
        "intersect",
        [](const std::vector<AnyArray>& members,
           const std::vector<std::vector<std::size_t>>& products, std::size_t rows,
           const OptAnyArray& weight) {
            auto columns = any_of(members);
            auto w = any_of(weight);
            std::vector<py::array_t<double>> member_arrays, product_arrays;
            std::vector<double*> member_out, product_out;
            const auto length = static_cast<py::ssize_t>(rows);
            // Without a weight no member arrays are made and member_out stays empty, so the first
            // element of the returned tuple is an empty list.
            if (weight) {
                for (std::size_t j = 0; j < columns.size(); ++j) {
                    member_arrays.emplace_back(length);
                    member_out.push_back(member_arrays.back().mutable_data());
                }
            }
            // Each entry of products gets one output array; the entry lists the column indices to
            // multiply, so {0, 2} gives column 0 times column 2.
            for (std::size_t k = 0; k < products.size(); ++k) {
                product_arrays.emplace_back(length);
                product_out.push_back(product_arrays.back().mutable_data());
            }
            without_gil([&] {
                nalvo::intersect(columns, products, w, rows, member_out, product_out);
            });
            return py::make_tuple(member_arrays, product_arrays);
        },
        py::arg("members"), py::arg("products"), py::arg("rows"), py::arg("weight") = py::none(),
        "In one pass: the product of the listed membership columns for each intersection "
        "(times the weight when given) and, with weights, each membership column times "
        "the weight. Returns (weighted members or [], products).");
    m.def(
        "any_row_sum_above",
        [](const std::vector<AnyArray>& columns, std::size_t rows, double limit) {
            auto views = any_of(columns);
            return without_gil([&] { return nalvo::any_row_sum_above(views, rows, limit); });
        },
        py::arg("columns"), py::arg("rows"), py::arg("limit"),
        "Whether some row's sum of its present values exceeds limit (rows with no present "
        "value are skipped).");
}
