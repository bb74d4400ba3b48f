#include "lines/line_evaluator.h"

#include <algorithm>
#include <cmath>

#include "config/constants.h"
#include "spin/intensity.h"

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
    strain_.reserve(parts_.size());
    for (const Part &part : parts_) strain_.emplace_back(*part.system);
    for (int p = 0; p < P; ++p)
        for (int i = 0; i < 3; ++i) {
            Vector3 e{0, 0, 0};
            e[i] = 1;
            axis_[p][i] = parts_[p].system->zeeman_per_gauss(e);
        }
    found_.resize(parts_.size());
    levels_.resize(parts_.size());
    scratch_found_.resize(kMaxResonances);
    scratch_levels_.resize(kMaxResonances);
    count_.assign(parts_.size(), 0);
    field_free_.resize(parts_.size());
    wanted_.assign(parts_.size(), 0);
    done_.assign(parts_.size(), 0);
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

namespace {

// Twice a bound on the spectral norm of a Hermitian matrix: its largest
// absolute row sum (which bounds every eigenvalue, Gershgorin).
double twice_norm(const Matrix4 &m) {
    double largest = 0;
    for (int i = 0; i < 4; ++i) largest = std::max(largest, m.row(i).cwiseAbs().sum());
    return 2 * largest;
}

}  // namespace

Node Evaluator::evaluate(double theta, double phi, Diagnostics &diag, const std::vector<int> *parts,
                         const std::vector<const Node *> *near) {
    Node node;
    node.theta = theta;
    node.phi = phi;
    const Vector3 n = direction(theta, phi);
    diag.orientations += 1;
    std::fill(wanted_.begin(), wanted_.end(), parts ? 0 : 1);
    if (parts)
        for (int p : *parts) wanted_[p] = 1;
    std::fill(done_.begin(), done_.end(), 0);
    // The nearby node nearest to this direction.
    const Node *nearest = nullptr;
    double nearest_distance = HUGE_VAL;
    if (near)
        for (const Node *m : *near) {
            const Vector3 d = direction(m->theta, m->phi);
            const double distance = std::pow(d[0] - n[0], 2) + std::pow(d[1] - n[1], 2) + std::pow(d[2] - n[2], 2);
            if (!m->grids.empty() && distance < nearest_distance) nearest = m, nearest_distance = distance;
        }
    auto grid_of = [&](const Node *m, int group) -> const SearchGrid * {
        if (m)
            for (const SearchGrid &g : m->grids)
                if (root_[g.part] == group) return &g;
        return nullptr;
    };
    for (const int p : order_) {
        if (!wanted_[p]) continue;
        const OrientedHamiltonian H(*parts_[p].system, n);
        field_free_[p] = H.field_free();
        Resonance *out = scratch_found_.data();
        Levels *levels = scratch_levels_.data();
        SearchResult sr;
        bool done = false;
        if (continuation_) {
            // The grid of this part's group here, or else at the nearest
            // nearby node; the roots expected from the nearest part already
            // evaluated here (moved by the first-order shift of the
            // difference of their local fields), or else from this part's
            // lines at that node (moved along their field gradients).
            const SearchGrid *g = grid_of(&node, root_[p]);
            const bool here = g != nullptr;
            if (!g) g = grid_of(nearest, root_[p]);
            int q = parent_[p];
            while (q >= 0 && !done_[q]) q = parent_[q];
            starts_.clear();
            if (q >= 0) {
                const Matrix4 shift = field_free_[p] - field_free_[q];
                const Resonance *roots = found_[q].data();
                const Levels *at = levels_[q].data();
                for (int r = 0; r < count_[q]; ++r) {
                    const Levels &L = at[r];
                    const int l = roots[r].lower, u = roots[r].upper;
                    auto shift_of = [&](int k) { return expectation(shift, L.vector.col(k)); };
                    const double slope = L.slope[u] - L.slope[l];
                    const double moved = slope != 0.0 ? (shift_of(u) - shift_of(l)) / slope : 0.0;
                    starts_.push_back({roots[r].field_G - moved, l, u});
                }
            } else if (g && nearest) {
                const Vector3 m = direction(nearest->theta, nearest->phi);
                for (const Line &line : nearest->lines)
                    if (line.part == p)
                        starts_.push_back({line.B + line.dB_dn[0] * (n[0] - m[0]) + line.dB_dn[1] * (n[1] - m[1]) +
                                               line.dB_dn[2] * (n[2] - m[2]),
                                           line.lower, line.upper});
            }
            if (g && (q >= 0 || !here)) {
                const Neighbour from{&g->energies, twice_norm(field_free_[p] - g->field_free),
                                     here ? 0.0 : twice_norm(H.slope() - g->slope), &starts_};
                done = continue_resonances(H, hv_, min_G_, max_G_, from, own_.solver, out, levels, kMaxResonances, sr);
            }
        }
        if (!done) {
            sr = find_resonances(H, hv_, min_G_, max_G_, ws_, out, kMaxResonances, levels);
            if (!grid_of(&node, root_[p])) node.grids.push_back({p, ws_.energies, field_free_[p], H.slope()});
        }
        done_[p] = 1;
        count_[p] = std::min(sr.found, kMaxResonances);
        found_[p].assign(out, out + count_[p]);
        levels_[p].assign(levels, levels + count_[p]);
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
    const Resonance *resonances = found_[p].data();
    const Levels *levels = levels_[p].data();
    const double share = system.share(n);
    for (int r = 0; r < found; ++r) {
        const Resonance &res = resonances[r];
        const Levels &L = levels[r];
        const int l = res.lower, u = res.upper;
        // 1/|d(gap)/dB| turns a density in energy into one in field;
        // bounded where the gap touches h nu.
        const double dgap_dB = L.slope[u] - L.slope[l];
        const double slope = std::max(std::fabs(dgap_dB), 1e-3 * kBohrWavenumberPerGauss);
        const double intensity = transition_intensity(system, n, L.vector, l, u);
        const double weight =
            parts_[p].weight * (intensity / (slope / kBohrWavenumberPerGauss) * population_factor(L, l, u));
        Line line{res.field_G, share * weight, {0, 0, 0}, l, u, 0, p};
        line.unshared_weight = weight;
        // dB/dn_i = -(d gap/dn_i) / (d gap/dB), d gap/dn_i = B (<u|Z_i|u> - <l|Z_i|l>)
        // plus the same of dF/dn_i where nuclei turn their local fields.
        const double denominator = std::fabs(dgap_dB) < 1e-3 * kBohrWavenumberPerGauss ? 0.0 : dgap_dB;
        for (int i = 0; i < 3; ++i) {
            auto of = [&](const Matrix4 &M, int k) { return expectation(M, L.vector.col(k)); };
            double dgap_dn = res.field_G * (of(axis_[p][i], u) - of(axis_[p][i], l));
            if (system.has_nuclei()) {
                const Matrix4 &G = H.field_free_gradient(i);
                dgap_dn += of(G, u) - of(G, l);
            }
            line.dB_dn[i] = denominator != 0.0 ? -dgap_dn / denominator : 0.0;
        }
        if (strain_[p].active()) line.strain_fwhm2 = strain_[p].fwhm_squared_mT2(n, res.field_G, L, l, u, denominator);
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
                                    [&](const Line &line) { return !(line.unshared_weight > threshold_); }),
                     node.lines.end());
    for (std::size_t k = 0; k < node.lines.size(); ++k)
        node.lines[k].rank = k > 0 && node.lines[k].part == node.lines[k - 1].part &&
                                     node.lines[k].lower == node.lines[k - 1].lower &&
                                     node.lines[k].upper == node.lines[k - 1].upper
                                 ? node.lines[k - 1].rank + 1 : 0;
}

}  // namespace pairspec
