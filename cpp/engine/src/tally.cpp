#include "nalvo_engine/tally.hpp"

#include <cmath>

namespace nalvo {

namespace {

struct ColumnTally {
    double count = 0, fav_count = 0, label_count = 0;
    CompensatedSum total, favorable, label;
};

template <bool Weighted, bool Outcome, bool Label>
ColumnTally tally_one(const ColumnView& m, const ColumnView& w, const ColumnView& o,
                      const ColumnView& l, std::size_t rows) {
    ColumnTally t;
    std::size_t count = 0, fav_count = 0, label_count = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        double p = m[i];
        if constexpr (Weighted) p *= w[i];
        if (std::isnan(p)) continue;
        ++count;
        t.total.add(p);
        if constexpr (Outcome) {
            const double f = p * o[i];
            if (!std::isnan(f)) {
                ++fav_count;
                t.favorable.add(f);
            }
        }
        if constexpr (Label) {
            const double f = p * l[i];
            if (!std::isnan(f)) {
                ++label_count;
                t.label.add(f);
            }
        }
    }
    t.count = static_cast<double>(count);
    t.fav_count = static_cast<double>(fav_count);
    t.label_count = static_cast<double>(label_count);
    return t;
}

template <bool Weighted>
ColumnTally dispatch(const ColumnView& m, const ColumnView& w, const ColumnView& o,
                     const ColumnView& l, std::size_t rows) {
    if (o.given()) {
        if (l.given()) return tally_one<Weighted, true, true>(m, w, o, l, rows);
        return tally_one<Weighted, true, false>(m, w, o, l, rows);
    }
    if (l.given()) return tally_one<Weighted, false, true>(m, w, o, l, rows);
    return tally_one<Weighted, false, false>(m, w, o, l, rows);
}

}  // namespace

TallyResult group_tally(const std::vector<ColumnView>& members, const ColumnView& weight,
                        const ColumnView& outcome, const ColumnView& label, std::size_t rows) {
    check_lengths(members, rows, "a membership column");
    check_length(weight, rows, "sample_weight");
    check_length(outcome, rows, "outcome");
    check_length(label, rows, "label");

    TallyResult r;
    const std::size_t n = members.size();
    r.count.resize(n);
    r.total.resize(n);
    r.favorable.resize(n);
    r.favorable_count.resize(n);
    r.label.resize(n);
    r.label_count.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        const ColumnTally t = weight.given()
                                  ? dispatch<true>(members[j], weight, outcome, label, rows)
                                  : dispatch<false>(members[j], weight, outcome, label, rows);
        r.count[j] = t.count;
        r.total[j] = t.total.value();
        r.favorable[j] = t.favorable.value();
        r.favorable_count[j] = t.fav_count;
        r.label[j] = t.label.value();
        r.label_count[j] = t.label_count;
    }
    return r;
}

}  // namespace nalvo
