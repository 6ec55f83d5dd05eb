// The race estimate's surname and text kernels: cleaning, upper case, filling and
// stripping of text columns, and the surname match. The GEOID and census-level kernels are
// in bind_race_geography.cpp.
#include "race_bind.hpp"
#include "nalvo_engine/names.hpp"

namespace py = pybind11;
using namespace nalvo_race_bind;

void bind_race_geography(py::module_& m);
void bind_race_parts(py::module_& m);

// bind_race registers surname_clean, text_upper, text_fill, text_strip and surname_match on m. It
// then hands the same module to the geography and parts binders, so one call registers every race
// kernel.
void bind_race(py::module_& m) {
    m.def(
        "surname_clean",
        [](const py::array& values, const UInt32Array& case_keys, const Int64Array& case_offsets,
           const UInt32Array& case_values, const UInt32Array& spaces, const py::function& fallback) {
            // Builds the upper-case mapping and the white space set from the four arrays. Cleaning
            // needs both, while text_upper further down needs only the mapping.
            const nalvo::CaseMap map = nalvo_bind::case_map(case_keys, case_offsets, case_values, spaces);
            // read_text gives each row a kind (text, missing or other) and, for text, a view of
            // its UTF-8 bytes. All later branches test that kind.
            const nalvo::TextColumn names = read_text(values);
            // The cleaning reads only the column and the map, not Python objects, so it can run
            // with the GIL released.
            auto cleaned = without_gil([&] { return nalvo::clean_surnames(names, map); });
            // The raw object pointers of the input array let an unchanged name be handed back as
            // the very same str object instead of a new one.
            PyObject* const* slots = object_slots(values);
            const std::size_t n = names.size();
            py::array out = object_array(n);
            StrPool pool;
            // NaN and empty text are made once and put into every row that needs them, rather than
            // one object per row.
            py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
            py::object empty = make_str("");
            for (std::size_t i = 0; i < n; ++i) {
                // The cleaned text is one byte buffer with n + 1 offsets, and row i spans
                // offsets[i] to offsets[i + 1]. For example, offsets {0, 5, 5, 9} make row 1 empty
                // and row 2 bytes 5 to 8.
                const std::string_view text(cleaned.bytes.data() + cleaned.offsets[i],
                                            static_cast<std::size_t>(cleaned.offsets[i + 1] - cleaned.offsets[i]));
                // Missing rows are tested first, so they become empty text whatever the cleaning
                // produced for them.
                if (names.kind[i] == nalvo::kMissing) {
                    put(out, i, empty.ptr());
                } else if (names.kind[i] != nalvo::kText) {
                    // A str without a UTF-8 form (lone surrogates) is cleaned by the
                    // interpreter itself; anything else that is not text gives NaN.
                    if (PyUnicode_Check(slots[i])) {
                        // The fallback is a Python callable given by the caller, and whatever it
                        // returns is stored unchanged.
                        py::object made = fallback(py::handle(slots[i]));
                        put(out, i, made.ptr());
                    } else {
                        put(out, i, nan.ptr());
                    }
                } else if (text == names.text[i]) {
                    put(out, i, slots[i]);
                } else {
                    put(out, i, pool.get(text));
                }
            }
            return out;
        },
        py::arg("values"), py::arg("case_keys"), py::arg("case_offsets"), py::arg("case_values"),
        py::arg("spaces"), py::arg("fallback"),
        "Cleaned surnames: missing values become empty text, values that are not text NaN; "
        "text is upper-cased by the given mapping, stripped of the given white space at both "
        "ends, reduced to A-Z, blanks and hyphens, and loses one trailing suffix.");
    m.def(
        "text_upper",
        [](const py::array& values, const UInt32Array& case_keys, const Int64Array& case_offsets,
           const UInt32Array& case_values) {
            // No white space set is passed here: upper-casing needs only the mapping.
            const nalvo::CaseMap map = nalvo_bind::case_map(case_keys, case_offsets, case_values);
            PyObject* const* slots = object_slots(values);
            const nalvo::TextColumn column = read_text(values);
            const std::size_t n = column.size();
            py::array out = object_array(n);
            py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
            std::string upper;
            for (std::size_t i = 0; i < n; ++i) {
                if (column.kind[i] == nalvo::kMissing) {
                    // Unlike surname_clean, missing values keep their own object rather than
                    // becoming empty text.
                    put(out, i, slots[i]);
                } else if (column.kind[i] != nalvo::kText) {
                    if (!PyUnicode_Check(slots[i])) {
                        put(out, i, nan.ptr());
                        continue;
                    }
                    // A str with no UTF-8 form is upper-cased by Python's own str.upper. The call
                    // returns a new reference, or null with the Python error set, which the next
                    // line rethrows.
                    PyObject* made = PyObject_CallMethod(slots[i], "upper", nullptr);
                    if (made == nullptr) throw py::error_already_set();
                    // The temporary object owns the reference the call returned and releases it
                    // when the statement ends.
                    put(out, i, py::reinterpret_steal<py::object>(made).ptr());
                } else {
                    // One buffer is reused for every row; it must be cleared because append_upper
                    // appends to it.
                    upper.clear();
                    map.append_upper(column.text[i], upper);
                    // Equal text keeps the original object: "SMITH" is returned as is, while
                    // "Smith" gets a new str "SMITH".
                    if (upper == column.text[i]) {
                        put(out, i, slots[i]);
                    } else {
                        put(out, i, make_str(upper).ptr());
                    }
                }
            }
            return out;
        },
        py::arg("values"), py::arg("case_keys"), py::arg("case_offsets"), py::arg("case_values"),
        "``str.upper`` of each str by the given mapping; missing values kept, other values NaN.");
    m.def(
        "text_fill",
        [](const py::array& values) -> py::object {
            PyObject* const* slots = object_slots(values);
            // The length is taken from the first dimension, so values is read as a one-dimensional
            // object array.
            const auto n = static_cast<std::size_t>(values.shape(0));
            const MissingTest is_missing;
            std::vector<std::size_t> missing;
            for (std::size_t i = 0; i < n; ++i) {
                // The str check comes first, so strings never reach the missing test; only non-str
                // values that the test flags are collected.
                if (!PyUnicode_Check(slots[i]) && is_missing(slots[i])) missing.push_back(i);
            }
            // Returning None when nothing is missing lets the caller keep its array without any
            // copy.
            if (missing.empty()) return py::none();
            // numpy.array copies by default, so the caller's array stays untouched and only the
            // copy is filled.
            py::array out = py::module_::import("numpy").attr("array")(values, py::arg("dtype") = "O");
            py::object empty = make_str("");
            for (std::size_t i : missing) put(out, i, empty.ptr());
            return out;
        },
        py::arg("values"),
        "The values with every missing value replaced by empty text, or None when none is "
        "missing.");
    m.def(
        "text_strip",
        [](const py::array& values, const UInt32Array& spaces) {
            PyObject* const* slots = object_slots(values);
            const auto n = static_cast<std::size_t>(values.shape(0));
            const nalvo::TextColumn column = read_text(values);
            // A map with no case keys (one offset, zero entries) and only the given spaces; it is
            // used for nothing but its strip.
            const nalvo::CaseMap map({}, {0}, {}, nalvo_bind::vector_of(spaces));
            py::array out = object_array(n);
            py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
            for (std::size_t i = 0; i < n; ++i) {
                if (column.kind[i] == nalvo::kMissing) {
                    put(out, i, slots[i]);
                    continue;
                }
                if (column.kind[i] != nalvo::kText) {
                    if (!PyUnicode_Check(slots[i])) {
                        put(out, i, nan.ptr());
                        continue;
                    }
                    // A str without a UTF-8 form: the interpreter strips it.
                    PyObject* made = PyObject_CallMethod(slots[i], "strip", nullptr);
                    if (made == nullptr) throw py::error_already_set();
                    put(out, i, py::reinterpret_steal<py::object>(made).ptr());
                    continue;
                }
                const std::string_view text = column.text[i];
                const std::string_view stripped = map.strip(text);
                // strip returns a part of the text, so an equal size means nothing was removed and
                // the original object is kept.
                if (stripped.size() == text.size()) {
                    put(out, i, slots[i]);
                } else {
                    put(out, i, make_str(stripped).ptr());
                }
            }
            return out;
        },
        py::arg("values"), py::arg("spaces"),
        "The values with white space removed at both ends of each str; missing values kept, "
        "other values NaN.");
    m.def(
        "surname_match",
        [](const py::array& names_values, const py::array& table_values, const UInt8Array& usable) {
            const nalvo::TextColumn names = read_text(names_values);
            const nalvo::TextColumn table = read_text(table_values);
            // usable holds one flag per table row and decides which rows a match may land on.
            check_length(usable, table.size(), "usable");
            // Matching reads only the two columns and the flags, so it runs without the GIL.
            auto match = without_gil([&] {
                return nalvo::match_surnames(names, table, usable.data());
            });
            PyObject* const* slots = object_slots(names_values);
            const std::size_t n = names.size();
            py::array clean = object_array(n);
            StrPool pool;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t group = match.group[i];
                // Group 0 is an exact match, so the name itself is the form that matched and its
                // object is reused.
                if (group == 0) {
                    put(clean, i, slots[i]);
                } else if (group < 5) {
                    const auto from = match.key_offsets[i];
                    put(clean, i,
                        pool.get(std::string_view(match.keys.data() + from,
                                                  static_cast<std::size_t>(match.key_offsets[i + 1] - from))));
                }
            }
            // counts is copied into an int64 vector so the last array is int64. The tuple order is
            // group, row, clean, counts.
            return py::make_tuple(to_numpy(match.group), to_numpy(match.row), clean,
                                  to_numpy(std::vector<std::int64_t>(match.counts.begin(), match.counts.end())));
        },
        py::arg("names"), py::arg("table_keys"), py::arg("usable"),
        "Matches cleaned surnames against the table's keys, exactly and by the four "
        "alternative keys: (group 0-5 per name, table row or -1, the form that matched or "
        "None, rows per group).");
    bind_race_geography(m);
    bind_race_parts(m);
}
