#include "nalvo_engine/keyed.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "nalvo_engine/compensated_sum.hpp"
#include "nalvo_engine/hash.hpp"

namespace nalvo {

namespace {

// Rows summed per key (each sum with the rounding error of its additions) before the
// sums of the keys they touched are added to the compensated totals.
constexpr std::size_t kWindowRows = 32 * kBlockRows;

struct Plain {
    double total = 0, favorable = 0, label = 0;
    double total_error = 0, favorable_error = 0, label_error = 0;
    std::int64_t count = 0, favorable_count = 0, label_count = 0, infinite = 0;
};

// sum += x, with the exact rounding error of the addition gathered in `error` (it turns
// NaN once the sum is infinite; the flush then leaves it out).
inline void add_exactly(double& sum, double& error, double x) {
    const double t = sum + x;
    error += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
    sum = t;
}

inline void add_window(CompensatedSum& total, double& sum, double& error) {
    total.add(sum);
    if (std::isfinite(error)) total.add(error);
    sum = error = 0.0;
}

struct Compensated {
    CompensatedSum total, favorable, label;
};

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

template <bool Weighted, bool Outcome, bool Label>
void column_block(const double* m, const double* w, const double* o, const double* l,
                  const std::int64_t* code, std::size_t n, Plain* acc) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        Plain& a = acc[code[i]];
        double p = m[i];
        if constexpr (Weighted) p *= w[i];
        const bool present = p == p;
        a.count += present;
        add_exactly(a.total, a.total_error, present ? p : 0.0);
        a.infinite += std::fabs(p) == kInf;
        if constexpr (Outcome) {
            const double f = p * o[i];
            const bool ok = f == f;
            a.favorable_count += ok;
            add_exactly(a.favorable, a.favorable_error, ok ? f : 0.0);
        }
        if constexpr (Label) {
            const double f = p * l[i];
            const bool ok = f == f;
            a.label_count += ok;
            add_exactly(a.label, a.label_error, ok ? f : 0.0);
        }
    }
}

void column_block_any(const double* m, const double* w, const double* o, const double* l,
                      const std::int64_t* code, std::size_t n, Plain* acc) {
    const int mode = (w ? 4 : 0) | (o ? 2 : 0) | (l ? 1 : 0);
    switch (mode) {
        case 0: column_block<false, false, false>(m, w, o, l, code, n, acc); break;
        case 1: column_block<false, false, true>(m, w, o, l, code, n, acc); break;
        case 2: column_block<false, true, false>(m, w, o, l, code, n, acc); break;
        case 3: column_block<false, true, true>(m, w, o, l, code, n, acc); break;
        case 4: column_block<true, false, false>(m, w, o, l, code, n, acc); break;
        case 5: column_block<true, false, true>(m, w, o, l, code, n, acc); break;
        case 6: column_block<true, true, false>(m, w, o, l, code, n, acc); break;
        default: column_block<true, true, true>(m, w, o, l, code, n, acc); break;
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
    // Column-major: the accumulators of one column for every key lie together.
    std::vector<Plain> plain(columns * keys);
    std::vector<Compensated> sums(columns * keys);
    std::vector<std::int64_t> key_rows(keys, 0);
    std::vector<std::uint8_t> touched(keys, 0);
    std::vector<std::size_t> touched_keys;

    std::vector<std::int64_t> code_buffer(kBlockRows);
    std::vector<double> member_buffer(kBlockRows), weight_buffer(kBlockRows),
        outcome_buffer(kBlockRows), label_buffer(kBlockRows);

    auto flush = [&]() {
        for (std::size_t k : touched_keys) {
            for (std::size_t j = 0; j < columns; ++j) {
                Plain& p = plain[j * keys + k];
                Compensated& s = sums[j * keys + k];
                add_window(s.total, p.total, p.total_error);
                add_window(s.favorable, p.favorable, p.favorable_error);
                add_window(s.label, p.label, p.label_error);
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
        if (scans) {
            if (w) value_flags(w, n, scans->weight);
            if (o) value_flags(o, n, scans->outcome);
            if (l) value_flags(l, n, scans->label);
        }
        for (std::size_t j = 0; j < columns; ++j) {
            const double* m = members[j].block(block, n, member_buffer.data());
            if (scan) scan->add_block(j, m, n);
            column_block_any(m, w, o, l, code, n, plain.data() + j * keys);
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
            const Plain& p = plain[j * keys + k];
            const Compensated& s = sums[j * keys + k];
            const std::size_t out = k * columns + j;
            r.count[out] = static_cast<double>(p.count);
            r.total[out] = s.total.value();
            r.favorable[out] = s.favorable.value();
            r.favorable_count[out] = static_cast<double>(p.favorable_count);
            r.label[out] = s.label.value();
            r.label_count[out] = static_cast<double>(p.label_count);
            r.infinite[out] = static_cast<double>(p.infinite);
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
                          std::int32_t* codes, std::size_t max_distinct) {
    WordCodes out;
    std::size_t capacity = 64;
    std::vector<std::uint64_t> slot_word(capacity);
    std::vector<std::int32_t> slot_code(capacity, -1);

    auto insert = [&](std::uint64_t word, std::int32_t code) {
        std::size_t slot = static_cast<std::size_t>(mix64(word)) & (capacity - 1);
        while (slot_code[slot] >= 0) slot = (slot + 1) & (capacity - 1);
        slot_word[slot] = word;
        slot_code[slot] = code;
    };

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
            if (out.first.size() >= max_distinct) {
                out.complete = false;
                return out;
            }
            code = static_cast<std::int32_t>(out.first.size());
            out.first.push_back(i);
            slot_word[slot] = word;
            slot_code[slot] = code;
            if (4 * out.first.size() > capacity) {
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
