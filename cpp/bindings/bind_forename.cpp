// First names. The names and the table's names arrive as one-dimensional NumPy object
// arrays (the values of pandas columns); the engine reads the UTF-8 bytes that CPython
// keeps for each str, so no text is copied. Values that are not a str take no part.
#include <string>
#include <tuple>
#include <vector>

#include "convert.hpp"
#include "nalvo_engine/forename.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

namespace {

nalvo::TextColumn read_names(const py::array& values, const char* what) {
    if (values.ndim() != 1 || values.dtype().kind() != 'O') {
        throw py::value_error(std::string(what) + " must be a one-dimensional object array");
    }
    const auto rows = static_cast<std::size_t>(values.shape(0));
    nalvo::TextColumn column;
    column.text.resize(rows);
    column.kind.assign(rows, nalvo::kOther);
    const char* base = static_cast<const char*>(values.data());
    for (std::size_t i = 0; i < rows; ++i) {
        PyObject* value = *reinterpret_cast<PyObject* const*>(base + i * values.strides(0));
        if (!PyUnicode_Check(value)) continue;
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(value, &size);
        if (data == nullptr) {
            PyErr_Clear();  // a str without a UTF-8 form (lone surrogates) matches nothing
            continue;
        }
        column.text[i] = std::string_view(data, static_cast<std::size_t>(size));
        column.kind[i] = nalvo::kText;
    }
    return column;
}

template <typename T>
std::vector<T> read_vector(const py::array_t<T, py::array::c_style | py::array::forcecast>& a) {
    return std::vector<T>(a.data(), a.data() + a.size());
}

}  // namespace

void bind_forename(py::module_& m) {
    m.def(
        "match_forenames",
        [](const py::array& names, const py::array& table_names,
           const std::vector<std::tuple<std::vector<std::string>, std::string>>& strategies,
           const py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>& upper_from,
           const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& upper_offsets,
           const py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>& upper_to) {
            const nalvo::TextColumn people = read_names(names, "names");
            const nalvo::TextColumn table = read_names(table_names, "table_names");
            std::vector<nalvo::NameStrategy> rules;
            for (const auto& [removed, split] : strategies) rules.push_back({removed, split});
            nalvo::UpperCaseMap upper{read_vector(upper_from), read_vector(upper_offsets),
                                      read_vector(upper_to)};
            nalvo::ForenameMatch match;
            {
                py::gil_scoped_release release;
                match = nalvo::match_forenames(people, table, rules, upper);
            }
            return py::make_tuple(to_numpy(match.order), to_numpy(match.counts),
                                  to_numpy(match.table_row));
        },
        py::arg("names"), py::arg("table_names"), py::arg("strategies"), py::arg("upper_from"),
        py::arg("upper_offsets"), py::arg("upper_to"),
        "Matches upper-cased names against the table's names, trying each strategy "
        "(characters removed, split character or '') in turn: (order, counts, table_row); "
        "order lists the rows matched by each strategy and then the unmatched ones, "
        "table_row the first table row of each (-1 unmatched), counts the rows per "
        "strategy and the unmatched ones.");
}
