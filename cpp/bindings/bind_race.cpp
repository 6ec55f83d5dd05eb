// The race estimate: surname cleaning and matching, GEOID shapes and parts, the choice of
// census level and the BISG products. Text columns arrive as one-dimensional NumPy object
// arrays (the values of a pandas column); the engine reads the UTF-8 bytes that CPython
// keeps for each str. Text results go back as object arrays in which equal values share
// one str, and a value that the engine left unchanged is the caller's own object.
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "convert.hpp"
#include "nalvo_engine/bisg.hpp"
#include "nalvo_engine/geoid.hpp"
#include "nalvo_engine/names.hpp"
#include "nalvo_engine/zip.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

namespace {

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

PyObject* const* object_slots(const py::array& values) {
    if (values.ndim() != 1) throw py::value_error("values must be one-dimensional");
    if (values.dtype().kind() != 'O') throw py::value_error("values must be an object array");
    if (values.shape(0) > 1 && values.strides(0) != static_cast<py::ssize_t>(sizeof(PyObject*))) {
        throw py::value_error("values must be a contiguous object array");
    }
    return static_cast<PyObject* const*>(values.data());
}

// The text of each str; other values are missing or of another kind. A str without a
// UTF-8 form (lone surrogates) counts as another kind.
nalvo::TextColumn read_text(const py::array& values) {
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

py::object make_str(std::string_view bytes) {
    PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

// An object array of n values, all None.
py::array object_array(std::size_t n) {
    return py::module_::import("numpy").attr("full")(n, py::none(), py::arg("dtype") = "O");
}

void put(py::array& out, std::size_t i, PyObject* object) {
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

std::vector<std::uint32_t> to_vector(const UInt32Array& a) {
    return std::vector<std::uint32_t>(a.data(), a.data() + a.size());
}

nalvo::Proportions proportions(const std::vector<FloatArray>& columns) {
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

void check_length(const py::array& a, std::size_t n, const char* what) {
    if (a.ndim() != 1 || static_cast<std::size_t>(a.shape(0)) != n) {
        throw py::value_error(std::string(what) + " differs in length from the people");
    }
}

py::tuple choice_tuple(const nalvo::GeoChoice& choice) {
    return py::make_tuple(to_numpy(choice.level), to_numpy(choice.row),
                          to_numpy(std::vector<std::int64_t>(choice.counts.begin(), choice.counts.end())));
}

}  // namespace

void bind_race(py::module_& m) {
    m.def(
        "surname_clean",
        [](const py::array& values, const UInt32Array& case_keys, const Int64Array& case_offsets,
           const UInt32Array& case_values, const UInt32Array& spaces, const py::function& fallback) {
            const nalvo::CaseMap map(to_vector(case_keys),
                                     std::vector<std::int64_t>(case_offsets.data(),
                                                               case_offsets.data() + case_offsets.size()),
                                     to_vector(case_values), to_vector(spaces));
            const nalvo::TextColumn names = read_text(values);
            nalvo::CleanedNames cleaned;
            {
                py::gil_scoped_release release;
                cleaned = nalvo::clean_surnames(names, map);
            }
            PyObject* const* slots = object_slots(values);
            const std::size_t n = names.size();
            py::array out = object_array(n);
            StrPool pool;
            py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
            py::object empty = make_str("");
            for (std::size_t i = 0; i < n; ++i) {
                const std::string_view text(cleaned.bytes.data() + cleaned.offsets[i],
                                            static_cast<std::size_t>(cleaned.offsets[i + 1] - cleaned.offsets[i]));
                if (names.kind[i] == nalvo::kMissing) {
                    put(out, i, empty.ptr());
                } else if (names.kind[i] != nalvo::kText) {
                    // A str without a UTF-8 form (lone surrogates) is cleaned by the
                    // interpreter itself; anything else that is not text gives NaN.
                    if (PyUnicode_Check(slots[i])) {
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
            const nalvo::CaseMap map(to_vector(case_keys),
                                     std::vector<std::int64_t>(case_offsets.data(),
                                                               case_offsets.data() + case_offsets.size()),
                                     to_vector(case_values), {});
            PyObject* const* slots = object_slots(values);
            const nalvo::TextColumn column = read_text(values);
            const std::size_t n = column.size();
            py::array out = object_array(n);
            py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
            std::string upper;
            std::vector<std::uint32_t> scratch;
            for (std::size_t i = 0; i < n; ++i) {
                if (column.kind[i] == nalvo::kMissing) {
                    put(out, i, slots[i]);
                } else if (column.kind[i] != nalvo::kText) {
                    if (!PyUnicode_Check(slots[i])) {
                        put(out, i, nan.ptr());
                        continue;
                    }
                    PyObject* made = PyObject_CallMethod(slots[i], "upper", nullptr);
                    if (made == nullptr) throw py::error_already_set();
                    put(out, i, py::reinterpret_steal<py::object>(made).ptr());
                } else {
                    upper.clear();
                    nalvo::upper_text(column.text[i], map, upper, scratch);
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
            const auto n = static_cast<std::size_t>(values.shape(0));
            const MissingTest is_missing;
            std::vector<std::size_t> missing;
            for (std::size_t i = 0; i < n; ++i) {
                if (!PyUnicode_Check(slots[i]) && is_missing(slots[i])) missing.push_back(i);
            }
            if (missing.empty()) return py::none();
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
            const std::vector<std::uint32_t> space_list = to_vector(spaces);
            const nalvo::CaseMap map({}, {0}, {}, space_list);
            py::array out = object_array(n);
            py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
            std::vector<std::uint32_t> scratch;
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
                const std::string_view stripped = nalvo::strip_spaces(text, map);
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
            check_length(usable, table.size(), "usable");
            nalvo::SurnameMatch match;
            {
                py::gil_scoped_release release;
                match = nalvo::match_surnames(names, table, usable.data());
            }
            PyObject* const* slots = object_slots(names_values);
            const std::size_t n = names.size();
            py::array clean = object_array(n);
            StrPool pool;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t group = match.group[i];
                if (group == 0) {
                    put(clean, i, slots[i]);
                } else if (group < 5) {
                    const auto from = match.key_offsets[i];
                    put(clean, i,
                        pool.get(std::string_view(match.keys.data() + from,
                                                  static_cast<std::size_t>(match.key_offsets[i + 1] - from))));
                }
            }
            return py::make_tuple(to_numpy(match.group), to_numpy(match.row), clean,
                                  to_numpy(std::vector<std::int64_t>(match.counts.begin(), match.counts.end())));
        },
        py::arg("names"), py::arg("table_keys"), py::arg("usable"),
        "Matches cleaned surnames against the table's keys, exactly and by the four "
        "alternative keys: (group 0-5 per name, table row or -1, the form that matched or "
        "None, rows per group).");
    m.def(
        "geoid_classes",
        [](const py::array& values) {
            const nalvo::TextColumn column = read_text(values);
            nalvo::GeoidClasses classes;
            {
                py::gil_scoped_release release;
                classes = nalvo::classify_geoids(column);
            }
            return py::make_tuple(
                to_numpy(classes.shape),
                to_numpy(std::vector<std::int64_t>(classes.counts.begin(), classes.counts.end())),
                classes.not_text);
        },
        py::arg("values"),
        "The shape of each GEOID (0 to 4, 5 invalid), the rows per shape, and the number of "
        "present values that are not text.");
    m.def(
        "geoid_parts",
        [](const py::array& values, const UInt8Array& shapes) {
            const nalvo::TextColumn column = read_text(values);
            const std::size_t n = column.size();
            check_length(shapes, n, "shapes");
            const std::uint8_t* shape = shapes.data();
            py::object empty = make_str("");
            py::list parts;
            for (const auto& part : nalvo::kGeoidParts) {
                py::array out = object_array(n);
                PartPool pool(part[1], n >= 4096);
                for (std::size_t i = 0; i < n; ++i) {
                    if (shape[i] < nalvo::kInvalidGeoid && column.kind[i] == nalvo::kText) {
                        const std::string_view text = column.text[i];
                        put(out, i, pool.get(part[0] <= text.size() ? text.substr(part[0], part[1])
                                                                     : std::string_view()));
                    } else {
                        put(out, i, empty.ptr());
                    }
                }
                parts.append(out);
            }
            return parts;
        },
        py::arg("values"), py::arg("shapes"),
        "The parts STATE, COUNTY, TRACT, BLKGRP and ZCTA5 of each GEOID of a valid shape, "
        "empty text for the others.");
    m.def(
        "geo_choose",
        [](const std::vector<py::array>& people_values, const std::vector<py::array>& table_values,
           const py::array_t<std::int8_t, py::array::c_style | py::array::forcecast>& table_level,
           const std::vector<FloatArray>& proportions_columns) {
            if (people_values.size() != 5 || table_values.size() != 5) {
                throw py::value_error("five key columns are needed on each side");
            }
            std::vector<nalvo::TextColumn> held;
            held.reserve(10);
            std::array<const nalvo::TextColumn*, 5> people{}, table{};
            for (std::size_t k = 0; k < 5; ++k) {
                held.push_back(read_text(people_values[k]));
                people[k] = &held.back();
            }
            for (std::size_t k = 0; k < 5; ++k) {
                held.push_back(read_text(table_values[k]));
                table[k] = &held.back();
            }
            check_length(table_level, table[0]->size(), "table_level");
            const nalvo::Proportions p = proportions(proportions_columns);
            nalvo::GeoChoice choice;
            {
                py::gil_scoped_release release;
                choice = nalvo::choose_geography_by_columns(people, table, table_level.data(), p);
            }
            return choice_tuple(choice);
        },
        py::arg("people"), py::arg("table"), py::arg("table_level"), py::arg("proportions"),
        "Per person the finest usable level (0 block group, 1 tract, 2 ZCTA, 3 none) and the "
        "table row that applies, from the columns STATE, COUNTY, TRACT, BLKGRP and ZCTA5 of "
        "both sides, and the people per level.");
    m.def(
        "geo_choose_by_geoid",
        [](const py::array& geoid_values, const UInt8Array& shapes, const std::vector<py::array>& table_values,
           const py::array_t<std::int8_t, py::array::c_style | py::array::forcecast>& table_level,
           const std::vector<FloatArray>& proportions_columns) {
            if (table_values.size() != 5) throw py::value_error("five key columns are needed");
            const nalvo::TextColumn geoids = read_text(geoid_values);
            check_length(shapes, geoids.size(), "shapes");
            std::vector<nalvo::TextColumn> held;
            held.reserve(5);
            std::array<const nalvo::TextColumn*, 5> table{};
            for (std::size_t k = 0; k < 5; ++k) {
                held.push_back(read_text(table_values[k]));
                table[k] = &held.back();
            }
            check_length(table_level, table[0]->size(), "table_level");
            const nalvo::Proportions p = proportions(proportions_columns);
            nalvo::GeoChoice choice;
            {
                py::gil_scoped_release release;
                choice = nalvo::choose_geography_by_geoid(geoids, shapes.data(), table, table_level.data(), p);
            }
            return choice_tuple(choice);
        },
        py::arg("geoids"), py::arg("shapes"), py::arg("table"), py::arg("table_level"), py::arg("proportions"),
        "The same, with each person's parts cut from the GEOID of a valid shape (empty text "
        "for the others).");
    m.def(
        "usable_rows",
        [](const std::vector<FloatArray>& table, const Int64Array& rows) {
            const nalvo::Proportions p = proportions(table);
            const auto n = static_cast<std::size_t>(rows.size());
            py::array_t<bool> out(static_cast<py::ssize_t>(n));
            bool* flags = out.mutable_data();
            const std::int64_t* at = rows.data();
            for (std::size_t i = 0; i < n; ++i) {
                if (at[i] >= static_cast<std::int64_t>(p.rows)) throw py::index_error("row out of range");
                flags[i] = nalvo::usable_row(p, at[i]);
            }
            return out;
        },
        py::arg("table"), py::arg("rows"),
        "Whether each given table row (-1: none) has usable proportions.");
    m.def(
        "bisg_products",
        [](const std::vector<FloatArray>& surname, const Int64Array& surname_row,
           const std::vector<FloatArray>& geography, const Int64Array& geography_row) {
            const nalvo::Proportions s = proportions(surname);
            const nalvo::Proportions g = proportions(geography);
            const auto n = static_cast<std::size_t>(surname_row.size());
            check_length(geography_row, n, "geography_row");
            // One (7, n) array: row 0 DENOM, rows 1 to 6 the probabilities, each contiguous.
            py::array_t<double> block({static_cast<py::ssize_t>(7), static_cast<py::ssize_t>(n)});
            std::array<double*, 7> out{};
            for (std::size_t k = 0; k < 7; ++k) out[k] = block.mutable_data() + k * n;
            {
                py::gil_scoped_release release;
                nalvo::bisg_products(s, surname_row.data(), g, geography_row.data(), n, out);
            }
            return block;
        },
        py::arg("surname"), py::arg("surname_row"), py::arg("geography"), py::arg("geography_row"),
        "DENOM and the six BISG probabilities of each person from the rows of the surname "
        "and the geographic table (-1: missing proportions).");
    m.def(
        "bucket_ranks",
        [](const UInt8Array& codes, std::size_t buckets) {
            std::vector<std::int64_t> ranks;
            {
                py::gil_scoped_release release;
                ranks = nalvo::bucket_ranks(codes.data(), static_cast<std::size_t>(codes.size()), buckets);
            }
            return to_numpy(ranks);
        },
        py::arg("codes"), py::arg("buckets"),
        "Each row's position once the rows are ordered by their code, stably.");
}
