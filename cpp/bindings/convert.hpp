// Conversions between NumPy arrays and engine column views. Arrays are never copied
// when they already hold float64; the caller keeps them alive while the views are used.
#pragma once

#include <optional>
#include <stdexcept>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "nalvo_engine/column.hpp"

namespace nalvo_bind {

namespace py = pybind11;
using Array = py::array_t<double, py::array::forcecast>;
using OptArray = std::optional<Array>;

inline nalvo::ColumnView view_of(const Array& a) {
    if (a.ndim() != 1) throw std::invalid_argument("expected a one-dimensional array");
    nalvo::ColumnView v;
    v.data = a.data();
    v.size = static_cast<std::size_t>(a.shape(0));
    v.stride = a.strides(0) / static_cast<py::ssize_t>(sizeof(double));
    return v;
}

inline nalvo::ColumnView view_of(const OptArray& a) {
    return a ? view_of(*a) : nalvo::ColumnView{};
}

inline std::vector<nalvo::ColumnView> views_of(const std::vector<Array>& arrays) {
    std::vector<nalvo::ColumnView> views;
    views.reserve(arrays.size());
    for (const auto& a : arrays) views.push_back(view_of(a));
    return views;
}

template <typename T>
py::array_t<T> to_numpy(const std::vector<T>& values) {
    py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

}  // namespace nalvo_bind
