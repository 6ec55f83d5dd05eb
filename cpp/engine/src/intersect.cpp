/*
 * Builds product columns block by block. Each output column is the row-wise product of its chosen
 * membership columns, multiplied by sample_weight when one is given. With a weight, each
 * membership column times the weight is also written to member_out. any_row_sum_above reports
 * whether any row's sum of non-NaN values across the given columns exceeds a limit.
 */
#include "nalvo_engine/intersect.hpp"

#include <algorithm>
#include <stdexcept>

namespace nalvo {

void intersect(const std::vector<AnyColumn>& members,
               const std::vector<std::vector<std::size_t>>& products, const AnyColumn& weight,
               std::size_t rows, const std::vector<double*>& member_out,
               const std::vector<double*>& product_out) {
    check_rows(members, rows, "a membership column");
    check_rows(weight, rows, "sample_weight");
    // member_out may be empty, which skips the weighted membership columns. If it is not empty, it
    // needs one buffer per membership column.
    if (product_out.size() != products.size() ||
        (!member_out.empty() && member_out.size() != members.size())) {
        throw std::invalid_argument("one output buffer is needed per column made");
    }
    for (const auto& product : products) {
        if (product.empty()) throw std::invalid_argument("an intersection needs a group");
        for (std::size_t position : product) {
            if (position >= members.size()) throw std::invalid_argument("no such group column");
        }
    }
    const std::size_t columns = members.size();
    // Each column reads into its own slice, so every column's block stays valid at once while the
    // products combine them.
    std::vector<double> buffers(columns * kBlockRows), weight_buffer(kBlockRows);
    std::vector<const double*> block(columns);
    for (std::size_t start = 0; start < rows; start += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, rows - start);
        for (std::size_t j = 0; j < columns; ++j) {
            block[j] = members[j].block(start, n, buffers.data() + j * kBlockRows);
        }
        const double* w = weight.given() ? weight.block(start, n, weight_buffer.data()) : nullptr;
        for (std::size_t k = 0; k < products.size(); ++k) {
            const auto& product = products[k];
            double* out = product_out[k] + start;
            const double* first = block[product[0]];
            // The first factor is copied and the others are multiplied in, so a product of one
            // column is that column itself, weighted if a weight is given.
            std::copy(first, first + n, out);
            for (std::size_t f = 1; f < product.size(); ++f) {
                const double* m = block[product[f]];
                for (std::size_t i = 0; i < n; ++i) out[i] *= m[i];
            }
            if (w) {
                for (std::size_t i = 0; i < n; ++i) out[i] *= w[i];
            }
        }
        // member_out is written only when a weight is given. Without one, its buffers are left
        // untouched.
        if (w) {
            for (std::size_t j = 0; j < member_out.size(); ++j) {
                double* out = member_out[j] + start;
                const double* m = block[j];
                for (std::size_t i = 0; i < n; ++i) out[i] = m[i] * w[i];
            }
        }
    }
}

bool any_row_sum_above(const std::vector<AnyColumn>& columns, std::size_t rows, double limit) {
    check_rows(columns, rows, "a group column");
    if (columns.empty()) return false;
    std::vector<double> sum(kBlockRows), buffer(kBlockRows);
    std::vector<unsigned char> present(kBlockRows);
    for (std::size_t start = 0; start < rows; start += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, rows - start);
        std::fill(sum.begin(), sum.begin() + n, 0.0);
        std::fill(present.begin(), present.begin() + n, 0);
        for (const AnyColumn& column : columns) {
            const double* v = column.block(start, n, buffer.data());
            for (std::size_t i = 0; i < n; ++i) {
                // v == v is false only for NaN, so a missing value adds 0 and does not mark the
                // row as present.
                const bool here = v[i] == v[i];
                sum[i] += here ? v[i] : 0.0;
                present[i] |= here;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            // A row that is NaN in every column is skipped. For example, with a limit of -1, such
            // a row's sum of 0 would otherwise count as above the limit.
            if (present[i] && sum[i] > limit) return true;
        }
    }
    return false;
}

}  // namespace nalvo
