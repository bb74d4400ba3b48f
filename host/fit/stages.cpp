#include "stages.h"

#include <algorithm>
#include <cmath>

#include "chains.h"
#include "refine.h"

namespace pairspec::fit {

namespace {

constexpr std::size_t kFromWithout = 2;  // minima without strain from which all parameters are refined

bool is_correlation(const std::string &key) { return key.find("correlation") != std::string::npos; }

void keep(std::vector<Minimum> &minima, const Minimum &m) {
    if (!std::isfinite(m.rss)) return;
    for (Minimum &k : minima) {
        double apart = 0;
        for (std::size_t i = 0; i < m.u.size(); ++i) apart = std::max(apart, std::fabs(k.u[i] - m.u[i]));
        if (apart < kSameMinimum && k.cheap == m.cheap) {
            if (m.rss < k.rss) k = m;
            return;
        }
    }
    minima.push_back(m);
}

}  // namespace

std::vector<bool> strain_parameters(const Model &model) {
    std::vector<bool> strain(model.parameters(), false);
    for (std::size_t i = 0; i < model.parameters(); ++i) strain[i] = model.key(i).find("strain") != std::string::npos;
    return strain;
}

std::vector<Minimum> staged_search(Model &model, const GlobalSearch &search, std::vector<std::string> &stages) {
    const std::vector<bool> strain = strain_parameters(model);
    const std::size_t strains = static_cast<std::size_t>(std::count(strain.begin(), strain.end(), true));
    if (strains == 0 || strains == model.parameters() || search.start_points <= 0) {
        stages.push_back("global");
        return global_search(model, search);
    }

    // 1. Without strain: the widths at their lower bounds, the correlations
    // at their start; the global stage over the rest.
    std::vector<double> without = model.start_u();
    for (std::size_t i = 0; i < strain.size(); ++i)
        if (strain[i] && !is_correlation(model.key(i))) without[i] = 0.0;
    GlobalSearch first = search;
    first.held = strain;
    first.start = without;
    const std::vector<Minimum> plain = global_search(model, first);
    stages.push_back("without strain");

    // 2. Every parameter from the best of those: the strains at their bound
    // and at the configuration's start.
    std::vector<std::vector<double>> starts;
    for (std::size_t k = 0; k < plain.size() && k < kFromWithout; ++k) {
        if (plain[k].cheap) continue;
        starts.push_back(plain[k].u);
        std::vector<double> at_start = plain[k].u;
        for (std::size_t i = 0; i < strain.size(); ++i)
            if (strain[i]) at_start[i] = model.start_u()[i];
        starts.push_back(at_start);
    }
    std::vector<Refined> refined(starts.size());
    run_chains(model, starts.size(), [&](Model &m, std::size_t c) { refined[c] = refine(m, starts[c]); });
    std::vector<Minimum> minima;
    for (std::size_t c = 0; c < refined.size(); ++c) keep(minima, {refined[c].u, refined[c].rss, refined[c].iterations});
    stages.push_back("with strain from the best without");

    // 3. The global stage over everything.
    for (const Minimum &m : global_search(model, search)) keep(minima, m);
    stages.push_back("global");
    std::stable_sort(minima.begin(), minima.end(), [](const Minimum &a, const Minimum &b) { return a.rss < b.rss; });
    return minima;
}

}  // namespace pairspec::fit
