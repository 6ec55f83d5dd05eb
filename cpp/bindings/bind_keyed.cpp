/*
 * Binds keyed tallies and the code-building steps that feed them. factorize_words turns values
 * (object identities or 64-bit integers) into int32 codes over a row range and can be seeded with
 * known words. renumber_codes maps codes through a remap array in place. keyed_tally and
 * checked_keyed_tally read signed integer key codes and return tables of keys by membership
 * columns. codes_of describes a codes array to the engine by pointer, length, stride and width
 * without copying, and keyed_dict turns each flat engine result into a keys by columns float64
 * table.
 */
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "convert.hpp"
#include "without_gil.hpp"
#include "nalvo_engine/keyed.hpp"

namespace py = pybind11;
using namespace nalvo_bind;

namespace {

// Accepts signed integers of 1, 2, 4 or 8 bytes in native byte order; the byte stride is passed
// on, so a strided view needs no copy here, and the returned KeyCodes holds only a pointer into a.
nalvo::KeyCodes codes_of(const py::array& a) {
    if (a.ndim() != 1) throw std::invalid_argument("expected a one-dimensional array of codes");
    const auto dtype = a.dtype();
    const auto size = dtype.itemsize();
    // Kind 'i' excludes unsigned integers, so a uint8 code array is rejected even though its width
    // is allowed.
    if (dtype.kind() != 'i' || !(size == 1 || size == 2 || size == 4 || size == 8))
        throw std::invalid_argument("key codes must be signed integers");
    if (!dtype.attr("isnative").cast<bool>())
        throw std::invalid_argument("key codes must be in native byte order");
    nalvo::KeyCodes c;
    c.data = static_cast<const char*>(a.data());
    c.size = static_cast<std::size_t>(a.shape(0));
    c.stride = a.strides(0);
    c.width = static_cast<int>(size);
    return c;
}

py::array_t<double> table_of(const std::vector<double>& values, std::size_t keys,
                             std::size_t columns) {
    // values is read as row-major keys by columns: with keys = 3 and columns = 2, values[3] lands
    // at row 1, column 1. The copy writes values.size() doubles, which must equal keys * columns.
    py::array_t<double> out({static_cast<py::ssize_t>(keys), static_cast<py::ssize_t>(columns)});
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// Every table has the result's keys by columns shape, and rows, the row count of each key, stays
// one-dimensional.
py::dict keyed_dict(const nalvo::KeyedTallyResult& r) {
    py::dict out;
    out["rows"] = to_numpy(r.rows);
    out["count"] = table_of(r.count, r.keys, r.columns);
    out["total"] = table_of(r.total, r.keys, r.columns);
    out["favorable"] = table_of(r.favorable, r.keys, r.columns);
    out["favorable_count"] = table_of(r.favorable_count, r.keys, r.columns);
    out["label"] = table_of(r.label, r.keys, r.columns);
    out["label_count"] = table_of(r.label_count, r.keys, r.columns);
    out["infinite"] = table_of(r.infinite, r.keys, r.columns);
    return out;
}

}  // namespace

void bind_keyed(py::module_& m) {
    m.def(
        "keyed_tally",
        [](const std::vector<AnyArray>& members, const py::array& codes, std::size_t keys,
           std::size_t rows, std::size_t start, std::size_t stop, const OptAnyArray& weight,
           const OptAnyArray& outcome, const OptAnyArray& label) {
            auto columns = any_of(members);
            // key_codes only points into codes, which the Python call keeps referenced throughout,
            // so the engine can read it inside without_gil.
            auto key_codes = codes_of(codes);
            auto w = any_of(weight), o = any_of(outcome), l = any_of(label);
            auto r = without_gil([&] {
                return nalvo::keyed_tally(columns, key_codes, keys, w, o, l, rows, start, stop);
            });
            return keyed_dict(r);
        },
        py::arg("members"), py::arg("codes"), py::arg("keys"), py::arg("rows"),
        py::arg("start"), py::arg("stop"), py::arg("weight") = py::none(),
        py::arg("outcome") = py::none(), py::arg("label") = py::none(),
        "group_tally of the rows [start, stop) of each key: tables of keys by membership "
        "columns, and the number of rows of each key.");
    m.def(
        "checked_keyed_tally",
        [](const std::vector<AnyArray>& members, const std::vector<int>& category,
           std::size_t categories, const py::array& codes, std::size_t keys, std::size_t rows,
           std::size_t start, std::size_t stop, const OptAnyArray& weight,
           const OptAnyArray& outcome, const OptAnyArray& label) {
            auto columns = any_of(members);
            auto key_codes = codes_of(codes);
            auto w = any_of(weight), o = any_of(outcome), l = any_of(label);
            // checked_keyed_tally fills scans in the same pass, and add_tally_scans then merges it
            // into the dict after the tally tables.
            nalvo::TallyScans scans;
            auto r = without_gil([&] {
                return nalvo::checked_keyed_tally(columns, category, categories, key_codes, keys,
                                                  w, o, l, rows, start, stop, scans);
            });
            py::dict out = keyed_dict(r);
            add_tally_scans(out, scans);
            return out;
        },
        py::arg("members"), py::arg("category"), py::arg("categories"), py::arg("codes"),
        py::arg("keys"), py::arg("rows"), py::arg("start"), py::arg("stop"),
        py::arg("weight") = py::none(), py::arg("outcome") = py::none(),
        py::arg("label") = py::none(),
        "keyed_tally of the rows [start, stop) with scan_groups of the membership columns "
        "and scan_values of the weights, outcome and label, in one pass.");
    m.def(
        "factorize_words",
        [](const py::array& values, std::size_t start, std::size_t stop,
           py::array_t<std::int32_t, py::array::c_style> codes, std::size_t max_distinct,
           std::optional<py::array_t<std::uint64_t, py::array::c_style>> known) {
            // Only object arrays and native 64-bit signed or unsigned integers qualify, because
            // each element is read as one 64-bit word: the object pointer itself, or the integer
            // value.
            if (values.ndim() != 1) throw std::invalid_argument("expected a one-dimensional array");
            const auto dtype = values.dtype();
            const char kind = dtype.kind();
            const bool words = kind == 'O' || ((kind == 'i' || kind == 'u') && dtype.itemsize() == 8 &&
                                               dtype.attr("isnative").cast<bool>());
            if (!words) throw std::invalid_argument("expected an object or 64-bit integer array");
            const auto n = static_cast<std::size_t>(values.shape(0));
            // codes must have one int32 slot per value, because the results are written to
            // codes[start:stop] through out.
            if (codes.ndim() != 1 || static_cast<std::size_t>(codes.shape(0)) != n)
                throw std::invalid_argument("the codes must have one element per value");
            if (start > stop || stop > n) throw std::invalid_argument("row range outside the values");
            // The limit is capped at INT32_MAX so that every code fits in the int32 codes.
            const auto limit =
                std::min<std::size_t>(max_distinct, std::numeric_limits<std::int32_t>::max());
            const auto stride = values.strides(0);
            // data and out are moved to row start, so the engine sees positions 0 to stop - start
            // - 1 and r.first is relative to start.
            const char* data = static_cast<const char*>(values.data()) +
                               static_cast<std::ptrdiff_t>(start) * stride;
            std::int32_t* out = codes.mutable_data() + start;
            const std::uint64_t* seed = nullptr;
            std::size_t seeded = 0;
            // Known words take codes 0, 1, ... before any new word; seeded is their count.
            if (known) {
                if (known->ndim() != 1) throw std::invalid_argument("expected one-dimensional known words");
                seed = known->data();
                seeded = static_cast<std::size_t>(known->shape(0));
            }
            // Object arrays: only the pointers are read, never the objects themselves.
            const auto r = without_gil([&] {
                return nalvo::factorize_words(data, stop - start, stride, out, limit, seed, seeded);
            });
            // Positions in r.first are shifted back to absolute rows: with start = 1000, a first
            // appearance at position 5 is reported as row 1005. The word at that row is copied
            // with memcpy, which reads its 8 bytes regardless of alignment or element type.
            std::vector<std::int64_t> first(r.first.size());
            py::array_t<std::uint64_t> found(static_cast<py::ssize_t>(r.first.size()));
            std::uint64_t* word = found.mutable_data();
            for (std::size_t k = 0; k < first.size(); ++k) {
                first[k] = static_cast<std::int64_t>(r.first[k] + start);
                std::memcpy(&word[k], data + static_cast<std::ptrdiff_t>(r.first[k]) * stride,
                            sizeof(std::uint64_t));
            }
            return py::make_tuple(to_numpy(first), found, r.complete);
        },
        py::arg("values"), py::arg("start"), py::arg("stop"), py::arg("codes").noconvert(),
        py::arg("max_distinct"), py::arg("known") = py::none(),
        "Codes of the distinct 64-bit words (object identities, or integers) of the values "
        "[start, stop), written to codes[start:stop]: the distinct `known` words (if "
        "given) have codes 0, 1, ... in their order, the others the next codes in order of "
        "first appearance. Returns the row of each of the others' first appearance, those "
        "words themselves, and whether the codes are complete (false when more than "
        "`max_distinct` words, the known ones counted, were found).");
    m.def(
        "renumber_codes",
        [](py::array_t<std::int32_t, py::array::c_style> codes, std::size_t start,
           std::size_t stop, py::array_t<std::int32_t, py::array::c_style> remap) {
            // Both arrays must already be int32, since noconvert rules out a converted copy; codes
            // is rewritten in place over [start, stop).
            if (codes.ndim() != 1 || remap.ndim() != 1)
                throw std::invalid_argument("expected one-dimensional arrays");
            const auto n = static_cast<std::size_t>(codes.shape(0));
            if (start > stop || stop > n) throw std::invalid_argument("row range outside the codes");
            const auto size = static_cast<std::uint64_t>(remap.shape(0));
            std::int32_t* out = codes.mutable_data();
            const std::int32_t* to = remap.data();
            // bad is only set inside the lambda, and the exception is raised after without_gil
            // returns, so no Python exception is created inside it.
            bool bad = false;
            without_gil([&] {
                for (std::size_t i = start; i < stop; ++i) {
                    const std::int32_t code = out[i];
                    // A negative code, or one at or past remap's length, stops the loop, and rows
                    // before it are already renumbered. With a remap of length 4 and codes 1, 4,
                    // the 1 becomes remap[1] and then the 4 stops the loop.
                    if (code < 0 || static_cast<std::uint64_t>(code) >= size) {
                        bad = true;
                        break;
                    }
                    out[i] = to[code];
                }
            });
            if (bad) throw std::invalid_argument("a code lies outside the renumbering");
        },
        py::arg("codes").noconvert(), py::arg("start"), py::arg("stop"),
        py::arg("remap").noconvert(),
        "codes[i] = remap[codes[i]] for the rows [start, stop).");
}
