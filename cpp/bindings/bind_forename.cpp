// First names. The names and the table's names arrive as one-dimensional NumPy object
// arrays (text_column.hpp); values that are not a str take no part.
#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "convert.hpp"
#include "without_gil.hpp"
#include "text_column.hpp"
#include "nalvo_engine/forename.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

namespace {

// Rejects anything but a one-dimensional NumPy array of dtype object and names the argument in the
// message; it runs before any row is read.
void check_names(const py::array& values, const char* what) {
    if (values.ndim() != 1 || values.dtype().kind() != 'O') {
        throw py::value_error(std::string(what) + " must be a one-dimensional object array");
    }
}

// Names are read a block at a time, so the views of all of them are never held at once;
// a block is small enough that its str objects are still in the cache when it is matched.
constexpr std::size_t kBlock = 1 << 12;

}  // namespace

void bind_forename(py::module_& m) {
    m.def(
        "match_forenames",
        [](const py::array& names, const py::array& table_names,
           const std::vector<std::tuple<std::vector<std::string>, std::string>>& strategies,
           const CodePoints& upper_from, const Offsets& upper_offsets, const CodePoints& upper_to) {
            check_names(names, "names");
            check_names(table_names, "table_names");
            // Table rows are held in the int32 vector found, so a table with more than INT32_MAX
            // rows is rejected before any matching.
            if (static_cast<std::size_t>(table_names.shape(0)) > static_cast<std::size_t>(INT32_MAX)) {
                throw py::value_error("the forename table has too many rows");
            }
            const auto rows = static_cast<std::size_t>(names.shape(0));
            // The table is read in full once, with values that are not a str handled as
            // NotStr::Other, and the matcher built from it is reused for every block of names.
            const nalvo::TextColumn table = read_text(table_names, NotStr::Other).column;
            std::vector<nalvo::NameStrategy> rules;
            // Each Python (removed, split) tuple becomes one NameStrategy; their list order is the
            // order in which strategies are tried and the numbering that strategy_of holds.
            for (const auto& [removed, split] : strategies) rules.push_back({removed, split});
            nalvo::CaseMap upper = case_map(upper_from, upper_offsets, upper_to);
            std::vector<std::int32_t> strategy_of(rows), found(rows);
            // The matcher is built inside without_gil from the already converted table, rules and
            // case map; upper is moved in, so it must not be used after this line.
            auto matcher = without_gil([&] {
                return std::make_unique<nalvo::ForenameMatcher>(table, rules, std::move(upper));
            });
            // Each block of kBlock names is converted while holding the interpreter and then
            // matched inside without_gil; results are written at offset start, so the second block
            // fills rows 4096 to 8191 of strategy_of and found.
            for (std::size_t start = 0; start < rows; start += kBlock) {
                const std::size_t end = std::min(rows, start + kBlock);
                const nalvo::TextColumn block = read_text(names, NotStr::Other, start, end).column;
                without_gil([&] {
                    matcher->match(block, strategy_of.data() + start, found.data() + start);
                });
            }
            // Both output arrays are allocated before the final engine call so that their raw
            // pointers can be written inside without_gil.
            py::array_t<std::int64_t> order(static_cast<py::ssize_t>(rows));
            py::array_t<std::int64_t> table_row(static_cast<py::ssize_t>(rows));
            std::int64_t* order_out = order.mutable_data();
            std::int64_t* table_row_out = table_row.mutable_data();
            // order_by_strategy groups the rows by their strategy number in strategy_of and their
            // hit in found, fills order and table_row through the raw pointers, and returns the
            // row counts.
            auto counts = without_gil([&] {
                return nalvo::order_by_strategy(strategy_of.data(), found.data(), rows,
                                                rules.size(), order_out, table_row_out);
            });
            return py::make_tuple(order, to_numpy(counts), table_row);
        },
        py::arg("names"), py::arg("table_names"), py::arg("strategies"), py::arg("upper_from"),
        py::arg("upper_offsets"), py::arg("upper_to"),
        "Matches upper-cased names against the table's names, trying each strategy "
        "(characters removed, split character or '') in turn: (order, counts, table_row); "
        "order lists the rows matched by each strategy and then the unmatched ones, "
        "table_row the first table row of each (-1 unmatched), counts the rows per "
        "strategy and the unmatched ones.");
}
