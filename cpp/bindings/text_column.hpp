// Text columns from NumPy object arrays (the values of pandas columns): the engine reads
// the UTF-8 bytes that CPython keeps for each str, so no text is copied. The array, and
// so its strings, must stay alive while the engine reads them. Also the interpreter's case
// map handed over as arrays, and the str objects made from engine text.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "nalvo_engine/text.hpp"

namespace nalvo_bind {

namespace py = pybind11;

// Missing in pandas' sense: None and float NaN are told apart here; any other object that
// is not a str (rare in a text column) is asked of pandas.isna.
class MissingTest {
public:
    MissingTest() : isna_(py::module_::import("pandas").attr("isna")) {}
    bool operator()(PyObject* value) const {
        if (value == Py_None) return true;
        if (PyFloat_Check(value)) return std::isnan(PyFloat_AS_DOUBLE(value));
        py::object answer = isna_(py::handle(value));
        return PyBool_Check(answer.ptr()) && answer.ptr() == Py_True;
    }

private:
    py::object isna_;
};

// What a value that is not a str becomes. A str without a UTF-8 form (lone surrogates)
// is of kind kOther under every rule.
enum class NotStr {
    Other,           // kOther, whatever it is (no missing test)
    MissingOrOther,  // kMissing where pandas counts it missing, else kOther
    MissingOrForm,   // kMissing where pandas counts it missing, else its text form (bytes
                     // decoded as UTF-8, anything else str(value)), kOther when it has none
};

struct HeldText {
    nalvo::TextColumn column;
    std::vector<py::object> forms;  // text forms made here, kept alive with the column
    std::size_t not_text = 0;       // values neither a str nor missing (rules with a missing test)
};

// A one-dimensional object array, else ValueError.
inline void check_objects(const py::array& values) {
    if (values.ndim() != 1) throw py::value_error("values must be one-dimensional");
    if (values.dtype().kind() != 'O') throw py::value_error("values must be an object array");
}

namespace detail {

// The UTF-8 bytes of a str, or false when it has none (lone surrogates).
inline bool utf8_of(PyObject* str, std::string_view& text) {
    if (PyUnicode_IS_READY(str) && PyUnicode_IS_COMPACT_ASCII(str)) {
        // ASCII text is its own UTF-8, kept right after the object's header.
        text = std::string_view(static_cast<const char*>(PyUnicode_DATA(str)),
                                static_cast<std::size_t>(PyUnicode_GET_LENGTH(str)));
        return true;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str, &size);
    if (data == nullptr) {
        PyErr_Clear();
        return false;
    }
    text = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

// The text form of a value that is not a str, or a null object when it has none.
inline py::object text_form(PyObject* value) {
    PyObject* form = PyBytes_Check(value)
                         ? PyUnicode_DecodeUTF8(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value), "strict")
                         : PyObject_Str(value);
    if (form == nullptr) PyErr_Clear();
    return py::reinterpret_steal<py::object>(form);
}

}  // namespace detail

// The values [start, end) of a one-dimensional object array (all of them by default) as a
// text column of end - start rows: each str by its UTF-8 bytes, the other values by
// `not_str`. Reading a long column a block at a time keeps only one block's views at once.
inline HeldText read_text(const py::array& values, NotStr not_str, std::size_t start = 0,
                          std::size_t end = std::numeric_limits<std::size_t>::max()) {
    check_objects(values);
    end = std::min(end, static_cast<std::size_t>(values.shape(0)));
    start = std::min(start, end);
    const std::size_t rows = end - start;
    std::optional<MissingTest> is_missing;
    if (not_str != NotStr::Other) is_missing.emplace();
    HeldText held;
    held.column.text.resize(rows);
    held.column.kind.resize(rows, nalvo::kOther);
    const char* base = static_cast<const char*>(values.data());
    const py::ssize_t stride = values.strides(0);
    for (std::size_t i = 0; i < rows; ++i) {
        PyObject* value = *reinterpret_cast<PyObject* const*>(base + static_cast<py::ssize_t>(start + i) * stride);
        if (PyUnicode_Check(value)) {
            if (detail::utf8_of(value, held.column.text[i])) held.column.kind[i] = nalvo::kText;
            continue;
        }
        if (!is_missing) continue;
        if ((*is_missing)(value)) {
            held.column.kind[i] = nalvo::kMissing;
            continue;
        }
        ++held.not_text;
        if (not_str != NotStr::MissingOrForm) continue;
        py::object form = detail::text_form(value);
        if (!form) continue;
        held.forms.push_back(form);
        if (detail::utf8_of(form.ptr(), held.column.text[i])) held.column.kind[i] = nalvo::kText;
    }
    return held;
}

using CodePoints = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>;
using Offsets = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

template <typename T>
std::vector<T> vector_of(const py::array_t<T, py::array::c_style | py::array::forcecast>& a) {
    return std::vector<T>(a.data(), a.data() + a.size());
}

// The interpreter's case map as handed over: the upper-case mapping (keys, offsets,
// values) and the white space.
inline nalvo::CaseMap case_map(const CodePoints& keys, const Offsets& offsets, const CodePoints& values,
                               const CodePoints& spaces) {
    return nalvo::CaseMap(vector_of(keys), vector_of(offsets), vector_of(values), vector_of(spaces));
}

inline nalvo::CaseMap case_map(const CodePoints& keys, const Offsets& offsets, const CodePoints& values) {
    return nalvo::CaseMap(vector_of(keys), vector_of(offsets), vector_of(values), {});
}

// A new str of UTF-8 bytes made by the engine.
inline py::str make_str(std::string_view bytes) {
    PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

}  // namespace nalvo_bind
