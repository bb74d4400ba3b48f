#include "line_evaluator.h"

#include <algorithm>
#include <cmath>

#include "constants.h"
#include "intensity.h"

namespace pairspec {

bool same_lines(const Node &a, const Node &b) {
    if (a.lines.size() != b.lines.size()) return false;
    for (std::size_t k = 0; k < a.lines.size(); ++k)
        if (a.lines[k].lower != b.lines[k].lower || a.lines[k].upper != b.lines[k].upper ||
            a.lines[k].rank != b.lines[k].rank)
            return false;
    return true;
}

Vector3 direction(double theta, double phi) {
    return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

Node Evaluator::evaluate(double theta, double phi, Diagnostics &diag) {
    Node node;
    node.theta = theta;
    node.phi = phi;
    const Vector3 n = direction(theta, phi);
    const OrientedHamiltonian H(system_, n);
    const SearchResult sr = find_resonances(H, hv_, min_G_, max_G_, ws_, found_, kMaxResonances);
    node.truncated = sr.truncated;
    diag.orientations += 1;
    diag.transitions += static_cast<std::size_t>(sr.found);
    if (sr.truncated) diag.truncated_directions += 1;
    Levels L;
    for (int r = 0; r < sr.found; ++r) {
        const Resonance &res = found_[r];
        levels_at(H, res.field_G, ws_.solver, L);
        const int l = res.lower, u = res.upper;
        // 1/|d(gap)/dB| turns a density in energy into one in field;
        // bounded where the gap touches h nu.
        const double dgap_dB = L.slope[u] - L.slope[l];
        const double slope = std::max(std::fabs(dgap_dB), 1e-3 * kBohrWavenumberPerGauss);
        const double intensity = transition_intensity(system_, n, L.vector, l, u);
        Line line{res.field_G, intensity / (slope / kBohrWavenumberPerGauss) * population_factor(L, l, u),
                  {0, 0, 0}, l, u, 0};
        // dB/dn_i = -(d gap/dn_i) / (d gap/dB), d gap/dn_i = B (<u|Z_i|u> - <l|Z_i|l>)
        // plus the same of dF/dn_i where nuclei turn their local fields.
        const double denominator = std::fabs(dgap_dB) < 1e-3 * kBohrWavenumberPerGauss ? 0.0 : dgap_dB;
        for (int i = 0; i < 3; ++i) {
            auto expectation = [&](const Matrix4 &M, int k) { return (L.vector.col(k).adjoint() * M * L.vector.col(k))(0, 0).real(); };
            double dgap_dn = res.field_G * (expectation(axis_[i], u) - expectation(axis_[i], l));
            if (system_.has_nuclei())
                dgap_dn += expectation(H.field_free_gradient(i), u) - expectation(H.field_free_gradient(i), l);
            line.dB_dn[i] = denominator != 0.0 ? -dgap_dn / denominator : 0.0;
        }
        if (strain_.active()) line.strain_fwhm2 = strain_.fwhm_squared_mT2(n, res.field_G, L, l, u, denominator);
        node.lines.push_back(line);
    }
    drop_weak(node);
    std::sort(node.lines.begin(), node.lines.end(), [](const Line &a, const Line &b) {
        if (a.lower != b.lower) return a.lower < b.lower;
        if (a.upper != b.upper) return a.upper < b.upper;
        return a.B < b.B;
    });
    for (std::size_t k = 1; k < node.lines.size(); ++k)
        if (node.lines[k].lower == node.lines[k - 1].lower && node.lines[k].upper == node.lines[k - 1].upper)
            node.lines[k].rank = node.lines[k - 1].rank + 1;
    return node;
}
double Evaluator::population_factor(const Levels &L, int lower, int upper) const {
    const double T = system_.config().temperature_K;
    if (!(T > 0)) return 1.0;
    const double kT = kBoltzmannWavenumberPerKelvin * T;
    double z = 0;
    for (int k = 0; k < 4; ++k) z += std::exp(-(L.energy[k] - L.energy[0]) / kT);
    const double difference = (std::exp(-(L.energy[lower] - L.energy[0]) / kT) -
                               std::exp(-(L.energy[upper] - L.energy[0]) / kT)) / z;
    return difference * 4 * kT / hv_;
}
void Evaluator::drop_weak(Node &node) const {
    node.lines.erase(std::remove_if(node.lines.begin(), node.lines.end(),
                                    [&](const Line &line) { return !(line.weight > threshold_); }),
                     node.lines.end());
    for (std::size_t k = 0; k < node.lines.size(); ++k)
        node.lines[k].rank = k > 0 && node.lines[k].lower == node.lines[k - 1].lower &&
                                     node.lines[k].upper == node.lines[k - 1].upper
                                 ? node.lines[k - 1].rank + 1 : 0;
}

}  // namespace pairspec
