// First-name keys and their look-up in the forename table.
#include "nalvo_engine/forename.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace nalvo {

namespace {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray continuation byte,
// so that every byte is passed over once).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

std::uint32_t decode(std::string_view s, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
    switch (length) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
        case 3: return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        default:
            return ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) |
                   ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
    }
}

void encode(std::uint32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Position of `c` in `from`, or -1.
std::int64_t find_code_point(const UpperCaseMap& upper, std::uint32_t c) {
    const auto at = std::lower_bound(upper.from.begin(), upper.from.end(), c);
    if (at == upper.from.end() || *at != c) return -1;
    return at - upper.from.begin();
}

}  // namespace

void UpperCaseMap::check() const {
    if (offsets.size() != from.size() + 1 || offsets.front() != 0 ||
        offsets.back() != static_cast<std::int64_t>(to.size())) {
        throw std::invalid_argument("the upper-case map's offsets do not fit its code points");
    }
    for (std::size_t k = 0; k < from.size(); ++k) {
        if (from[k] > kMaxCodePoint || (k > 0 && from[k] <= from[k - 1])) {
            throw std::invalid_argument("the upper-case map's code points must be ascending");
        }
        if (offsets[k + 1] < offsets[k]) {
            throw std::invalid_argument("the upper-case map's offsets must not decrease");
        }
    }
    for (auto c : to) {
        if (c > kMaxCodePoint) throw std::invalid_argument("an upper-case form is out of range");
    }
}

void append_upper(std::string_view text, const UpperCaseMap& upper, std::string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length =
            std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
        const std::int64_t k = find_code_point(upper, decode(text, i, length));
        if (k < 0) {
            out.append(text.data() + i, length);
        } else {
            for (auto at = upper.offsets[k]; at < upper.offsets[k + 1]; ++at) encode(upper.to[at], out);
        }
        i += length;
    }
}

void name_key(std::string_view upper_name, const NameStrategy& strategy, std::string& key) {
    key.clear();
    std::size_t i = 0;
    while (i < upper_name.size()) {
        const std::size_t length =
            std::min(sequence_length(static_cast<unsigned char>(upper_name[i])), upper_name.size() - i);
        const std::string_view character = upper_name.substr(i, length);
        bool removed = false;
        for (const auto& r : strategy.removed) {
            if (r == character) {
                removed = true;
                break;
            }
        }
        if (!removed) key.append(character);
        i += length;
    }
    if (!strategy.split.empty()) {
        // UTF-8 is self-synchronising: a whole character is only found where one begins.
        const auto at = key.find(strategy.split);
        if (at != std::string::npos) key.resize(at);
    }
}

ForenameMatch match_forenames(const TextColumn& names, const TextColumn& table,
                              const std::vector<NameStrategy>& strategies,
                              const UpperCaseMap& upper) {
    upper.check();
    std::unordered_map<std::string_view, std::int64_t> index;
    index.reserve(table.size());
    for (std::size_t r = 0; r < table.size(); ++r) {
        // emplace keeps the row already there: the first row of a repeated name wins.
        if (table.kind[r] == kText) index.emplace(table.text[r], static_cast<std::int64_t>(r));
    }

    const std::size_t rows = names.size();
    const auto unmatched = static_cast<std::int32_t>(strategies.size());
    std::vector<std::int32_t> strategy_of(rows, unmatched);
    std::vector<std::int64_t> found(rows, -1);
    std::string upper_name, key;
    for (std::size_t i = 0; i < rows; ++i) {
        if (names.kind[i] != kText) continue;
        upper_name.clear();
        append_upper(names.text[i], upper, upper_name);
        for (std::int32_t s = 0; s < unmatched; ++s) {
            name_key(upper_name, strategies[s], key);
            if (key.empty()) continue;
            const auto hit = index.find(std::string_view(key));
            if (hit != index.end()) {
                strategy_of[i] = s;
                found[i] = hit->second;
                break;
            }
        }
    }

    ForenameMatch out;
    out.counts.assign(strategies.size() + 1, 0);
    for (auto s : strategy_of) ++out.counts[s];
    std::vector<std::int64_t> next(out.counts.size(), 0);
    for (std::size_t s = 1; s < next.size(); ++s) next[s] = next[s - 1] + out.counts[s - 1];
    out.order.resize(rows);
    out.table_row.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const auto at = next[strategy_of[i]]++;
        out.order[at] = static_cast<std::int64_t>(i);
        out.table_row[at] = found[i];
    }
    return out;
}

}  // namespace nalvo
