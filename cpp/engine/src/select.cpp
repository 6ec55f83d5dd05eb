#include "nalvo_engine/select.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "nalvo_engine/compensated_sum.hpp"

namespace nalvo {

namespace {

// Buckets per pass: their counts stay in the first-level cache.
constexpr int kBucketBits = 12;
constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;
// Sources this small are sorted outright.
constexpr std::uint64_t kSortBelow = 4096;
// Levels that cut the value range into equal parts; deeper levels cut the bit patterns,
// which always makes progress, whatever the spread of the values.
constexpr int kLinearLevels = 2;
// Interleaved copies of the bucket sums, so that values in one bucket in a row do not
// wait on each other's additions.
constexpr std::size_t kSets = 4;

constexpr std::uint64_t kSign = 0x8000000000000000ULL;

// A key that orders like the value (every value here is present and has no sign on 0).
inline std::uint64_t order_key(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint64_t negative = static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63);
    return bits ^ (negative | kSign);
}

// A branch-free compensated sum (Knuth's two-sum), for the many bucket sums of a pass.
struct TwoSum {
    double sum = 0.0, error = 0.0;
    void add(double x) {
        const double t = sum + x;
        const double back = t - sum;
        error += (sum - (t - back)) + (x - back);
        sum = t;
    }
    double value() const { return std::isfinite(sum) ? sum + error : sum; }
};

struct Item {
    double x;
    double weight;
};

// The rows of a column that take part: a present value and, when weighted, a present and
// finite weight. Adding 0.0 folds -0.0 into 0.0 and leaves every other value as it is.
class ColumnSource {
public:
    ColumnSource(const AnyColumn& values, const AnyColumn& weight, std::size_t rows)
        : values_(values), weight_(weight), rows_(rows) {}

    template <class F>
    void each(F&& f) const {
        std::vector<double> value_buffer(kBlockRows), weight_buffer(kBlockRows);
        for (std::size_t start = 0; start < rows_; start += kBlockRows) {
            const std::size_t n = std::min(kBlockRows, rows_ - start);
            const double* v = values_.block(start, n, value_buffer.data());
            if (weight_.given()) {
                const double* w = weight_.block(start, n, weight_buffer.data());
                for (std::size_t i = 0; i < n; ++i) {
                    if (v[i] == v[i] && std::isfinite(w[i])) f(v[i] + 0.0, w[i]);
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    if (v[i] == v[i]) f(v[i] + 0.0, 1.0);
                }
            }
        }
    }

private:
    const AnyColumn& values_;
    const AnyColumn& weight_;
    std::size_t rows_;
};

// A gathered bucket.
class ItemSource {
public:
    explicit ItemSource(const std::vector<Item>& items) : items_(items) {}

    template <class F>
    void each(F&& f) const {
        for (const Item& item : items_) f(item.x, item.weight);
    }

private:
    const std::vector<Item>& items_;
};

struct Stats {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    std::uint64_t n = 0;
    CompensatedSum weight;
};

// A wanted order statistic: the value at an absolute rank, or the first value at which
// the cumulative weight reaches an absolute target. `cumulative` and `through` are the
// weight and the number of items up to and including the value found.
struct Query {
    bool by_weight = false;
    std::uint64_t rank = 0;
    double target = 0.0;
    double x = 0.0;
    double cumulative = 0.0;
    std::uint64_t through = 0;
};

template <bool Weighted, class Source>
Stats scan(const Source& source) {
    Stats s;
    source.each([&](double x, double w) {
        s.lo = std::min(s.lo, x);
        s.hi = std::max(s.hi, x);
        ++s.n;
        if constexpr (Weighted) s.weight.add(w);
    });
    return s;
}

// The same for a column, as plain loops over blocks: the weights summed in four lanes
// per block and compensated across blocks.
template <bool Weighted>
Stats scan_column(const AnyColumn& values, const AnyColumn& weight, std::size_t rows) {
    std::vector<double> value_buffer(kBlockRows), weight_buffer(kBlockRows);
    Stats s;
    for (std::size_t start = 0; start < rows; start += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, rows - start);
        const double* v = values.block(start, n, value_buffer.data());
        const double* w = weight.given() ? weight.block(start, n, weight_buffer.data()) : nullptr;
        double block_lo = std::numeric_limits<double>::infinity(), block_hi = -block_lo;
        double block_weight[4] = {0, 0, 0, 0};
        std::uint64_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const bool take = v[i] == v[i] && (!w || std::isfinite(w[i]));
            block_lo = take && v[i] < block_lo ? v[i] : block_lo;
            block_hi = take && v[i] > block_hi ? v[i] : block_hi;
            count += take;
            if constexpr (Weighted) block_weight[i & 3] += take ? w[i] : 0.0;
        }
        s.lo = std::min(s.lo, block_lo + 0.0);
        s.hi = std::max(s.hi, block_hi + 0.0);
        s.n += count;
        if constexpr (Weighted) {
            s.weight.add((block_weight[0] + block_weight[1]) + (block_weight[2] + block_weight[3]));
        }
    }
    return s;
}

// The bucket of x among `buckets` equal parts of the values from lo: a larger value never
// falls in an earlier bucket.
inline std::size_t linear_bucket(double x, double lo, double scale, std::size_t buckets) {
    return std::min(static_cast<std::size_t>((x - lo) * scale), buckets - 1);
}

// Which bucket a value falls in: equal parts of the value range, or the bits below the
// prefix that every key shares. Either way a larger value never falls in an earlier
// bucket.
struct Bucketing {
    bool linear = false;
    double lo = 0.0, scale = 0.0;
    int shift = 0;
    std::uint64_t base = 0;
    std::size_t buckets = 1;

    Bucketing(const Stats& stats, int depth) {
        const double range = stats.hi - stats.lo;
        scale = static_cast<double>(kBuckets - 1) / range;
        if (depth < kLinearLevels && std::isfinite(range) && std::isfinite(scale) && scale > 0) {
            linear = true;
            lo = stats.lo;
            buckets = kBuckets;
            return;
        }
        const std::uint64_t low = order_key(stats.lo), high = order_key(stats.hi);
        const int differing = 64 - __builtin_clzll(low ^ high);
        shift = differing > kBucketBits ? differing - kBucketBits : 0;
        base = low >> shift;
        buckets = static_cast<std::size_t>((high >> shift) - base) + 1;
    }

    std::size_t operator()(double x) const {
        if (linear) return linear_bucket(x, lo, scale, kBuckets);
        return static_cast<std::size_t>((order_key(x) >> shift) - base);
    }
};

CompensatedSum plus(CompensatedSum sum, double x) {
    sum.add(x);
    return sum;
}

void answer_sorted(std::vector<Item>& items, std::uint64_t count_before,
                   const CompensatedSum& weight_before, const std::vector<Query*>& queries) {
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.x < b.x; });
    for (Query* q : queries) {
        if (!q->by_weight) {
            q->x = items[q->rank - count_before].x;
            continue;
        }
        // The first distinct value whose cumulative weight reaches the target; the last
        // one when rounding leaves the target just above the total.
        CompensatedSum cumulative = weight_before;
        for (std::size_t i = 0; i < items.size();) {
            std::size_t j = i;
            while (j < items.size() && items[j].x == items[i].x) cumulative.add(items[j++].weight);
            q->x = items[i].x;
            q->cumulative = cumulative.value();
            q->through = count_before + j;
            if (q->cumulative >= q->target) break;
            i = j;
        }
    }
}

template <bool Weighted, class Source>
void resolve(const Source& source, const Stats& stats, std::uint64_t count_before,
             const CompensatedSum& weight_before, const std::vector<Query*>& queries,
             int depth) {
    if (queries.empty()) return;
    if (stats.lo == stats.hi) {
        for (Query* q : queries) {
            q->x = stats.lo;
            q->cumulative = plus(weight_before, stats.weight.value()).value();
            q->through = count_before + stats.n;
        }
        return;
    }
    if (stats.n <= kSortBelow) {
        std::vector<Item> items;
        items.reserve(stats.n);
        source.each([&](double x, double w) { items.push_back({x, w}); });
        answer_sorted(items, count_before, weight_before, queries);
        return;
    }

    const Bucketing bucket(stats, depth);
    const std::size_t buckets = bucket.buckets;
    std::vector<std::uint64_t> set_counts(kSets * buckets, 0);
    std::vector<TwoSum> set_weights(Weighted ? kSets * buckets : 0);
    std::size_t turn = 0;
    source.each([&](double x, double w) {
        const std::size_t b = turn * buckets + bucket(x);
        turn = (turn + 1) & (kSets - 1);
        ++set_counts[b];
        if constexpr (Weighted) set_weights[b].add(w);
    });

    // Counts and weights before and through each bucket.
    std::vector<std::uint64_t> counts(buckets), through_count(buckets);
    std::vector<CompensatedSum> before_weight(Weighted ? buckets : 0);
    std::vector<double> through_weight(Weighted ? buckets : 0);
    std::uint64_t running_count = count_before;
    CompensatedSum running_weight = weight_before;
    for (std::size_t b = 0; b < buckets; ++b) {
        for (std::size_t s = 0; s < kSets; ++s) counts[b] += set_counts[s * buckets + b];
        running_count += counts[b];
        through_count[b] = running_count;
        if constexpr (Weighted) {
            before_weight[b] = running_weight;
            for (std::size_t s = 0; s < kSets; ++s) {
                running_weight.add(set_weights[s * buckets + b].value());
            }
            through_weight[b] = running_weight.value();
        }
    }

    std::vector<std::size_t> bucket_of(queries.size());
    for (std::size_t k = 0; k < queries.size(); ++k) {
        const Query* q = queries[k];
        std::size_t found = buckets - 1;
        if (!q->by_weight) {
            found = static_cast<std::size_t>(
                std::upper_bound(through_count.begin(), through_count.end(), q->rank) -
                through_count.begin());
        } else {
            for (std::size_t b = 0; b < buckets; ++b) {
                if (counts[b] > 0 && through_weight[b] >= q->target) {
                    found = b;
                    break;
                }
            }
            // Past the total by rounding: the last bucket that holds anything.
            while (counts[found] == 0) --found;
        }
        bucket_of[k] = found;
    }

    // Gather the wanted buckets and narrow each down.
    std::vector<int> slot(buckets, -1);
    std::vector<std::size_t> slot_bucket;
    for (std::size_t b : bucket_of) {
        if (slot[b] < 0) {
            slot[b] = static_cast<int>(slot_bucket.size());
            slot_bucket.push_back(b);
        }
    }
    std::vector<std::vector<Item>> gathered(slot_bucket.size());
    for (std::size_t s = 0; s < slot_bucket.size(); ++s) gathered[s].reserve(counts[slot_bucket[s]]);
    source.each([&](double x, double w) {
        const int s = slot[bucket(x)];
        if (s >= 0) gathered[static_cast<std::size_t>(s)].push_back({x, w});
    });
    for (std::size_t s = 0; s < slot_bucket.size(); ++s) {
        const std::size_t b = slot_bucket[s];
        std::vector<Query*> inside;
        for (std::size_t k = 0; k < queries.size(); ++k) {
            if (bucket_of[k] == b) inside.push_back(queries[k]);
        }
        const ItemSource child(gathered[s]);
        const Stats child_stats = scan<Weighted>(child);
        resolve<Weighted>(child, child_stats, through_count[b] - counts[b],
                          Weighted ? before_weight[b] : CompensatedSum(), inside, depth + 1);
        std::vector<Item>().swap(gathered[s]);
    }
}

std::vector<Query*> pointers(std::vector<Query>& queries) {
    std::vector<Query*> out;
    out.reserve(queries.size());
    for (Query& q : queries) out.push_back(&q);
    return out;
}

}  // namespace

std::vector<double> order_statistics(const AnyColumn& values, const AnyColumn& weight,
                                     const std::vector<std::uint64_t>& ranks,
                                     std::size_t rows) {
    check_rows(values, rows, "values");
    check_rows(weight, rows, "weight");
    const ColumnSource source(values, weight, rows);
    const Stats stats = scan_column<false>(values, weight, rows);
    std::vector<Query> queries(ranks.size());
    for (std::size_t k = 0; k < ranks.size(); ++k) {
        if (ranks[k] >= stats.n) {
            throw std::invalid_argument("rank " + std::to_string(ranks[k]) + " of " +
                                        std::to_string(stats.n) + " values");
        }
        queries[k].rank = ranks[k];
    }
    resolve<false>(source, stats, 0, CompensatedSum(), pointers(queries), 0);
    std::vector<double> out(ranks.size());
    for (std::size_t k = 0; k < ranks.size(); ++k) out[k] = queries[k].x;
    return out;
}

namespace {

// Each present value of the rows [start, stop), -0.0 folded into 0.0.
template <class F>
void each_present(const AnyColumn& values, std::size_t rows, std::size_t start,
                  std::size_t stop, F&& f) {
    check_rows(values, rows, "values");
    check_range(start, stop, rows);
    std::vector<double> buffer(kBlockRows);
    for (std::size_t first = start; first < stop; first += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, stop - first);
        const double* v = values.block(first, n, buffer.data());
        for (std::size_t i = 0; i < n; ++i) {
            if (v[i] == v[i]) f(v[i] + 0.0);
        }
    }
}

}  // namespace

ValueRange value_range(const AnyColumn& values, std::size_t rows, std::size_t start,
                       std::size_t stop) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    std::uint64_t n = 0;
    each_present(values, rows, start, stop, [&](double x) {
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
        ++n;
    });
    return ValueRange{lo, hi, n};
}

std::vector<std::uint64_t> bucket_counts(const AnyColumn& values, std::size_t rows,
                                         std::size_t start, std::size_t stop, double lo,
                                         double scale, std::size_t buckets) {
    if (buckets == 0) throw std::invalid_argument("at least one bucket is needed");
    std::vector<std::uint64_t> sets(kSets * buckets, 0);
    std::size_t turn = 0;
    each_present(values, rows, start, stop, [&](double x) {
        ++sets[turn * buckets + linear_bucket(x, lo, scale, buckets)];
        turn = (turn + 1) & (kSets - 1);
    });
    std::vector<std::uint64_t> counts(buckets, 0);
    for (std::size_t s = 0; s < kSets; ++s) {
        for (std::size_t b = 0; b < buckets; ++b) counts[b] += sets[s * buckets + b];
    }
    return counts;
}

std::vector<std::vector<double>> gather_buckets(const AnyColumn& values, std::size_t rows,
                                                std::size_t start, std::size_t stop,
                                                double lo, double scale,
                                                const std::vector<int>& slot, std::size_t slots) {
    if (slot.empty()) throw std::invalid_argument("at least one bucket is needed");
    for (int s : slot) {
        if (s >= static_cast<int>(slots)) throw std::invalid_argument("a bucket's slot is out of range");
    }
    std::vector<std::vector<double>> gathered(slots);
    each_present(values, rows, start, stop, [&](double x) {
        const int s = slot[linear_bucket(x, lo, scale, slot.size())];
        if (s >= 0) gathered[static_cast<std::size_t>(s)].push_back(x);
    });
    return gathered;
}

std::vector<double> weighted_quantiles(const AnyColumn& values, const AnyColumn& weight,
                                       const std::vector<double>& points, std::size_t rows) {
    check_rows(values, rows, "values");
    check_rows(weight, rows, "weight");
    if (!weight.given()) throw std::invalid_argument("weighted quantiles need weights");
    std::vector<double> out(points.size(), std::numeric_limits<double>::quiet_NaN());
    const ColumnSource source(values, weight, rows);
    const Stats stats = scan_column<true>(values, weight, rows);
    if (stats.n == 0) return out;
    const double total = stats.weight.value();

    std::vector<Query> queries(points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
        queries[k].by_weight = true;
        queries[k].target = points[k] * total;
    }
    resolve<true>(source, stats, 0, CompensatedSum(), pointers(queries), 0);

    // Exact hits take the midpoint with the next larger value: the value at the rank
    // equal to the number of values up to the hit.
    std::vector<Query> next;
    std::vector<std::size_t> hit;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Query& q = queries[k];
        if (std::fabs(q.target - q.cumulative) < 1e-10 && q.through < stats.n) {
            Query following;
            following.rank = q.through;
            next.push_back(following);
            hit.push_back(k);
        }
    }
    resolve<false>(source, stats, 0, CompensatedSum(), pointers(next), 0);
    for (std::size_t k = 0; k < points.size(); ++k) out[k] = queries[k].x;
    for (std::size_t h = 0; h < hit.size(); ++h) out[hit[h]] = (out[hit[h]] + next[h].x) / 2;
    return out;
}

void at_least(const AnyColumn& values, double threshold, std::size_t rows, std::uint8_t* out) {
    check_rows(values, rows, "values");
    std::vector<double> buffer(kBlockRows);
    for (std::size_t start = 0; start < rows; start += kBlockRows) {
        const std::size_t n = std::min(kBlockRows, rows - start);
        const double* v = values.block(start, n, buffer.data());
        for (std::size_t i = 0; i < n; ++i) out[start + i] = v[i] >= threshold;
    }
}

}  // namespace nalvo
