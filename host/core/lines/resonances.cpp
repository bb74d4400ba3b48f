#include "lines/resonances.h"

#include <algorithm>
#include <cmath>

namespace pairspec {

namespace {

// Energy gap E_j - E_i and its slope at B.
void gap_at(const OrientedHamiltonian &H, int i, int j, double B, Solver &solver, double &gap, double &slope, Levels &L) {
    levels_at(H, B, solver, L);
    gap = L.energy[j] - L.energy[i];
    slope = L.slope[j] - L.slope[i];
}

// Field of zero slope of the gap (i, j) inside [a, b], where the slope
// changes sign: bisection on the slope.
double extremum(const OrientedHamiltonian &H, int i, int j, double a, double sa, double b, Solver &solver) {
    for (int iter = 0; iter < 40 && b - a > 1e-9 * std::max(1.0, b); ++iter) {
        const double m = 0.5 * (a + b);
        double gap, s;
        Levels L;
        gap_at(H, i, j, m, solver, gap, s, L);
        if ((s < 0) == (sa < 0)) a = m, sa = s; else b = m;
    }
    return 0.5 * (a + b);
}

// The levels at B + delta from those at B, by perturbation theory in the
// field, where the step is small against every level spacing: with W =
// V^+ Z V (Z = dH/dB),
//   E_k(B + d) = E_k + d W_kk + d^2 sum_m |W_mk|^2 / (E_k - E_m),
//   v_k(B + d) = v_k + d sum_m W_mk / (E_k - E_m) v_m  (m != k),
// and the step itself a root of the gap's quadratic.  The neglected terms
// are of the order of (d W / (E_k - E_m))^2 < 1e-6 in the vectors and of the
// cube of the step in the root, far below what the lines show.  False
// where the step is not that small (the levels are solved again there).
bool perturbed_step(const Matrix4 &Z, const Levels &L, int i, int j, double f, double x, double &delta, Levels &out) {
    const double s = L.slope[j] - L.slope[i];
    if (!(s != 0.0)) return false;
    const double d0 = -f / s;
    if (!(std::fabs(d0) <= 1e-4 * std::max(1.0, std::fabs(x)))) return false;
    const Eigen::Matrix4cd W = L.vector.adjoint() * Z * L.vector;
    double curvature[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k)
        for (int m = 0; m < 4; ++m) {
            if (m == k) continue;
            const double spacing = L.energy[k] - L.energy[m];
            if (!(std::abs(W(m, k)) * std::fabs(d0) <= 1e-3 * std::fabs(spacing))) return false;
            curvature[k] += std::norm(W(m, k)) / spacing;
        }
    const double c = curvature[j] - curvature[i];  // half the gap's second derivative
    const double correction = c * d0 * d0 / s;
    if (!(std::fabs(correction) <= 1e-3 * std::fabs(d0))) return false;
    delta = d0 - correction;
    out = L;
    for (int k = 0; k < 4; ++k) {
        out.energy[k] = L.energy[k] + delta * W(k, k).real() + delta * delta * curvature[k];
        Eigen::Vector4cd v = L.vector.col(k);
        for (int m = 0; m < 4; ++m)
            if (m != k) v += (delta * W(m, k) / (L.energy[k] - L.energy[m])) * L.vector.col(m);
        out.vector.col(k) = v.normalized();
    }
    for (int k = 0; k < 4; ++k) out.slope[k] = expectation(Z, out.vector.col(k));
    return true;
}

}  // namespace

double refine_resonance(const OrientedHamiltonian &H, int i, int j, double hv, double a, double fa, double b,
                        Solver &solver, double start, Levels *at) {
    // Newton steps on the exact slope, kept inside the shrinking bracket;
    // bisection when a step would leave it.
    double x = start > a && start < b ? start : 0.5 * (a + b);
    Levels local;
    Levels &L = at ? *at : local;
    for (int iter = 0; iter < 60; ++iter) {
        double gap, s;
        gap_at(H, i, j, x, solver, gap, s, L);
        const double f = gap - hv;
        if (f == 0.0) return x;
        if ((f < 0) == (fa < 0)) a = x, fa = f; else b = x;
        if (b - a <= 1e-10 * std::max(1.0, std::fabs(x))) break;
        double next = s != 0.0 ? x - f / s : 0.5 * (a + b);
        if (!(next > a && next < b)) next = 0.5 * (a + b);
        if (std::fabs(next - x) <= 1e-8 * std::max(1.0, std::fabs(x))) return next;
        // Close: the last step by perturbation theory instead of a solve.
        double delta;
        Levels moved;
        if (perturbed_step(H.slope(), L, i, j, f, x, delta, moved) && x + delta > a && x + delta < b) {
            L = moved;
            return x + delta;
        }
        x = next;
    }
    const double root = 0.5 * (a + b);
    if (at) levels_at(H, root, solver, *at);
    return root;
}

SearchResult find_resonances(const OrientedHamiltonian &H, double hv, double min_G, double max_G, SearchWorkspace &ws,
                             Resonance *out, int capacity, Levels *levels) {
    Solver &solver = ws.solver;
    const int cells = ws.cells;
    const double step = (max_G - min_G) / cells;
    for (int k = 0; k <= cells; ++k) ws.energies[k] = energies_at(H, min_G + k * step, solver);

    SearchResult result;
    // A root refined into the next free slot (its levels beside it), or
    // counted as left out.
    Levels spare;
    auto slot = [&]() -> Levels * { return levels && result.found < capacity ? &levels[result.found] : &spare; };
    auto push = [&](double field, int i, int j) {
        if (result.found < capacity) out[result.found++] = {field, i, j};
        else result.truncated = true;
    };
    auto f = [&](int k, int i, int j) { return ws.energies[k][j] - ws.energies[k][i] - hv; };
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            for (int k = 0; k < cells; ++k) {
                const double a = min_G + k * step, b = a + step;
                const double fa = f(k, i, j), fb = f(k + 1, i, j);
                if (fa == 0.0) {
                    if (levels && result.found < capacity) levels_at(H, a, solver, levels[result.found]);
                    push(a, i, j);
                } else if ((fa < 0) != (fb < 0)) {
                    if (fb != 0.0 || k == cells - 1) push(refine_resonance(H, i, j, hv, a, fa, b, solver, -1, slot()), i, j);
                } else if (k > 0 && (fa < 0) == (f(k - 1, i, j) < 0)) {
                    // No sign change around node k, but the gap turns there
                    // (its differences change sign): an extremum in the two
                    // cells beside it may dip through h nu and back.
                    const double left = fa - f(k - 1, i, j), right = fb - fa;
                    if ((left < 0) == (right < 0)) continue;
                    const bool towards = fa > 0 ? (left < 0) : (left > 0);  // approaching h nu before node k
                    if (!towards) continue;
                    const double lo = a - step, hi = b;
                    double gap, s;
                    Levels L;
                    gap_at(H, i, j, lo, solver, gap, s, L);
                    const double m = extremum(H, i, j, lo, s, hi, solver);
                    gap_at(H, i, j, m, solver, gap, s, L);
                    const double fm = gap - hv;
                    if ((fm < 0) != (fa < 0)) {
                        push(refine_resonance(H, i, j, hv, lo, f(k - 1, i, j), m, solver, -1, slot()), i, j);
                        push(refine_resonance(H, i, j, hv, m, fm, hi, solver, -1, slot()), i, j);
                    }
                }
            }
    return result;
}

bool continue_resonances(const OrientedHamiltonian &H, double hv, double min_G, double max_G, const Neighbour &from,
                         Solver &solver, Resonance *out, Levels *levels, int capacity, SearchResult &result) {
    const std::vector<Eigen::Vector4d> &E0 = *from.grid;
    const int cells = static_cast<int>(E0.size()) - 1;
    const double step = (max_G - min_G) / cells;
    // The bound, widened by what rounding leaves in the grid's energies.
    double scale = 0;
    for (const Eigen::Vector4d &e : E0) scale = std::max({scale, std::fabs(e[0]), std::fabs(e[3])});
    const double pad = 256 * 2.220446049250313e-16 * (scale + hv);
    thread_local std::vector<double> bounds;
    bounds.resize(E0.size());
    for (int k = 0; k <= cells; ++k)
        bounds[k] = (from.field_free_bound + std::fabs(min_G + k * step) * from.slope_bound) * (1 + 1e-9) + pad;
    auto bound_at = [&](int k) { return bounds[k]; };
    // H's own energies at the window's ends, where a run reaches them.
    Eigen::Vector4d ends[2];
    bool have_end[2] = {false, false};
    auto end_value = [&](int side, int i, int j) {
        if (!have_end[side]) {
            ends[side] = energies_at(H, side == 0 ? min_G : max_G, solver);
            have_end[side] = true;
        }
        return ends[side][j] - ends[side][i] - hv;
    };
    result = SearchResult{};
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            auto f = [&](int k) { return E0[k][j] - E0[k][i] - hv; };
            auto near = [&](int k) { return std::fabs(f(k)) <= bound_at(k); };
            // A turn of H0's gap near h nu: H's may dip through it where
            // H0's does not, or the other way round.
            for (int k = 1; k < cells; ++k) {
                const double left = f(k) - f(k - 1), right = f(k + 1) - f(k);
                if ((left < 0) != (right < 0) && std::fabs(f(k)) <= bound_at(k) + std::fabs(left) + std::fabs(right))
                    return false;
            }
            // Runs of cells where H's gap may reach h nu.
            auto active = [&](int c) { return near(c) || near(c + 1) || (f(c) < 0) != (f(c + 1) < 0); };
            for (int c = 0; c < cells;) {
                if (!active(c)) {
                    ++c;
                    continue;
                }
                const int first = c;
                while (c < cells && active(c)) ++c;
                const int last = c;  // the run spans nodes first..last
                const double fa = first == 0 && near(0) ? end_value(0, i, j) : f(first);
                const double fb = last == cells && near(cells) ? end_value(1, i, j) : f(last);
                if (fa == 0.0 || fb == 0.0) return false;
                if ((fa < 0) == (fb < 0)) continue;
                const double a = min_G + first * step, b = first == last ? a : min_G + last * step;
                double start = -1;
                int candidates = 0;
                for (const Resonance &root : *from.starts)
                    if (root.lower == i && root.upper == j && root.field_G >= a && root.field_G <= b) {
                        ++candidates;
                        start = root.field_G;
                    }
                if (candidates != 1) start = -1;
                if (result.found >= capacity) return false;
                Levels *at = levels ? &levels[result.found] : nullptr;
                out[result.found] = {refine_resonance(H, i, j, hv, a, fa, b, solver, start, at), i, j};
                ++result.found;
            }
        }
    return true;
}

}  // namespace pairspec
