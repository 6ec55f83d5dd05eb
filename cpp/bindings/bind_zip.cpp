// ZIP codes and text keys. Text columns arrive as one-dimensional NumPy object arrays
// (text_column.hpp): missing values in pandas' sense are told apart from the other values
// that are not a str. The arrays, and so the strings, stay alive for the whole call.
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert.hpp"
#include "without_gil.hpp"
#include "text_column.hpp"
#include "nalvo_engine/zip.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

namespace {

// Checks only the number of dimensions; the element type and the length are left to the caller.
void check_vector(const py::array& a, const char* what) {
    if (a.ndim() != 1) throw py::value_error(std::string(what) + " must be one-dimensional");
}

// Accepts a bool array or a one-byte unsigned array whose length equals `rows`, and turns each
// element into 0 or 1 by whether its byte is nonzero. For example, uint8 [0, 2, 1] gives [0, 1,
// 1]. Elements are reached through the stride, so a strided view is read in place.
std::vector<std::uint8_t> read_flags(const py::array& a, std::size_t rows, const char* what) {
    check_vector(a, what);
    const auto dtype = a.dtype();
    if (!(dtype.kind() == 'b' || (dtype.kind() == 'u' && dtype.itemsize() == 1))) {
        throw py::value_error(std::string(what) + " must be a boolean array");
    }
    if (static_cast<std::size_t>(a.shape(0)) != rows) {
        throw py::value_error(std::string(what) + " differs in length from the values");
    }
    std::vector<std::uint8_t> out(rows);
    const char* base = static_cast<const char*>(a.data());
    for (std::size_t i = 0; i < rows; ++i) out[i] = base[i * a.strides(0)] != 0;
    return out;
}

// Only kMissing gives 1. Rows of kind kOther or kText give 0, so mask_summary counts a non-str
// that is not missing among the invalid rows unless `valid` marks it.
std::vector<std::uint8_t> kinds_missing(const nalvo::TextColumn& column) {
    std::vector<std::uint8_t> out(column.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = column.kind[i] == nalvo::kMissing;
    return out;
}

// `examples` becomes a NumPy array of the engine's element type. The counts become Python ints.
py::dict summary_dict(const nalvo::MaskSummary& s) {
    py::dict out;
    out["valid"] = s.valid;
    out["missing"] = s.missing;
    out["invalid"] = s.invalid;
    out["examples"] = to_numpy(s.examples);
    return out;
}

}  // namespace

// Each function follows the same order: it reads its arguments into engine columns while holding
// the interpreter's lock, runs the engine inside without_gil, and builds Python results only after
// the lock is back.
void bind_zip(py::module_& m) {
    m.def(
        "zip9_mask",
        [](const py::array& values) {
            // The text is read with the lock held, because the missing test can call pandas.isna.
            // The views in `held` point into the str objects of `values`, which stay alive for the
            // call.
            HeldText held = read_text(values, NotStr::MissingOrOther);
            auto mask = without_gil([&] { return nalvo::zip9_mask(held.column); });
            // std::copy converts each mask element to bool in a freshly allocated array.
            py::array_t<bool> out(static_cast<py::ssize_t>(mask.size()));
            std::copy(mask.begin(), mask.end(), out.mutable_data());
            return out;
        },
        py::arg("values"),
        "True where the value is a str that fully matches the ZIP+4 pattern "
        "[0-9]{5}-[0-9]{2}[0-9N][0-9D].");
    m.def(
        "mask_summary",
        [](const py::array& values, const py::array& valid, std::size_t examples) {
            HeldText held = read_text(values, NotStr::MissingOrOther);
            const std::size_t rows = held.column.size();
            // The flags are read while the lock is still held, since reading them touches the
            // NumPy array.
            auto v = read_flags(valid, rows, "valid");
            // `s` is declared outside the lambda so the summary outlives it. The missing flags are
            // built inside because they read only the engine column.
            nalvo::MaskSummary s;
            without_gil([&] {
                auto missing = kinds_missing(held.column);
                s = nalvo::summarise_mask(v.data(), missing.data(), rows, examples);
            });
            return summary_dict(s);
        },
        py::arg("values"), py::arg("valid"), py::arg("examples"),
        "Counts of the rows where `valid` is true and of the missing values, and of the "
        "other (invalid) rows with the positions of the first `examples` of them.");
    m.def(
        "zip5_text",
        [](const py::array& values, std::size_t examples) {
            // Present values that are not a str are judged by their text form. Those forms live in
            // `held.forms`, so their bytes stay valid until the engine is done.
            HeldText held = read_text(values, NotStr::MissingOrForm);
            auto s = without_gil([&] { return nalvo::zip5_text(held.column, examples); });
            py::dict out = summary_dict(s);
            // This counts every present value that was not a str, whether or not a text form could
            // be made for it.
            out["not_text"] = held.not_text;
            return out;
        },
        py::arg("values"), py::arg("examples"),
        "Five-digit ZIP check of an object column by the text form of each present value; "
        "also counts the present values that are not a str.");
    m.def(
        "zip5_numbers",
        [](const AnyArray& values, bool integer_form, std::size_t examples) {
            // any_of throws std::invalid_argument, which pybind11 turns into ValueError, for a
            // multi-dimensional array, a non-native byte order or an unsupported dtype.
            auto view = any_of(values);
            auto s = without_gil([&] { return nalvo::zip5_numbers(view, integer_form, examples); });
            return summary_dict(s);
        },
        py::arg("values"), py::arg("integer_form"), py::arg("examples"),
        "Five-digit ZIP check of a numeric column (NaN missing): with `integer_form` the "
        "whole numbers 10000 to 99999 are valid, otherwise no value is.");
    m.def(
        "prefix_split",
        [](const py::array& values, const std::optional<py::array>& mask, std::size_t chars) {
            HeldText held = read_text(values, NotStr::MissingOrOther);
            // `taken` lives outside the lambda so its data pointer stays valid inside it. With no
            // mask, nullptr is passed instead.
            std::vector<std::uint8_t> taken;
            if (mask) taken = read_flags(*mask, held.column.size(), "mask");
            auto split = without_gil([&] {
                return nalvo::split_by_prefix(held.column, mask ? taken.data() : nullptr, chars);
            });
            py::list keys;
            // make_str raises if a key's bytes are not valid UTF-8.
            for (auto key : split.keys) keys.append(make_str(key));
            return py::make_tuple(keys, to_numpy(split.offsets), to_numpy(split.rows));
        },
        py::arg("values"), py::arg("mask") = py::none(), py::arg("chars"),
        "The rows taken by `mask` (all text rows without one), grouped by their first "
        "`chars` characters: (sorted keys, offsets, rows), the rows of key k being "
        "rows[offsets[k]:offsets[k + 1]] in row order.");
    m.def(
        "first_row_lookup",
        [](const std::vector<py::array>& table_values, const std::vector<py::array>& query_values) {
            std::vector<HeldText> held;
            // Reserving every slot up front means push_back never reallocates. Without it, the
            // column pointers already stored in `table` and `query` would dangle after a
            // reallocation.
            held.reserve(table_values.size() + query_values.size());
            std::vector<const nalvo::TextColumn*> table, query;
            for (const auto& values : table_values) {
                held.push_back(read_text(values, NotStr::MissingOrOther));
                table.push_back(&held.back().column);
            }
            for (const auto& values : query_values) {
                held.push_back(read_text(values, NotStr::MissingOrOther));
                query.push_back(&held.back().column);
            }
            auto found = without_gil([&] { return nalvo::first_row_lookup(table, query); });
            return to_numpy(found);
        },
        py::arg("table_values"), py::arg("query_values"),
        "For each query row, the position of the first table row with the same key (text "
        "columns compared exactly; missing equals missing), or -1.");
    m.def(
        "text_heads",
        [](const py::array& values, const py::array_t<std::int64_t, py::array::forcecast>& rows,
           std::size_t chars) {
            HeldText held = read_text(values, NotStr::MissingOrOther);
            // `rows` is force-cast to int64. `out` is an object array, which numpy.empty fills
            // with None, so each slot already holds a reference that must be dropped before it is
            // replaced.
            const auto n = static_cast<std::size_t>(rows.shape(0));
            const std::int64_t* at = rows.data();
            py::array out = py::module_::import("numpy").attr("empty")(n, py::arg("dtype") = "O");
            auto** slots = static_cast<PyObject**>(out.mutable_data());
            // Codes repeat a great deal: one str per distinct head, shared by its rows; a
            // head of up to five digits is found by its number, any other by a hash.
            std::unordered_map<std::string_view, py::object, nalvo::TextHash> made;
            std::vector<py::object> by_number;
            // Offsets keep heads of different lengths apart. Heads of k digits have 10^k values,
            // and slot starts are 1 + 10 + … (k terms), giving 111111 slots in all. For example,
            // "42" goes to 11 + 42 = 53 and "042" to 111 + 42 = 153; the empty head takes slot 0.
            static constexpr std::size_t kNumberSlots[6] = {0, 1, 11, 111, 1111, 11111};
            for (std::size_t i = 0; i < n; ++i) {
                const auto row = at[i];
                // A bad position raises IndexError, and the partly filled `out` is discarded.
                if (row < 0 || static_cast<std::size_t>(row) >= held.column.size()) {
                    throw py::index_error("row position out of range");
                }
                // Both kMissing and kOther rows take this branch.
                if (held.column.kind[row] != nalvo::kText) {
                    // A value that is not text has no head: NaN, as pandas' slicing gives.
                    Py_XDECREF(slots[i]);
                    // The new float's reference is owned by the array slot.
                    slots[i] = PyFloat_FromDouble(std::numeric_limits<double>::quiet_NaN());
                    if (slots[i] == nullptr) throw py::error_already_set();
                    continue;
                }
                const std::string_view text = held.column.text[row];
                // The head is the prefix of `text` cut at head_bytes(text, chars) bytes.
                const std::string_view head = text.substr(0, nalvo::head_bytes(text, chars));
                PyObject* object = nullptr;
                if (head.size() <= 5) {
                    std::size_t number = 0;
                    bool digits = true;
                    for (char c : head) {
                        digits = digits && c >= '0' && c <= '9';
                        // `number` keeps accumulating after a non-digit, but it is used only when
                        // every byte was a digit. Five digits at most cannot overflow.
                        number = number * 10 + static_cast<std::size_t>(c - '0');
                    }
                    if (digits) {
                        // Heads of k digits take the slots from kNumberSlots[k] on.
                        if (by_number.empty()) by_number.resize(111111);
                        py::object& slot = by_number[kNumberSlots[head.size()] + number];
                        if (!slot) slot = make_str(head);
                        object = slot.ptr();
                    }
                }
                // Heads longer than five bytes or containing a non-digit are keyed by views into
                // the column's text, which stay valid while `values` lives.
                if (object == nullptr) {
                    auto found = made.find(head);
                    if (found == made.end()) found = made.emplace(head, make_str(head)).first;
                    object = found->second.ptr();
                }
                // The array takes its own reference. The pools' references are released when
                // `made` and `by_number` are destroyed at the end of the call, leaving each str
                // owned by the array slots.
                Py_INCREF(object);
                // This drops the None (or earlier value) that the slot held.
                Py_XDECREF(slots[i]);
                slots[i] = object;
            }
            return out;
        },
        py::arg("values"), py::arg("rows"), py::arg("chars"),
        "The first `chars` characters of the str at each of `rows` (NaN for a value that is "
        "not a str), as an object array.");
}
