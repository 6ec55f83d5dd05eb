// Conversions between NumPy arrays and engine columns, and of the engine's scan results
// into the dicts that the argument checks read. Arrays are never copied: the engine reads
// them as they are stored; the caller keeps them alive while it does.
#pragma once

#include <optional>
#include <string>
#include <stdexcept>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "nalvo_engine/any_column.hpp"
#include "nalvo_engine/tally.hpp"
#include "nalvo_engine/validate.hpp"

namespace nalvo_bind {

namespace py = pybind11;
using AnyArray = py::array;
using OptAnyArray = std::optional<py::array>;

// Whether values of this NumPy byte order character are in the machine's byte order.
inline bool native_order(char order) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return order != '<';
#else
    return order != '>';
#endif
}

// A one-dimensional array of a plain numeric or boolean type, taken as it is stored. The
// engine reads values in the machine's byte order only: an array of the other order is
// refused (the Python side converts it before the call).
inline nalvo::AnyColumn any_of(const AnyArray& a) {
    if (a.ndim() != 1) throw std::invalid_argument("expected a one-dimensional array");
    const auto dtype = a.dtype();
    if (!native_order(dtype.byteorder())) {
        throw std::invalid_argument("expected an array in the machine's byte order, got " +
                                    py::repr(dtype).cast<std::string>());
    }
    const char kind = dtype.kind();
    const auto size = dtype.itemsize();
    nalvo::AnyColumn c;
    c.data = static_cast<const char*>(a.data());
    c.size = static_cast<std::size_t>(a.shape(0));
    c.stride = a.strides(0);
    if (kind == 'f' && size == 8) c.type = nalvo::DType::F64;
    else if (kind == 'f' && size == 4) c.type = nalvo::DType::F32;
    else if (kind == 'i' && size == 1) c.type = nalvo::DType::I8;
    else if (kind == 'i' && size == 2) c.type = nalvo::DType::I16;
    else if (kind == 'i' && size == 4) c.type = nalvo::DType::I32;
    else if (kind == 'i' && size == 8) c.type = nalvo::DType::I64;
    else if ((kind == 'u' || kind == 'b') && size == 1) c.type = nalvo::DType::U8;
    else if (kind == 'u' && size == 2) c.type = nalvo::DType::U16;
    else if (kind == 'u' && size == 4) c.type = nalvo::DType::U32;
    else if (kind == 'u' && size == 8) c.type = nalvo::DType::U64;
    else throw std::invalid_argument("unsupported array type: " + py::repr(dtype).cast<std::string>());
    return c;
}

inline nalvo::AnyColumn any_of(const OptAnyArray& a) {
    return a ? any_of(*a) : nalvo::AnyColumn{};
}

inline std::vector<nalvo::AnyColumn> any_of(const std::vector<AnyArray>& arrays) {
    std::vector<nalvo::AnyColumn> columns;
    columns.reserve(arrays.size());
    for (const auto& a : arrays) columns.push_back(any_of(a));
    return columns;
}

template <typename T>
py::array_t<T> to_numpy(const std::vector<T>& values) {
    py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// One column's scan (scan_values).
inline py::dict scan_dict(const nalvo::ValueScan& v) {
    py::dict d;
    d["any_missing"] = v.any_missing;
    d["any_not_binary"] = v.any_not_binary;
    d["any_negative"] = v.any_negative;
    return d;
}

// The scan of group columns (scan_groups), added to `out`.
inline void add_group_scan(py::dict& out, const nalvo::GroupScan& g) {
    out["partly_missing"] = std::vector<bool>(g.partly_missing);
    out["any_negative"] = g.any_negative;
}

// The scans of a checked tally, added to `out`.
inline void add_tally_scans(py::dict& out, const nalvo::TallyScans& scans) {
    add_group_scan(out, scans.groups);
    out["weight_scan"] = scan_dict(scans.weight);
    out["outcome_scan"] = scan_dict(scans.outcome);
    out["label_scan"] = scan_dict(scans.label);
}

}  // namespace nalvo_bind
