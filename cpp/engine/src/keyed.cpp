#include "nalvo_engine/keyed.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "nalvo_engine/compensated_sum.hpp"
#include "nalvo_engine/hash.hpp"
#include "nalvo_engine/simd.hpp"

namespace nalvo {

namespace {

// Rows summed per key (each sum with the rounding error of its additions) before the
// sums of the keys they touched are added to the compensated totals.
constexpr std::size_t kWindowRows = 32 * kBlockRows;

// The running sums of every (key, column) pair within the current window, each with the
// rounding errors of its additions, and the counts of the whole pass. Each key has one
// block of cells, its fields one after another, each field a row of the key's columns
// padded to whole vector lanes: a row's updates stay within one block, and one base
// address and the key's offset find every field.
enum Field : std::size_t {
    kTotal, kTotalError, kFavorable, kFavorableError, kLabel, kLabelError,
    kCount, kInfinite, kFavorableCount, kLabelCount, kFields
};

struct WindowSums {
    std::size_t stride;
    // Sums are doubles; counts are 64-bit integers kept in the same cells (by memcpy).
    std::vector<double> cells;

    WindowSums(std::size_t keys, std::size_t stride)
        : stride(stride), cells(keys * kFields * stride, 0.0) {}

    double* at(std::size_t key, Field field) {
        return cells.data() + (key * kFields + field) * stride;
    }
    std::int64_t count_at(std::size_t key, Field field, std::size_t j) {
        std::int64_t n;
        std::memcpy(&n, at(key, field) + j, sizeof n);
        return n;
    }
};

inline void add_window(CompensatedSum& total, double& sum, double& error) {
    total.add(sum);
    if (std::isfinite(error)) total.add(error);
    sum = error = 0.0;
}

struct Compensated {
    CompensatedSum total, favorable, label;
};

NALVO_INLINE void store_lanes(double* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

NALVO_INLINE LaneMask load_counts(const double* p) {
    LaneMask v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// count += 1 in the lanes whose mask is set (a set mask is -1).
NALVO_INLINE void add_counts(double* count, LaneMask mask) {
    const LaneMask v = load_counts(count) - mask;
    std::memcpy(count, &v, sizeof v);
}

// |x| in every lane: the sign bit cleared.
NALVO_INLINE Lanes magnitude(Lanes x) {
    return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(x) &
                                   ~reinterpret_cast<LaneMask>(splat(-0.0)));
}

// In every lane, sum += x with the exact rounding error of the addition gathered in
// `error` (Knuth's TwoSum, which needs no comparison; the error turns NaN once the sum
// is infinite, and the flush then leaves it out).
NALVO_INLINE void add_exactly(double* sum_at, double* error_at, Lanes x) {
    const Lanes sum = load_lanes(sum_at);
    const Lanes t = sum + x;
    const Lanes z = t - sum;
    const Lanes error = load_lanes(error_at) + ((sum - (t - z)) + (x - z));
    store_lanes(sum_at, t);
    store_lanes(error_at, error);
}

// A lane of columns of one row: the values at row i of the columns at[0 .. kLanes).
NALVO_INLINE Lanes row_lanes(const double* const* at, std::size_t i) {
    static_assert(kLanes == 4, "a lane of columns holds four columns");
    return Lanes{at[0][i], at[1][i], at[2][i], at[3][i]};
}

// Each row's terms added into the sums of its key, in row order, a lane of columns at a
// time: p = membership * weight, and its products with the outcome and the label; a term
// that is NaN adds 0 and is not counted. `member` holds a block pointer per column, the
// padding columns pointing at zeros.
template <bool Weighted, bool Outcome, bool Label>
NALVO_INLINE void add_rows_impl(const double* const* member, const double* w, const double* o,
                                const double* l, const std::int64_t* code, std::size_t n,
                                WindowSums& s) {
    const std::size_t stride = s.stride;
    const std::size_t block = kFields * stride;
    double* const cells = s.cells.data();
    const Lanes infinity = splat(std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < n; ++i) {
        double* const key = cells + static_cast<std::size_t>(code[i]) * block;
        const Lanes weight = Weighted ? splat(w[i]) : Lanes{};
        const Lanes outcome = Outcome ? splat(o[i]) : Lanes{};
        const Lanes label = Label ? splat(l[i]) : Lanes{};
        for (std::size_t j = 0; j < stride; j += kLanes) {
            double* const at = key + j;
            Lanes p = row_lanes(member + j, i);
            if constexpr (Weighted) p *= weight;
            const LaneMask ok = present(p);
            add_counts(at + kCount * stride, ok);
            add_exactly(at + kTotal * stride, at + kTotalError * stride, keep(p, ok));
            add_counts(at + kInfinite * stride, magnitude(p) == infinity);
            if constexpr (Outcome) {
                const Lanes f = p * outcome;
                const LaneMask fok = present(f);
                add_counts(at + kFavorableCount * stride, fok);
                add_exactly(at + kFavorable * stride, at + kFavorableError * stride,
                            keep(f, fok));
            }
            if constexpr (Label) {
                const Lanes f = p * label;
                const LaneMask lok = present(f);
                add_counts(at + kLabelCount * stride, lok);
                add_exactly(at + kLabel * stride, at + kLabelError * stride, keep(f, lok));
            }
        }
    }
}

NALVO_CLONES
void add_rows(const double* const* member, const double* w, const double* o, const double* l,
              const std::int64_t* code, std::size_t n, WindowSums& s) {
    const int mode = (w ? 4 : 0) | (o ? 2 : 0) | (l ? 1 : 0);
    switch (mode) {
        case 0: add_rows_impl<false, false, false>(member, w, o, l, code, n, s); break;
        case 1: add_rows_impl<false, false, true>(member, w, o, l, code, n, s); break;
        case 2: add_rows_impl<false, true, false>(member, w, o, l, code, n, s); break;
        case 3: add_rows_impl<false, true, true>(member, w, o, l, code, n, s); break;
        case 4: add_rows_impl<true, false, false>(member, w, o, l, code, n, s); break;
        case 5: add_rows_impl<true, false, true>(member, w, o, l, code, n, s); break;
        case 6: add_rows_impl<true, true, false>(member, w, o, l, code, n, s); break;
        default: add_rows_impl<true, true, true>(member, w, o, l, code, n, s); break;
    }
}

template <typename T>
void read_codes_as(const KeyCodes& codes, std::size_t start, std::size_t n, std::size_t keys,
                   std::int64_t* out) {
    const char* base = codes.data + static_cast<std::ptrdiff_t>(start) * codes.stride;
    bool bad = false;
    for (std::size_t i = 0; i < n; ++i) {
        T value;
        std::memcpy(&value, base + static_cast<std::ptrdiff_t>(i) * codes.stride, sizeof(T));
        const auto code = static_cast<std::int64_t>(value);
        bad |= code < 0 || static_cast<std::uint64_t>(code) >= keys;
        out[i] = code;
    }
    if (bad) {
        throw std::invalid_argument("a key code lies outside 0 .. " + std::to_string(keys) + " - 1");
    }
}

void read_codes(const KeyCodes& codes, std::size_t start, std::size_t n, std::size_t keys,
                std::int64_t* out) {
    switch (codes.width) {
        case 1: read_codes_as<std::int8_t>(codes, start, n, keys, out); break;
        case 2: read_codes_as<std::int16_t>(codes, start, n, keys, out); break;
        case 4: read_codes_as<std::int32_t>(codes, start, n, keys, out); break;
        case 8: read_codes_as<std::int64_t>(codes, start, n, keys, out); break;
        default: throw std::invalid_argument("key codes must be 1, 2, 4 or 8 byte integers");
    }
}

KeyedTallyResult tally(const std::vector<AnyColumn>& members, const KeyCodes& codes,
                       std::size_t keys, const AnyColumn& weight, const AnyColumn& outcome,
                       const AnyColumn& label, std::size_t rows, std::size_t start,
                       std::size_t stop, GroupScanState* scan, TallyScans* scans) {
    check_rows(members, rows, "a membership column");
    check_rows(weight, rows, "sample_weight");
    check_rows(outcome, rows, "outcome");
    check_rows(label, rows, "label");
    if (codes.size != rows) {
        throw std::invalid_argument("the key codes have " + std::to_string(codes.size) +
                                    " rows where " + std::to_string(rows) + " were expected");
    }
    check_range(start, stop, rows);

    const std::size_t columns = members.size();
    const std::size_t stride = (columns + kLanes - 1) / kLanes * kLanes;
    WindowSums window(keys, stride);
    std::vector<Compensated> sums(keys * columns);  // key by key
    std::vector<std::int64_t> key_rows(keys, 0);
    std::vector<std::uint8_t> touched(keys, 0);
    std::vector<std::size_t> touched_keys;

    std::vector<std::int64_t> code_buffer(kBlockRows);
    std::vector<double> weight_buffer(kBlockRows), outcome_buffer(kBlockRows),
        label_buffer(kBlockRows);
    // Each column's block of values (its own buffer where a column must be converted);
    // the padding columns read zeros, which add nothing.
    std::vector<double> member_buffers(columns * kBlockRows), zeros(kBlockRows, 0.0);
    std::vector<const double*> member(stride, zeros.data());

    // The window's sums of the keys it touched, added to their totals. A sum that no row
    // feeds (no outcome, no label) stays 0 in the window and is left alone.
    const bool with_favorable = outcome.given(), with_label = label.given();
    auto flush = [&]() {
        for (std::size_t k : touched_keys) {
            double* const total = window.at(k, kTotal);
            double* const total_error = window.at(k, kTotalError);
            double* const favorable = window.at(k, kFavorable);
            double* const favorable_error = window.at(k, kFavorableError);
            double* const label = window.at(k, kLabel);
            double* const label_error = window.at(k, kLabelError);
            Compensated* const key_sums = sums.data() + k * columns;
            for (std::size_t j = 0; j < columns; ++j) {
                Compensated& s = key_sums[j];
                add_window(s.total, total[j], total_error[j]);
                if (with_favorable) add_window(s.favorable, favorable[j], favorable_error[j]);
                if (with_label) add_window(s.label, label[j], label_error[j]);
            }
            touched[k] = 0;
        }
        touched_keys.clear();
    };

    std::size_t window_end = start + kWindowRows;
    for (std::size_t block = start; block < stop; block += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, stop - block);
        std::int64_t* code = code_buffer.data();
        read_codes(codes, block, n, keys, code);
        for (std::size_t i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(code[i]);
            ++key_rows[k];
            if (!touched[k]) {
                touched[k] = 1;
                touched_keys.push_back(k);
            }
        }
        const double* w = weight.given() ? weight.block(block, n, weight_buffer.data()) : nullptr;
        const double* o = outcome.given() ? outcome.block(block, n, outcome_buffer.data()) : nullptr;
        const double* l = label.given() ? label.block(block, n, label_buffer.data()) : nullptr;
        for (std::size_t j = 0; j < columns; ++j) {
            member[j] = members[j].block(block, n, member_buffers.data() + j * kBlockRows);
        }
        add_rows(member.data(), w, o, l, code, n, window);
        // The checks read the block once the tally has brought it into the cache.
        if (scans) {
            if (w) value_flags(w, n, scans->weight);
            if (o) value_flags(o, n, scans->outcome);
            if (l) value_flags(l, n, scans->label);
        }
        if (scan) {
            for (std::size_t j = 0; j < columns; ++j) scan->add_block(j, member[j], n);
        }
        if (block + n >= window_end) {
            flush();
            window_end += kWindowRows;
        }
    }
    flush();

    KeyedTallyResult r;
    r.keys = keys;
    r.columns = columns;
    r.rows.assign(key_rows.begin(), key_rows.end());
    const std::size_t cells = keys * columns;
    for (auto* v : {&r.count, &r.total, &r.favorable, &r.favorable_count, &r.label,
                    &r.label_count, &r.infinite}) {
        v->resize(cells);
    }
    for (std::size_t k = 0; k < keys; ++k) {
        for (std::size_t j = 0; j < columns; ++j) {
            const Compensated& s = sums[k * columns + j];
            const std::size_t out = k * columns + j;
            r.count[out] = static_cast<double>(window.count_at(k, kCount, j));
            r.total[out] = s.total.value();
            r.favorable[out] = s.favorable.value();
            r.favorable_count[out] = static_cast<double>(window.count_at(k, kFavorableCount, j));
            r.label[out] = s.label.value();
            r.label_count[out] = static_cast<double>(window.count_at(k, kLabelCount, j));
            r.infinite[out] = static_cast<double>(window.count_at(k, kInfinite, j));
        }
    }
    return r;
}

}  // namespace

KeyedTallyResult keyed_tally(const std::vector<AnyColumn>& members, const KeyCodes& codes,
                             std::size_t keys, const AnyColumn& weight, const AnyColumn& outcome,
                             const AnyColumn& label, std::size_t rows, std::size_t start,
                             std::size_t stop) {
    return tally(members, codes, keys, weight, outcome, label, rows, start, stop, nullptr, nullptr);
}

KeyedTallyResult checked_keyed_tally(const std::vector<AnyColumn>& members,
                                     const std::vector<int>& category, std::size_t categories,
                                     const KeyCodes& codes, std::size_t keys,
                                     const AnyColumn& weight, const AnyColumn& outcome,
                                     const AnyColumn& label, std::size_t rows, std::size_t start,
                                     std::size_t stop, TallyScans& scans) {
    GroupScanState state(category, categories, members.size());
    KeyedTallyResult result =
        tally(members, codes, keys, weight, outcome, label, rows, start, stop, &state, &scans);
    scans.groups = state.scan;
    return result;
}

WordCodes factorize_words(const char* data, std::size_t n, std::ptrdiff_t stride,
                          std::int32_t* codes, std::size_t max_distinct,
                          const std::uint64_t* seed, std::size_t known) {
    WordCodes out;
    if (known > max_distinct) {
        out.complete = false;
        return out;
    }
    std::size_t capacity = 64;
    while (capacity < 4 * (known + 1)) capacity *= 2;
    std::vector<std::uint64_t> slot_word(capacity);
    std::vector<std::int32_t> slot_code(capacity, -1);

    auto insert = [&](std::uint64_t word, std::int32_t code) {
        std::size_t slot = static_cast<std::size_t>(mix64(word)) & (capacity - 1);
        while (slot_code[slot] >= 0) slot = (slot + 1) & (capacity - 1);
        slot_word[slot] = word;
        slot_code[slot] = code;
    };
    for (std::size_t k = 0; k < known; ++k) insert(seed[k], static_cast<std::int32_t>(k));
    std::size_t distinct = known;

    std::uint64_t last_word = 0;
    std::int32_t last_code = -1;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t word;
        std::memcpy(&word, data + static_cast<std::ptrdiff_t>(i) * stride, sizeof(word));
        if (last_code >= 0 && word == last_word) {
            codes[i] = last_code;
            continue;
        }
        std::size_t slot = static_cast<std::size_t>(mix64(word)) & (capacity - 1);
        while (slot_code[slot] >= 0 && slot_word[slot] != word) slot = (slot + 1) & (capacity - 1);
        std::int32_t code = slot_code[slot];
        if (code < 0) {
            if (distinct >= max_distinct) {
                out.complete = false;
                return out;
            }
            code = static_cast<std::int32_t>(distinct++);
            out.first.push_back(i);
            slot_word[slot] = word;
            slot_code[slot] = code;
            if (4 * distinct > capacity) {
                // Grow to keep the table at most a quarter full: most look-ups end at
                // their first slot.
                const std::vector<std::uint64_t> old_words = std::move(slot_word);
                const std::vector<std::int32_t> old_codes = std::move(slot_code);
                capacity *= 2;
                slot_word.assign(capacity, 0);
                slot_code.assign(capacity, -1);
                for (std::size_t s = 0; s < old_codes.size(); ++s) {
                    if (old_codes[s] >= 0) insert(old_words[s], old_codes[s]);
                }
            }
        }
        codes[i] = code;
        last_word = word;
        last_code = code;
    }
    return out;
}

}  // namespace nalvo
