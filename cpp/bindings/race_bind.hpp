// Helpers of the race-estimation bindings: text columns read from contiguous NumPy object
// arrays (text_column.hpp), object arrays made for the results, pools that give equal
// texts one shared str.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "convert.hpp"
#include "text_column.hpp"
#include "without_gil.hpp"
#include "nalvo_engine/bisg.hpp"

namespace nalvo_race_bind {

namespace py = pybind11;
using nalvo_bind::make_str;
using nalvo_bind::MissingTest;
using nalvo_bind::to_numpy;
using nalvo_bind::without_gil;

using Int64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using UInt32Array = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>;
using UInt8Array = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;
using FloatArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

inline PyObject* const* object_slots(const py::array& values) {
    nalvo_bind::check_objects(values);
    if (values.shape(0) > 1 && values.strides(0) != static_cast<py::ssize_t>(sizeof(PyObject*))) {
        throw py::value_error("values must be a contiguous object array");
    }
    return static_cast<PyObject* const*>(values.data());
}

// The text of each str of a contiguous object array; other values are missing or of
// another kind.
inline nalvo::TextColumn read_text(const py::array& values) {
    object_slots(values);
    return nalvo_bind::read_text(values, nalvo_bind::NotStr::MissingOrOther).column;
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
        const std::uint64_t h = nalvo::text_hash(bytes);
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

}  // namespace nalvo_race_bind
