/*
 * Exposes the engine's checks for distinct int64 row indexes. all_distinct covers a whole array in
 * one call, and the other functions take a row range [start, stop), so an array can be handled in
 * parts. key_range summarizes a part, mark_distinct sets a bit for each value of a part, offset by
 * low, in a bitmap the caller owns, disjoint_bitmaps tests that no bit is set in two such bitmaps,
 * and equal_keys compares two arrays over a range. Each function checks shape, dtype and range
 * while holding the interpreter and then runs the engine on raw pointers inside without_gil.
 */
#include <cstdint>
#include <stdexcept>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "without_gil.hpp"
#include "nalvo_engine/distinct.hpp"

namespace py = pybind11;
using nalvo_bind::without_gil;

namespace {

// The values of a native-order int64 array whose rows [start, stop) exist.
const std::int64_t* keys_of(const py::array_t<std::int64_t, py::array::c_style>& values,
                            std::size_t start, std::size_t stop) {
    // Requires one dimension, native int64 and 0 <= start <= stop <= length; the pointer returned
    // is to row 0, not row start, so callers pass start and stop on to the engine.
    if (values.ndim() != 1) throw std::invalid_argument("expected a one-dimensional array");
    if (!values.dtype().is(py::dtype::of<std::int64_t>()))
        throw std::invalid_argument("expected native-order 64-bit integers");
    if (start > stop || stop > static_cast<std::size_t>(values.shape(0)))
        throw std::invalid_argument("row range outside the values");
    return values.data();
}

}  // namespace

void bind_index(py::module_& m) {
    m.def(
        "all_distinct",
        [](py::array_t<std::int64_t, py::array::c_style> values) {
            // These are the dimension and dtype checks of keys_of without a range, since
            // all_distinct reads every row.
            if (values.ndim() != 1) throw std::invalid_argument("expected a one-dimensional array");
            if (!values.dtype().is(py::dtype::of<std::int64_t>()))
                throw std::invalid_argument("expected native-order 64-bit integers");
            const std::int64_t* data = values.data();
            const auto n = static_cast<std::size_t>(values.shape(0));
            return without_gil([&] { return nalvo::all_distinct(data, n); });
        },
        py::arg("values").noconvert(),
        "Whether the 64-bit integer values (a row index) are all distinct.");
    m.def(
        "key_range",
        [](py::array_t<std::int64_t, py::array::c_style> values, std::size_t start, std::size_t stop) {
            const std::int64_t* data = keys_of(values, start, stop);
            const auto r = without_gil([&] { return nalvo::key_range(data, start, stop); });
            return py::make_tuple(r.low, r.high, r.first, r.last, r.increasing, r.decreasing);
        },
        py::arg("values").noconvert(), py::arg("start"), py::arg("stop"),
        "(smallest, largest, first, last, strictly increasing, strictly decreasing) of the "
        "rows [start, stop) (at least one) of 64-bit integer values.");
    m.def(
        "mark_distinct",
        [](py::array_t<std::int64_t, py::array::c_style> values, std::size_t start, std::size_t stop,
           std::int64_t low, py::array_t<std::uint64_t, py::array::c_style> bitmap) {
            const std::int64_t* data = keys_of(values, start, stop);
            // Only the bitmap's dimension is checked here; its length in words goes to the engine
            // as size. Example: with low = 100, the value 230 marks bit 130.
            if (bitmap.ndim() != 1) throw std::invalid_argument("expected a one-dimensional bitmap");
            // Bits are set in the caller's own array, so the marks remain there after the call
            // returns.
            std::uint64_t* words = bitmap.mutable_data();
            const auto size = static_cast<std::size_t>(bitmap.shape(0));
            return without_gil(
                [&] { return nalvo::mark_distinct(data, start, stop, low, words, size); });
        },
        py::arg("values").noconvert(), py::arg("start"), py::arg("stop"), py::arg("low"),
        py::arg("bitmap").noconvert(),
        "Marks bit value - low of the rows [start, stop) in the part's own bitmap; false "
        "as soon as a bit is already marked (a value repeats).");
    m.def(
        "disjoint_bitmaps",
        [](const std::vector<py::array_t<std::uint64_t, py::array::c_style>>& bitmaps,
           std::size_t start, std::size_t stop) {
            // One raw pointer is kept per bitmap; the bitmaps vector still references every array
            // during the call, so the pointers stay valid inside without_gil.
            std::vector<const std::uint64_t*> words;
            for (const auto& bitmap : bitmaps) {
                // Each bitmap must hold at least stop words; start <= stop is checked after the
                // loop, and with an empty list that is the only check.
                if (bitmap.ndim() != 1 || static_cast<std::size_t>(bitmap.shape(0)) < stop)
                    throw std::invalid_argument("a bitmap is shorter than the words asked for");
                words.push_back(bitmap.data());
            }
            if (start > stop) throw std::invalid_argument("word range outside the bitmaps");
            return without_gil([&] { return nalvo::disjoint_bitmaps(words, start, stop); });
        },
        py::arg("bitmaps"), py::arg("start"), py::arg("stop"),
        "Whether no bit of the words [start, stop) is marked in two of the bitmaps.");
    m.def(
        "equal_keys",
        [](py::array_t<std::int64_t, py::array::c_style> a, py::array_t<std::int64_t, py::array::c_style> b,
           std::size_t start, std::size_t stop) {
            // The lengths are compared first, so the range check that keys_of makes on a also
            // bounds b.
            if (a.ndim() != 1 || b.ndim() != 1 || a.shape(0) != b.shape(0))
                throw std::invalid_argument("expected two one-dimensional arrays of one length");
            const std::int64_t* left = keys_of(a, start, stop);
            const std::int64_t* right = b.data();
            // Like left, right points to row 0 of its array, and the engine reads both over
            // [start, stop).
            return without_gil([&] { return nalvo::equal_keys(left, right, start, stop); });
        },
        py::arg("a").noconvert(), py::arg("b").noconvert(), py::arg("start"), py::arg("stop"),
        "Whether the rows [start, stop) of two 64-bit integer arrays are equal.");
}
