#include "global_search.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "chains.h"
#include "refine.h"

namespace pairspec::fit {

namespace {

constexpr double kDistinctStart = 0.1;  // local starts lie at least this far apart (fraction of a range)
constexpr std::size_t kStartBlocks = 8;  // the start set is evaluated in this many blocks (chains.h)

std::vector<std::size_t> searched(const Model &model, const std::vector<bool> &held = {}) {
    auto free = [&](std::size_t i) { return held.empty() || !held[i]; };
    std::vector<std::size_t> dims;
    for (std::size_t i = 0; i < model.parameters(); ++i)
        if (model.multimodal(i) && free(i)) dims.push_back(i);
    if (dims.empty())
        for (std::size_t i = 0; i < model.parameters(); ++i)
            if (free(i)) dims.push_back(i);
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
    const std::vector<std::size_t> dims = searched(model, search.held);
    std::vector<std::size_t> all(model.parameters());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;

    // The start set, ranked on cheap spectra (only the order matters here;
    // the local refinements run on full ones).
    struct Ranked {
        std::vector<double> u;
        double rss;
    };
    std::vector<Ranked> ranked(static_cast<std::size_t>(std::max(0, search.start_points)) + 1);
    const std::vector<double> start = search.start.empty() ? model.start_u() : search.start;
    const std::size_t d = std::min<std::size_t>(dims.size(), 12);
    for (std::size_t k = 0; k < ranked.size(); ++k) {
        ranked[k].u = start;
        if (k == 0) continue;  // the configuration's start itself
        const std::vector<double> h = halton(static_cast<unsigned>(k), d);
        for (std::size_t j = 0; j < d; ++j) ranked[k].u[dims[j]] = h[j];
    }
    // Every point is a simulation of its own (no sticks to re-use), in
    // blocks beside each other.
    const std::size_t blocks = std::min(kStartBlocks, ranked.size());
    run_chains(model, blocks, [&](Model &m, std::size_t b) {
        m.set_preview(true);
        for (std::size_t k = b; k < ranked.size(); k += blocks) {
            const Evaluation &e = m.evaluate(ranked[k].u);
            ranked[k].rss = e.ok ? e.rss : HUGE_VAL;
        }
    });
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

    // The first descent on cheap spectra from each start, beside each
    // other; the distinct minima they reach.
    std::vector<Refined> descents(starts.size());
    run_chains(model, starts.size(), [&](Model &m, std::size_t c) {
        m.set_preview(true);
        descents[c] = refine(m, starts[c], search.held);
    });
    std::vector<Minimum> cheap;
    for (const Refined &r : descents) {
        if (!std::isfinite(r.rss)) continue;
        bool known = false;
        for (Minimum &m : cheap)
            if (apart(m.u, r.u, all) < kSameMinimum) {
                known = true;
                if (r.rss < m.rss) m = {r.u, r.rss, r.iterations, true};
            }
        if (!known) cheap.push_back({r.u, r.rss, r.iterations, true});
    }
    std::stable_sort(cheap.begin(), cheap.end(), [](const Minimum &a, const Minimum &b) { return a.rss < b.rss; });

    // Those near the best again on full spectra, beside each other.
    std::vector<std::size_t> near;
    for (std::size_t c = 0; c < cheap.size(); ++c)
        if (cheap[c].rss <= kNearBest * cheap.front().rss) near.push_back(c);
    std::vector<Refined> full(near.size());
    run_chains(model, near.size(), [&](Model &m, std::size_t c) {
        m.set_preview(false);
        full[c] = refine(m, cheap[near[c]].u, search.held);
    });
    std::vector<Minimum> minima;
    for (std::size_t c = 0, f = 0; c < cheap.size(); ++c) {
        if (f >= near.size() || near[f] != c) {
            minima.push_back(cheap[c]);
            continue;
        }
        const Refined &r = full[f++];
        if (!std::isfinite(r.rss)) continue;
        bool known = false;
        for (Minimum &m : minima)
            if (!m.cheap && apart(m.u, r.u, all) < kSameMinimum) {
                known = true;
                if (r.rss < m.rss) m = {r.u, r.rss, cheap[c].iterations + r.iterations};
            }
        if (!known) minima.push_back({r.u, r.rss, cheap[c].iterations + r.iterations});
    }
    std::stable_sort(minima.begin(), minima.end(), [](const Minimum &a, const Minimum &b) { return a.rss < b.rss; });
    return minima;
}

}  // namespace pairspec::fit
