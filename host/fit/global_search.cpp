#include "global_search.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "refine.h"

namespace pairspec::fit {

namespace {

constexpr double kDistinctStart = 0.1;  // local starts lie at least this far apart (fraction of a range)

std::vector<std::size_t> searched(const Model &model) {
    std::vector<std::size_t> dims;
    for (std::size_t i = 0; i < model.parameters(); ++i)
        if (model.multimodal(i)) dims.push_back(i);
    if (dims.empty())
        for (std::size_t i = 0; i < model.parameters(); ++i) dims.push_back(i);
    return dims;
}

double apart(const std::vector<double> &a, const std::vector<double> &b, const std::vector<std::size_t> &dims) {
    double d = 0;
    for (std::size_t i : dims) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

}  // namespace

std::vector<double> halton(unsigned k, std::size_t d) {
    static const unsigned primes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    if (d > sizeof primes / sizeof primes[0]) throw std::invalid_argument("halton: at most 12 dimensions");
    std::vector<double> x(d);
    for (std::size_t j = 0; j < d; ++j) {
        double f = 1, r = 0;
        for (unsigned i = k; i > 0; i /= primes[j]) {
            f /= primes[j];
            r += f * static_cast<double>(i % primes[j]);
        }
        x[j] = r;
    }
    return x;
}

int default_start_points(const Model &model) {
    return static_cast<int>(std::min<std::size_t>(400, 48 * searched(model).size()));
}

std::vector<Minimum> global_search(Model &model, const GlobalSearch &search) {
    const std::vector<std::size_t> dims = searched(model);
    std::vector<std::size_t> all(model.parameters());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;

    // The start set, ranked on cheap spectra (only the order matters here;
    // the local refinements run on full ones).
    struct Ranked {
        std::vector<double> u;
        double rss;
    };
    std::vector<Ranked> ranked;
    const std::vector<double> start = model.start_u();
    const bool was_preview = model.preview();
    model.set_preview(true);
    {
        const Evaluation &e = model.evaluate(start);
        ranked.push_back({start, e.ok ? e.rss : HUGE_VAL});
    }
    const std::size_t d = std::min<std::size_t>(dims.size(), 12);
    for (int k = 1; k <= search.start_points; ++k) {
        const std::vector<double> h = halton(static_cast<unsigned>(k), d);
        std::vector<double> u = start;
        for (std::size_t j = 0; j < d; ++j) u[dims[j]] = h[j];
        const Evaluation &e = model.evaluate(u);
        ranked.push_back({u, e.ok ? e.rss : HUGE_VAL});
    }
    model.set_preview(was_preview);
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) { return a.rss < b.rss; });

    std::vector<std::vector<double>> starts;
    for (const Ranked &r : ranked) {
        if (static_cast<int>(starts.size()) >= std::max(1, search.local_starts)) break;
        if (!std::isfinite(r.rss)) break;
        bool distinct = true;
        for (const auto &s : starts)
            if (apart(s, r.u, dims) < kDistinctStart) distinct = false;
        if (distinct) starts.push_back(r.u);
    }
    if (starts.empty()) return {};

    // The first descent on cheap spectra, the distinct minima it reaches.
    std::vector<Minimum> cheap;
    model.set_preview(true);
    for (const auto &s : starts) {
        const Refined r = refine(model, s);
        if (!std::isfinite(r.rss)) continue;
        bool known = false;
        for (Minimum &m : cheap)
            if (apart(m.u, r.u, all) < kSameMinimum) {
                known = true;
                if (r.rss < m.rss) m = {r.u, r.rss, r.iterations, true};
            }
        if (!known) cheap.push_back({r.u, r.rss, r.iterations, true});
    }
    model.set_preview(was_preview);
    std::stable_sort(cheap.begin(), cheap.end(), [](const Minimum &a, const Minimum &b) { return a.rss < b.rss; });

    // Those near the best again on full spectra.
    std::vector<Minimum> minima;
    for (const Minimum &c : cheap) {
        if (!(c.rss <= kNearBest * cheap.front().rss)) {
            minima.push_back(c);
            continue;
        }
        const Refined r = refine(model, c.u);
        if (!std::isfinite(r.rss)) continue;
        bool known = false;
        for (Minimum &m : minima)
            if (!m.cheap && apart(m.u, r.u, all) < kSameMinimum) {
                known = true;
                if (r.rss < m.rss) m = {r.u, r.rss, c.iterations + r.iterations};
            }
        if (!known) minima.push_back({r.u, r.rss, c.iterations + r.iterations});
    }
    std::stable_sort(minima.begin(), minima.end(), [](const Minimum &a, const Minimum &b) { return a.rss < b.rss; });
    return minima;
}

}  // namespace pairspec::fit
