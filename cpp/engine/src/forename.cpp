// First-name keys and their look-up in the forename table.
#include "nalvo_engine/forename.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace nalvo {

namespace {

// The table's names by their text, the first row of a repeated name kept.
TextIndex name_index(const TextColumn& table) {
    if (table.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw std::invalid_argument("the forename table has too many rows");
    }
    TextIndex index(table.size());
    try {
        for (std::size_t r = 0; r < table.size(); ++r) {
            if (table.kind[r] == kText) index.add(table.text[r], static_cast<std::int64_t>(r));
        }
    } catch (const std::length_error&) {
        throw std::invalid_argument("the forename table's names are too long");
    }
    return index;
}

}  // namespace

// A strategy made ready for bytes: the removed characters that are ASCII as a byte set
// (no byte of a longer UTF-8 sequence is ASCII, so a byte test is exact for them), the
// others as whole sequences.
struct PreparedStrategy {
    bool ascii_removed[128] = {};
    std::vector<std::string> other_removed;
    std::string split;
};

namespace {

PreparedStrategy prepare_strategy(const NameStrategy& strategy) {
    PreparedStrategy out;
    for (const auto& r : strategy.removed) {
        if (r.size() == 1 && static_cast<unsigned char>(r[0]) < 0x80) {
            out.ascii_removed[static_cast<unsigned char>(r[0])] = true;
        } else if (!r.empty()) {
            out.other_removed.push_back(r);
        }
    }
    out.split = strategy.split;
    return out;
}

void prepared_key(std::string_view name, const PreparedStrategy& strategy, std::string& key) {
    // ASCII runs are copied byte by byte into the key's own buffer; other characters are
    // compared as whole sequences.
    key.resize(name.size());
    char* out = key.data();
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < name.size()) {
        const auto lead = static_cast<unsigned char>(name[i]);
        if (lead < 0x80) {
            out[written] = static_cast<char>(lead);
            written += !strategy.ascii_removed[lead];
            ++i;
            continue;
        }
        const std::size_t length = std::min(utf8_sequence_length(lead), name.size() - i);
        const std::string_view character = name.substr(i, length);
        if (std::find(strategy.other_removed.begin(), strategy.other_removed.end(), character) ==
            strategy.other_removed.end()) {
            std::memcpy(out + written, character.data(), length);
            written += length;
        }
        i += length;
    }
    key.resize(written);
    if (!strategy.split.empty()) {
        // UTF-8 is self-synchronising: a whole character is only found where one begins.
        const auto at = key.find(strategy.split);
        if (at != std::string::npos) key.resize(at);
    }
}

}  // namespace

ForenameMatcher::ForenameMatcher(const TextColumn& table, const std::vector<NameStrategy>& strategies,
                                 CaseMap upper)
    : upper_(std::move(upper)), strategies_(strategies.size()), index_(name_index(table)) {
    for (const auto& strategy : strategies) prepared_.push_back(prepare_strategy(strategy));
    // The ASCII characters that some strategy removes or splits at. A name without any of
    // them has the same key under every strategy (itself), so it is looked up once. When
    // a strategy works with other characters, every name takes the general road.
    for (const auto& strategy : prepared_) {
        for (int c = 0; c < 128; ++c) special_[c] = special_[c] || strategy.ascii_removed[c];
        all_ascii_ = all_ascii_ && strategy.other_removed.empty();
        if (strategy.split.size() == 1 && static_cast<unsigned char>(strategy.split[0]) < 0x80) {
            special_[static_cast<unsigned char>(strategy.split[0])] = true;
        } else if (!strategy.split.empty()) {
            all_ascii_ = false;
        }
    }
}

ForenameMatcher::~ForenameMatcher() = default;

bool ForenameMatcher::plain(const std::string& name) const {
    if (!all_ascii_) return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && special_[byte]) return false;
    }
    return true;
}

void ForenameMatcher::match(const TextColumn& names, std::int32_t* strategy_of,
                            std::int32_t* found) const {
    const TextIndex& index = index_;
    const auto& prepared = prepared_;
    const auto& upper = upper_;
    const std::size_t rows = names.size();
    const auto unmatched = static_cast<std::int32_t>(strategies_);
    std::fill(strategy_of, strategy_of + rows, unmatched);
    std::fill(found, found + rows, -1);
    // Rows go in small batches: the first strategy's keys of a batch are made and their
    // slots fetched before any is looked up, so the look-ups do not wait on memory one
    // after another.
    constexpr std::size_t kBatch = 16;
    std::string upper_names[kBatch], first_keys[kBatch];
    std::uint64_t first_hashes[kBatch];
    bool plain_names[kBatch];
    std::string key, tried;
    for (std::size_t base = 0; base < rows; base += kBatch) {
        const std::size_t end = std::min(rows, base + kBatch);
        for (std::size_t i = base; i < end && unmatched > 0; ++i) {
            if (names.kind[i] != kText) continue;
            std::string& upper_name = upper_names[i - base];
            upper_name.clear();
            upper.append_upper(names.text[i], upper_name);
            plain_names[i - base] = plain(upper_name);
            if (plain_names[i - base]) {
                std::swap(first_keys[i - base], upper_name);
            } else {
                prepared_key(upper_name, prepared[0], first_keys[i - base]);
            }
            first_hashes[i - base] = text_hash(first_keys[i - base]);
            index.prefetch(first_hashes[i - base]);
        }
        for (std::size_t i = base; i < end && unmatched > 0; ++i) {
            if (names.kind[i] != kText) continue;
            if (plain_names[i - base]) {
                const std::string& name = first_keys[i - base];
                const std::int64_t hit = name.empty() ? -1 : index.find(name, first_hashes[i - base]);
                if (hit >= 0) {
                    strategy_of[i] = 0;
                    found[i] = static_cast<std::int32_t>(hit);
                }
                continue;
            }
            tried.clear();
            for (std::int32_t s = 0; s < unmatched; ++s) {
                std::int64_t hit;
                if (s == 0) {
                    std::swap(key, first_keys[i - base]);
                    if (key.empty()) continue;
                    hit = index.find(key, first_hashes[i - base]);
                } else {
                    prepared_key(upper_names[i - base], prepared[s], key);
                    // An empty key matches nothing, nor does a key that missed already.
                    if (key.empty() || key == tried) continue;
                    hit = index.find(key);
                }
                if (hit >= 0) {
                    strategy_of[i] = s;
                    found[i] = static_cast<std::int32_t>(hit);
                    break;
                }
                std::swap(tried, key);
            }
        }
    }
}

std::vector<std::int64_t> order_by_strategy(const std::int32_t* strategy_of, const std::int32_t* found,
                                            std::size_t rows, std::size_t strategies,
                                            std::int64_t* order, std::int64_t* table_row) {
    std::vector<std::int64_t> counts(strategies + 1, 0);
    for (std::size_t i = 0; i < rows; ++i) {
        if (strategy_of[i] < 0 || static_cast<std::size_t>(strategy_of[i]) > strategies) {
            throw std::invalid_argument("a strategy number is out of range");
        }
        ++counts[strategy_of[i]];
    }
    std::vector<std::int64_t> next(counts.size(), 0);
    for (std::size_t s = 1; s < next.size(); ++s) next[s] = next[s - 1] + counts[s - 1];
    for (std::size_t i = 0; i < rows; ++i) {
        const auto at = next[strategy_of[i]]++;
        order[at] = static_cast<std::int64_t>(i);
        table_row[at] = found[i];
    }
    return counts;
}

}  // namespace nalvo
