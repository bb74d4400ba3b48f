#include "line_evaluator.h"

#include <algorithm>
#include <cmath>

#include "constants.h"
#include "intensity.h"

namespace pairspec {

bool same_lines(const Node &a, const Node &b) {
    if (a.lines.size() != b.lines.size()) return false;
    for (std::size_t k = 0; k < a.lines.size(); ++k)
        if (a.lines[k].part != b.lines[k].part || a.lines[k].lower != b.lines[k].lower ||
            a.lines[k].upper != b.lines[k].upper || a.lines[k].rank != b.lines[k].rank)
            return false;
    return true;
}

Vector3 direction(double theta, double phi) {
    return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

bool same_counts(const Node &a, const Node &b) {
    if (a.lines.size() != b.lines.size()) return false;
    for (std::size_t k = 0; k < a.lines.size(); ++k)
        if (a.lines[k].part != b.lines[k].part) return false;  // lines in part order
    return true;
}

Evaluator::Evaluator(const std::vector<Part> &parts, double min_G, double max_G)
    : parts_(parts), hv_(parts.at(0).system->config().mw_GHz * kGHzToWavenumber), min_G_(min_G), max_G_(max_G),
      ws_(kSearchCells), own_(kSearchCells) {
    const int P = static_cast<int>(parts_.size());
    axis_.resize(parts_.size());
    for (int p = 0; p < P; ++p)
        for (int i = 0; i < 3; ++i) {
            Vector3 e{0, 0, 0};
            e[i] = 1;
            axis_[p][i] = parts_[p].system->zeeman_per_gauss(e);
        }
    found_.resize(parts_.size() * kMaxResonances);
    levels_.resize(found_.size());
    count_.assign(parts_.size(), 0);
    field_free_.resize(parts_.size());
    grid_.resize(parts_.size());
    wanted_.assign(parts_.size(), 0);
    done_.assign(parts_.size(), 0);
    grid_part_.assign(parts_.size(), -1);
    // How far apart two parts are: their field-free parts along the three
    // axes (Frobenius norms); parts of different Zeeman operators cannot be
    // continued into each other.
    std::vector<std::array<Matrix4, 3>> F(parts_.size());
    for (int p = 0; p < P; ++p)
        for (int i = 0; i < 3; ++i) {
            Vector3 e{0, 0, 0};
            e[i] = 1;
            F[p][i] = OrientedHamiltonian(*parts_[p].system, e).field_free();
        }
    auto compatible = [&](int p, int q) {
        return axis_[p][0] == axis_[q][0] && axis_[p][1] == axis_[q][1] && axis_[p][2] == axis_[q][2] &&
               parts_[p].system->config().mw_GHz == parts_[q].system->config().mw_GHz;
    };
    auto distance = [&](int p, int q) {
        double d = 0;
        for (int i = 0; i < 3; ++i) d += (F[p][i] - F[q][i]).squaredNorm();
        return std::sqrt(d);
    };
    // A tree over the parts (Prim's algorithm): each group of compatible
    // parts grows from its most central part, every part joined to the
    // nearest part already in it.
    std::vector<bool> in(parts_.size(), false);
    std::vector<double> best(parts_.size(), HUGE_VAL);
    parent_.assign(parts_.size(), -1);
    root_.assign(parts_.size(), -1);
    for (int added = 0; added < P; ++added) {
        int next = -1;
        for (int p = 0; p < P; ++p)
            if (!in[p] && best[p] < HUGE_VAL && (next < 0 || best[p] < best[next])) next = p;
        if (next < 0) {
            // A new group: its most central part among those left.
            double least = HUGE_VAL;
            for (int p = 0; p < P; ++p) {
                if (in[p]) continue;
                double sum = 0;
                for (int q = 0; q < P; ++q)
                    if (!in[q] && compatible(p, q)) sum += distance(p, q);
                if (sum < least) least = sum, next = p;
            }
            root_[next] = next;
        } else {
            root_[next] = root_[parent_[next]];
        }
        in[next] = true;
        order_.push_back(next);
        for (int q = 0; q < P; ++q)
            if (!in[q] && compatible(next, q) && distance(next, q) < best[q]) best[q] = distance(next, q), parent_[q] = next;
    }
}

Node Evaluator::evaluate(double theta, double phi, Diagnostics &diag, const std::vector<int> *parts) {
    Node node;
    node.theta = theta;
    node.phi = phi;
    const Vector3 n = direction(theta, phi);
    diag.orientations += 1;
    std::fill(wanted_.begin(), wanted_.end(), parts ? 0 : 1);
    if (parts)
        for (int p : *parts) wanted_[p] = 1;
    std::fill(done_.begin(), done_.end(), 0);
    for (const int p : order_) {
        if (!wanted_[p]) continue;
        const OrientedHamiltonian H(*parts_[p].system, n);
        field_free_[p] = H.field_free();
        Resonance *out = &found_[static_cast<std::size_t>(p) * kMaxResonances];
        Levels *levels = &levels_[static_cast<std::size_t>(p) * kMaxResonances];
        SearchResult sr;
        bool done = false;
        // Continued from its nearest ancestor in the tree evaluated here, on
        // the grid of its group's part searched here.
        int q = parent_[p];
        while (q >= 0 && !done_[q]) q = parent_[q];
        if (continuation_ && q >= 0) {
            // Every gap of this part lies within twice the spectral norm of
            // the difference from its group's searched part.
            const int g = grid_part_[root_[p]];
            own_.solver.compute(field_free_[p] - field_free_[g], Eigen::EigenvaluesOnly);
            const Eigen::Vector4d d = own_.solver.eigenvalues();
            const Matrix4 shift = field_free_[p] - field_free_[q];
            const Neighbour from{&grid_[g], 2 * std::max(std::fabs(d[0]), std::fabs(d[3])),
                                 &found_[static_cast<std::size_t>(q) * kMaxResonances],
                                 &levels_[static_cast<std::size_t>(q) * kMaxResonances], count_[q], &shift};
            done = continue_resonances(H, hv_, min_G_, max_G_, from, own_.solver, out, levels, kMaxResonances, sr);
        }
        if (!done) {
            sr = find_resonances(H, hv_, min_G_, max_G_, ws_, out, kMaxResonances, levels);
            if (q < 0) {
                grid_[p] = ws_.energies;
                grid_part_[root_[p]] = p;
            }
        }
        done_[p] = 1;
        count_[p] = std::min(sr.found, kMaxResonances);
        node.truncated = node.truncated || sr.truncated;
        diag.transitions += static_cast<std::size_t>(sr.found);
        add_lines(p, H, n, count_[p], node);
    }
    if (node.truncated) diag.truncated_directions += 1;
    drop_weak(node);
    std::sort(node.lines.begin(), node.lines.end(), [](const Line &a, const Line &b) {
        if (a.part != b.part) return a.part < b.part;
        if (a.lower != b.lower) return a.lower < b.lower;
        if (a.upper != b.upper) return a.upper < b.upper;
        return a.B < b.B;
    });
    for (std::size_t k = 1; k < node.lines.size(); ++k)
        if (node.lines[k].part == node.lines[k - 1].part && node.lines[k].lower == node.lines[k - 1].lower &&
            node.lines[k].upper == node.lines[k - 1].upper)
            node.lines[k].rank = node.lines[k - 1].rank + 1;
    return node;
}

void Evaluator::add_lines(int p, const OrientedHamiltonian &H, const Vector3 &n, int found, Node &node) const {
    const SpinSystem &system = *parts_[p].system;
    const Resonance *resonances = &found_[static_cast<std::size_t>(p) * kMaxResonances];
    const Levels *levels = &levels_[static_cast<std::size_t>(p) * kMaxResonances];
    for (int r = 0; r < found; ++r) {
        const Resonance &res = resonances[r];
        const Levels &L = levels[r];
        const int l = res.lower, u = res.upper;
        // 1/|d(gap)/dB| turns a density in energy into one in field;
        // bounded where the gap touches h nu.
        const double dgap_dB = L.slope[u] - L.slope[l];
        const double slope = std::max(std::fabs(dgap_dB), 1e-3 * kBohrWavenumberPerGauss);
        const double intensity = transition_intensity(system, n, L.vector, l, u);
        Line line{res.field_G,
                  parts_[p].weight * (intensity / (slope / kBohrWavenumberPerGauss) * population_factor(L, l, u)),
                  {0, 0, 0}, l, u, 0, p};
        // dB/dn_i = -(d gap/dn_i) / (d gap/dB), d gap/dn_i = B (<u|Z_i|u> - <l|Z_i|l>)
        // plus the same of dF/dn_i where nuclei turn their local fields.
        const double denominator = std::fabs(dgap_dB) < 1e-3 * kBohrWavenumberPerGauss ? 0.0 : dgap_dB;
        for (int i = 0; i < 3; ++i) {
            auto expectation = [&](const Matrix4 &M, int k) { return (L.vector.col(k).adjoint() * M * L.vector.col(k))(0, 0).real(); };
            double dgap_dn = res.field_G * (expectation(axis_[p][i], u) - expectation(axis_[p][i], l));
            if (system.has_nuclei())
                dgap_dn += expectation(H.field_free_gradient(i), u) - expectation(H.field_free_gradient(i), l);
            line.dB_dn[i] = denominator != 0.0 ? -dgap_dn / denominator : 0.0;
        }
        node.lines.push_back(line);
    }
}

double Evaluator::population_factor(const Levels &L, int lower, int upper) const {
    const double T = parts_[0].system->config().temperature_K;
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
        node.lines[k].rank = k > 0 && node.lines[k].part == node.lines[k - 1].part &&
                                     node.lines[k].lower == node.lines[k - 1].lower &&
                                     node.lines[k].upper == node.lines[k - 1].upper
                                 ? node.lines[k - 1].rank + 1 : 0;
}

}  // namespace pairspec
