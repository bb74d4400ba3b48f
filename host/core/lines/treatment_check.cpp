#include "lines/treatment_check.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "config/constants.h"
#include "lines/electron_nuclear.h"
#include "lines/line_source.h"
#include "lines/nuclear_treatment.h"

namespace pairspec {

namespace {

// Directions of equal area on the upper hemisphere: cos(theta) at the
// midpoints of kCheckDirections equal steps, phi turning by the golden
// angle, so that no two share a meridian.
std::vector<std::pair<double, double>> check_directions() {
    std::vector<std::pair<double, double>> out;
    const double golden = kPi * (3 - std::sqrt(5.0));
    for (int i = 0; i < kCheckDirections; ++i) {
        const double z = (i + 0.5) / kCheckDirections;
        out.push_back({std::acos(z), std::fmod(golden * i, 2 * kPi)});
    }
    return out;
}

// The lines' sum on the sweep's points, each line a Gaussian of the run's
// width (or its first or second derivative), in field.
struct Sweep {
    double first_G, step_G, fwhm_G;
    int harmonic;
    std::vector<double> y;

    void add(double B, double weight) {
        const double c = 4 * std::log(2.0) / (fwhm_G * fwhm_G);
        const double reach = 3 * fwhm_G;
        const int from = std::max(0, static_cast<int>(std::ceil((B - reach - first_G) / step_G)));
        const int to = std::min(static_cast<int>(y.size()) - 1, static_cast<int>(std::floor((B + reach - first_G) / step_G)));
        for (int k = from; k <= to; ++k) {
            const double x = first_G + k * step_G - B, g = std::exp(-c * x * x);
            y[k] += weight * (harmonic == 0 ? g : harmonic == 1 ? -2 * c * x * g : (4 * c * c * x * x - 2 * c) * g);
        }
    }
};

}  // namespace

double checked_error(const Config &c, std::size_t k, bool resolved) {
    const std::size_t count = c.nucleiA.size() + c.nucleiB.size();
    std::vector<bool> exact(count, false), none(count, false), mark(count, false);
    exact[k] = true;
    mark[k] = resolved;
    const double fwhm_G = 10 * c.line_fwhm_mT();
    const double reach_G = 4 * fwhm_G;
    const double min_G = std::max(0.0, 10 * c.field_min_mT - reach_G), max_G = 10 * c.field_max_mT + reach_G;
    Sweep base{min_G, fwhm_G / 6, fwhm_G, std::min(c.harmonic, 2), {}};
    const int points = std::min(200000, static_cast<int>((max_G - min_G) / base.step_G) + 1);
    base.step_G = (max_G - min_G) / (points - 1);
    base.y.assign(points, 0.0);
    Sweep with_exact = base, first = base;

    // The nucleus exact: one problem per configuration of the others.
    const FirstOrderStates others = first_order_states(c, exact, none);
    std::vector<std::unique_ptr<LineSource>> exact_sources;
    std::vector<ElectronNuclearModel> models;
    models.reserve(others.states.size());
    for (const NuclearState &s : others.states) models.emplace_back(c, exact, s);
    for (const ElectronNuclearModel &m : models) exact_sources.push_back(m.source(min_G, max_G));
    // To first order: every configuration as a part of one model.
    const FirstOrderStates states = first_order_states(c, none, mark);
    std::vector<SpinSystem> systems;
    systems.reserve(states.states.size());
    for (const NuclearState &s : states.states) systems.emplace_back(c, s);
    std::vector<Part> parts;
    for (const SpinSystem &s : systems) parts.push_back({&s, states.weight});
    const PairModel pair(parts);
    const std::unique_ptr<LineSource> first_source = pair.source(min_G, max_G);

    Diagnostics diag;
    for (const auto &[theta, phi] : check_directions()) {
        for (auto &source : exact_sources)
            for (const Line &line : source->evaluate(theta, phi, diag).lines) with_exact.add(line.B, line.weight);
        for (const Line &line : first_source->evaluate(theta, phi, diag).lines) first.add(line.B, line.weight);
    }
    auto peak = [](const std::vector<double> &y) {
        double p = 0;
        for (double v : y) p = std::max(p, std::fabs(v));
        return p;
    };
    const double pe = peak(with_exact.y), pf = peak(first.y);
    if (!(pe > 0) || !(pf > 0)) return pe == pf ? 0.0 : 1.0;
    double worst = 0;
    for (int i = 0; i < points; ++i) worst = std::max(worst, std::fabs(with_exact.y[i] / pe - first.y[i] / pf));
    return worst;
}

}  // namespace pairspec
