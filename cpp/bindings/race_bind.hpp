// Helpers of the race-estimation bindings: text columns read from NumPy object arrays
// (the UTF-8 bytes that CPython keeps for each str, no copy), object arrays made for the
// results, pools that give equal texts one shared str.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "convert.hpp"
#include "nalvo_engine/bisg.hpp"
#include "nalvo_engine/zip.hpp"

namespace nalvo_race_bind {

namespace py = pybind11;
using nalvo_bind::to_numpy;

using Int64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using UInt32Array = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>;
using UInt8Array = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;
using FloatArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Missing in pandas' sense: None and float NaN here, any other object that is not a str
// asked of pandas.isna.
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

inline PyObject* const* object_slots(const py::array& values) {
    if (values.ndim() != 1) throw py::value_error("values must be one-dimensional");
    if (values.dtype().kind() != 'O') throw py::value_error("values must be an object array");
    if (values.shape(0) > 1 && values.strides(0) != static_cast<py::ssize_t>(sizeof(PyObject*))) {
        throw py::value_error("values must be a contiguous object array");
    }
    return static_cast<PyObject* const*>(values.data());
}

// The text of each str; other values are missing or of another kind. A str without a
// UTF-8 form (lone surrogates) counts as another kind.
inline nalvo::TextColumn read_text(const py::array& values) {
    PyObject* const* slots = object_slots(values);
    const auto rows = static_cast<std::size_t>(values.shape(0));
    const MissingTest is_missing;
    nalvo::TextColumn column;
    column.text.resize(rows);
    column.kind.resize(rows, nalvo::kOther);
    for (std::size_t i = 0; i < rows; ++i) {
        PyObject* value = slots[i];
        if (PyUnicode_Check(value)) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(value, &size);
            if (data == nullptr) {
                PyErr_Clear();
                continue;
            }
            column.text[i] = std::string_view(data, static_cast<std::size_t>(size));
            column.kind[i] = nalvo::kText;
        } else if (is_missing(value)) {
            column.kind[i] = nalvo::kMissing;
        }
    }
    return column;
}

inline py::object make_str(std::string_view bytes) {
    PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

// An object array of n values, all None.
inline py::array object_array(std::size_t n) {
    return py::module_::import("numpy").attr("full")(n, py::none(), py::arg("dtype") = "O");
}

inline void put(py::array& out, std::size_t i, PyObject* object) {
    auto** slots = static_cast<PyObject**>(out.mutable_data());
    Py_INCREF(object);
    Py_XDECREF(slots[i]);
    slots[i] = object;
}

// One str per distinct text, made on first use. The viewed bytes must outlive the pool.
class StrPool {
public:
    StrPool() : slots_(1024) {}
    PyObject* get(std::string_view bytes) {
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (char c : bytes) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ULL;
        }
        h ^= h >> 29;
        std::size_t mask = slots_.size() - 1;
        std::size_t at = h & mask;
        while (slots_[at].object) {
            if (slots_[at].hash == h && slots_[at].text == bytes) return slots_[at].object.ptr();
            at = (at + 1) & mask;
        }
        slots_[at] = Slot{h, bytes, make_str(bytes)};
        PyObject* made = slots_[at].object.ptr();
        if (++used_ * 2 > slots_.size()) grow();
        return made;
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::string_view text;
        py::object object;
    };
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (auto& slot : old) {
            if (!slot.object) continue;
            std::size_t at = slot.hash & mask;
            while (slots_[at].object) at = (at + 1) & mask;
            slots_[at] = std::move(slot);
        }
    }
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// The same for the parts of GEOIDs: a part of digits only is found by its number, a part
// of blanks only is one shared str, anything else goes to a StrPool.
class PartPool {
public:
    PartPool(std::size_t width, bool direct) : width_(width) {
        if (direct) {
            std::size_t size = 1;
            for (std::size_t k = 0; k < width; ++k) size *= 10;
            by_number_.resize(size);
        }
    }
    PyObject* get(std::string_view part) {
        if (!by_number_.empty() && part.size() == width_) {
            std::size_t number = 0;
            bool digits = true, blanks = true;
            for (char c : part) {
                digits = digits && c >= '0' && c <= '9';
                blanks = blanks && c == ' ';
                number = number * 10 + static_cast<std::size_t>(c - '0');
            }
            if (digits) {
                py::object& slot = by_number_[number];
                if (!slot) slot = make_str(part);
                return slot.ptr();
            }
            if (blanks) {
                if (!blank_) blank_ = make_str(part);
                return blank_.ptr();
            }
        }
        return others_.get(part);
    }

private:
    std::size_t width_;
    std::vector<py::object> by_number_;
    py::object blank_;
    StrPool others_;
};

inline std::vector<std::uint32_t> to_vector(const UInt32Array& a) {
    return std::vector<std::uint32_t>(a.data(), a.data() + a.size());
}

inline nalvo::Proportions proportions(const std::vector<FloatArray>& columns) {
    if (columns.size() != 6) throw py::value_error("six proportion columns are needed");
    nalvo::Proportions p;
    p.rows = static_cast<std::size_t>(columns[0].size());
    for (std::size_t k = 0; k < 6; ++k) {
        if (columns[k].ndim() != 1 || static_cast<std::size_t>(columns[k].size()) != p.rows) {
            throw py::value_error("the proportion columns differ in length");
        }
        p.column[k] = columns[k].data();
    }
    return p;
}

inline void check_length(const py::array& a, std::size_t n, const char* what) {
    if (a.ndim() != 1 || static_cast<std::size_t>(a.shape(0)) != n) {
        throw py::value_error(std::string(what) + " differs in length from the people");
    }
}

inline py::tuple choice_tuple(const nalvo::GeoChoice& choice) {
    return py::make_tuple(to_numpy(choice.level), to_numpy(choice.row),
                          to_numpy(std::vector<std::int64_t>(choice.counts.begin(), choice.counts.end())));
}

}  // namespace nalvo_race_bind
