// Accurate summation shared by the kernels.
#pragma once

#include <cmath>

namespace nalvo {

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

}  // namespace nalvo
