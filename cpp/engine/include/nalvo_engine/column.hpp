// Column views and accurate summation shared by every kernel.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace nalvo {

// A read-only view of one float64 column: a pointer, a length and a stride in
// elements. A view with a null pointer stands for "not given".
struct ColumnView {
    const double* data = nullptr;
    std::size_t size = 0;
    std::ptrdiff_t stride = 1;

    bool given() const { return data != nullptr; }
    double operator[](std::size_t i) const {
        return data[static_cast<std::ptrdiff_t>(i) * stride];
    }
};

// Compensated (Kahan-Babuska-Neumaier) summation. Non-finite terms keep IEEE
// semantics: the result is the plain running sum once it stops being finite.
class CompensatedSum {
public:
    void add(double x) {
        const double t = sum_ + x;
        if (std::fabs(sum_) >= std::fabs(x)) {
            comp_ += (sum_ - t) + x;
        } else {
            comp_ += (x - t) + sum_;
        }
        sum_ = t;
    }
    double value() const {
        if (!std::isfinite(sum_)) return sum_;
        return sum_ + comp_;
    }

private:
    double sum_ = 0.0;
    double comp_ = 0.0;
};

// Throws std::invalid_argument unless every given view has `rows` elements.
void check_lengths(const std::vector<ColumnView>& columns, std::size_t rows, const char* what);
void check_length(const ColumnView& column, std::size_t rows, const char* what);

}  // namespace nalvo
