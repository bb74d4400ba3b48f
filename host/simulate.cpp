/*
 * Computes the powder spectrum by summing the lines of many field directions. For each direction a
 * worker builds a PairHamiltonian, find_resonances locates the fields where a level gap matches
 * the microwave quantum, and transition_intensity weighs each of them before its line is added to
 * the sweep. Workers draw directions from a shared atomic counter but accumulate into arrays of
 * their own, which are merged after the join and scaled to a peak of 1. Searching works in gauss
 * and cm^-1, the output in mT.
 */
#include "simulate.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "spinpair.h"

namespace pairspec {

namespace {

constexpr int kSearchCells = 64;
constexpr int kMaxResonances = 64;  // per orientation; 6 pairs, rarely more than 2 roots each
constexpr double kPi = 3.14159265358979323846;

using Solver = Eigen::SelfAdjointEigenSolver<Eigen::Matrix4cd>;

// Energies and Hellmann-Feynman slopes <k|dH/dB|k> at field B.
void decompose(const PairHamiltonian &H, double B, Solver &solver, Eigen::Vector4d &E, Eigen::Vector4d &dE) {
    solver.compute(H.at(B));
    E = solver.eigenvalues();
    const Eigen::Matrix4cd &V = solver.eigenvectors();
    for (int k = 0; k < 4; ++k) dE[k] = (V.col(k).adjoint() * H.slope() * V.col(k))(0, 0).real();
}

// Root of gap(B) - hv for the pair (i, j) inside [a, b], where the ends
// have opposite signs: Newton steps on the exact slope, kept inside the
// shrinking bracket, bisection when a step would leave it.
double refine(const PairHamiltonian &H, int i, int j, double hv, double a, double fa, double b, Solver &solver) {
    Eigen::Vector4d E, dE;
    double x = 0.5 * (a + b);
    for (int iter = 0; iter < 60; ++iter) {
        decompose(H, x, solver, E, dE);
        const double f = E[j] - E[i] - hv, s = dE[j] - dE[i];
        if (f == 0.0) return x;
        // Replaces the end that has the same sign as f, so the root stays between a and b.
        if ((f < 0) == (fa < 0)) a = x, fa = f; else b = x;
        if (b - a <= 1e-10 * std::max(1.0, std::fabs(x))) break;
        double next = s != 0.0 ? x - f / s : 0.5 * (a + b);
        // Written as a negation so that a NaN step also falls back to bisection.
        if (!(next > a && next < b)) next = 0.5 * (a + b);
        if (std::fabs(next - x) <= 1e-11 * std::max(1.0, std::fabs(x))) return next;
        x = next;
    }
    return 0.5 * (a + b);
}

// Field of zero slope of the gap (i, j) inside [a, b], where the slope
// changes sign: bisection on the slope.
double extremum(const PairHamiltonian &H, int i, int j, double a, double sa, double b, Solver &solver) {
    Eigen::Vector4d E, dE;
    // Stops once the bracket is narrow relative to the field, and after 40 halvings at the latest.
    for (int iter = 0; iter < 40 && b - a > 1e-9 * std::max(1.0, b); ++iter) {
        const double m = 0.5 * (a + b);
        decompose(H, m, solver, E, dE);
        const double s = dE[j] - dE[i];
        // Only the sign of the slope matters: the end that shares it moves to m, so the turning
        // point stays enclosed.
        if ((s < 0) == (sa < 0)) a = m, sa = s; else b = m;
    }
    return 0.5 * (a + b);
}

// Unit-area line, or its first derivative for a nonzero harmonic. At x = fwhm / 2 the exponent is
// -ln 2, which gives half the peak height.
double gaussian(double x, double fwhm, int harmonic) {
    const double c = 4.0 * std::log(2.0) / (fwhm * fwhm);
    const double g = std::sqrt(c / kPi) * std::exp(-c * x * x);
    return harmonic == 0 ? g : -2.0 * c * x * g;
}

// Unit area as well: at x = h, d doubles from h^2 to 2 h^2 and the height halves.
double lorentzian(double x, double fwhm, int harmonic) {
    const double h = 0.5 * fwhm, d = x * x + h * h;
    return harmonic == 0 ? h / (kPi * d) : -2.0 * h * x / (kPi * d * d);
}

}  // namespace

std::vector<Orientation> hemisphere_grid(int count) {
    // Taking sqrt(count / 2) slices in theta leaves about twice as many in phi. A count of 1000
    // gives 22 and 45, hence 990 points; the lower bounds keep at least one of each.
    const int n_theta = std::max(1, static_cast<int>(std::lround(std::sqrt(count / 2.0))));
    const int n_phi = std::max(1, static_cast<int>(std::lround(static_cast<double>(count) / n_theta)));
    std::vector<Orientation> grid;
    grid.reserve(static_cast<std::size_t>(n_theta) * n_phi);
    const double w = 1.0 / (static_cast<double>(n_theta) * n_phi);
    for (int t = 0; t < n_theta; ++t) {
        // Equal steps in cos(theta) cut the sphere into bands of equal area, which is why one
        // weight serves every point. The midpoints avoid the pole, where all phi would coincide.
        const double c = (t + 0.5) / n_theta, s = std::sqrt(1.0 - c * c);
        for (int p = 0; p < n_phi; ++p) {
            const double phi = 2.0 * kPi * (p + 0.5) / n_phi;
            grid.push_back({{s * std::cos(phi), s * std::sin(phi), c}, w});
        }
    }
    return grid;
}

// n cells have n + 1 nodes, both ends included.
SearchWorkspace::SearchWorkspace(int n) : cells(n), energies(n + 1) {}

double transition_intensity(const Config &cfg, const PairHamiltonian &H, const std::array<double, 3> &n,
                            const Eigen::Matrix4cd &V, int lower, int upper) {
    const bool perpendicular = cfg.mode == Mode::perpendicular;
    // This method adds the two spins' intensities, so their amplitudes cannot interfere; the
    // coherent one below adds amplitudes first and squares afterwards.
    if (cfg.intensity == Intensity::per_spin) {
        // The libraries' road: one transamp call per spin.
        double re[16], im[16], out[2];
        to_split(V, re, im);
        // transamp receives the diagonal of gB only; off-diagonal elements act here through the
        // eigenvectors alone.
        const double gB[3] = {cfg.gB[0][0], cfg.gB[1][1], cfg.gB[2][2]};
        double sum = 0;
        // transamp counts levels from 1, hence the + 1. Its first argument selects the spin, and
        // out holds the perpendicular value before the parallel one.
        transamp(0, lower + 1, upper + 1, n.data(), cfg.gA.data(), re, im, out);
        sum += perpendicular ? out[0] : out[1];
        transamp(1, lower + 1, upper + 1, n.data(), gB, re, im, out);
        sum += perpendicular ? out[0] : out[1];
        return sum;
    }
    // Coherent: M_i = <lower| gA_i S^A_i + sum_j gB(i,j) S^B_j |upper>,
    // projected as transamp projects its moment.
    std::complex<double> M[3], along(0, 0);
    double total = 0;
    for (int i = 0; i < 3; ++i) {
        M[i] = (V.col(lower).adjoint() * H.moment()[i] * V.col(upper))(0, 0);
        along += n[i] * M[i];
        total += std::norm(M[i]);
    }
    const double parallel = std::norm(along);
    // total - parallel is the squared moment across the field, and half of it is the average over
    // transverse directions. fabs catches a tiny negative difference from rounding.
    return perpendicular ? std::fabs(0.5 * (total - parallel)) : parallel;
}

int find_resonances(const Config &, const PairHamiltonian &H, double hv, double min_G, double max_G,
                    SearchWorkspace &ws, Resonance *out, int capacity) {
    Solver solver;
    const int cells = ws.cells;
    const double step = (max_G - min_G) / cells;
    // Energies alone at the nodes; eigenvectors only where a root is refined.
    for (int k = 0; k <= cells; ++k) {
        solver.compute(H.at(min_G + k * step), Eigen::EigenvaluesOnly);
        ws.energies[k] = solver.eigenvalues();
    }

    int found = 0;
    auto add = [&](int i, int j, double a, double fa, double b) {
        // Once the caller's array is full, further roots are dropped, so the returned count does
        // not exceed capacity.
        if (found >= capacity) return;
        // The weight stays 0 here; simulate fills it in.
        out[found++] = {refine(H, i, j, hv, a, fa, b, solver), 0.0, i, j};
    };
    // Negative where the gap at node k is smaller than the quantum, positive where it is larger.
    auto f = [&](int k, int i, int j) { return ws.energies[k][j] - ws.energies[k][i] - hv; };
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            for (int k = 0; k < cells; ++k) {
                const double a = min_G + k * step, b = a + step;
                const double fa = f(k, i, j), fb = f(k + 1, i, j);
                if (fa == 0.0) {
                    // A root exactly on a node belongs to the cell that starts there and needs no
                    // refinement.
                    if (found < capacity) out[found++] = {a, 0.0, i, j};
                } else if ((fa < 0) != (fb < 0)) {
                    // With fb exactly 0 the next cell stores the root through its own fa == 0
                    // test, so adding it here would count it twice. The last cell has no successor
                    // and takes it itself.
                    if (fb != 0.0 || k == cells - 1) add(i, j, a, fa, b);
                } else if (k > 0 && (fa < 0) == (f(k - 1, i, j) < 0)) {
                    // No sign change around node k, but the gap turns there
                    // (its differences change sign): an extremum in the two
                    // cells beside it may dip through h nu and back.
                    const double left = fa - f(k - 1, i, j), right = fb - fa;
                    if ((left < 0) == (right < 0)) continue;
                    const bool towards = fa > 0 ? (left < 0) : (left > 0);  // approaching h nu before node k
                    if (!towards) continue;
                    Eigen::Vector4d E, dE;
                    // The turning point can lie on either side of node k, so both neighbouring
                    // cells are searched.
                    const double lo = a - step, hi = b;
                    decompose(H, lo, solver, E, dE);
                    const double m = extremum(H, i, j, lo, dE[j] - dE[i], hi, solver);
                    decompose(H, m, solver, E, dE);
                    const double fm = E[j] - E[i] - hv;
                    // An opposite sign at the turning point proves a crossing on each side of it,
                    // and m serves as the shared end of both brackets.
                    if ((fm < 0) != (fa < 0)) {
                        add(i, j, lo, f(k - 1, i, j), m);
                        add(i, j, m, fm, hi);
                    }
                }
            }
    return found;
}

Spectrum simulate(const Config &cfg, int threads, std::atomic<int> *progress) {
    const std::vector<Orientation> grid = hemisphere_grid(cfg.orientations);
    const int points = cfg.points;
    const double min_mT = cfg.field_min_mT, max_mT = cfg.field_max_mT;
    // The points include both ends of the sweep, so there is one interval fewer than points; at
    // least two points are required.
    const double dB = (max_mT - min_mT) / (points - 1);
    // At 9.5 GHz this is about 0.3169 cm^-1.
    const double hv = cfg.mw_GHz * kGHzToWavenumber;
    const double fwhm = cfg.linewidth_mT;
    // Fields searched: the swept range plus a margin, so that lines just
    // outside still contribute their tails.
    const double margin_mT = cfg.lineshape == Lineshape::gaussian ? 3.0 * fwhm : 10.0 * fwhm;
    // The factor 10 converts mT to gauss, and the field is not allowed below zero. A sweep from
    // 330 mT with a 1 mT width starts at 3270 G for a Gaussian and at 3200 G for a Lorentzian.
    const double search_min_G = std::max(0.0, min_mT - margin_mT) * 10.0;
    const double search_max_G = (max_mT + margin_mT) * 10.0;

    // More threads than directions would have nothing to do; one is the minimum because worker(0)
    // always runs.
    threads = std::max(1, std::min<int>(threads, static_cast<int>(grid.size())));
    // One accumulator per thread, so adding lines needs no lock.
    std::vector<std::vector<double>> partial(threads, std::vector<double>(points, 0.0));
    std::vector<std::size_t> counts(threads, 0);
    std::atomic<std::size_t> next{0};
    constexpr std::size_t kChunk = 8;

    auto worker = [&](int t) {
        // The search overwrites its workspace on each call, so workers cannot share one.
        SearchWorkspace ws(kSearchCells);
        Resonance found[kMaxResonances];
        std::vector<double> &acc = partial[t];
        Solver solver;
        for (;;) {
            // Claims eight directions at a time. With 20 directions the ranges are 0-7, 8-15 and
            // 16-19, and a later claim starting at 24 ends the loop.
            const std::size_t begin = next.fetch_add(kChunk);
            if (begin >= grid.size()) break;
            const std::size_t end = std::min(grid.size(), begin + kChunk);
            for (std::size_t o = begin; o < end; ++o) {
                const Orientation &orient = grid[o];
                const PairHamiltonian H(cfg, orient.n);
                const int nres = find_resonances(cfg, H, hv, search_min_G, search_max_G, ws, found, kMaxResonances);
                // Counted before weighting, so transitions of zero intensity are included in the
                // total.
                counts[t] += static_cast<std::size_t>(nres);
                for (int r = 0; r < nres; ++r) {
                    Resonance &res = found[r];
                    // Diagonalised again at the root, since the search returns only the field and
                    // the level indices.
                    solver.compute(H.at(res.field_G));
                    const Eigen::Matrix4cd &V = solver.eigenvectors();
                    double s_lower = (V.col(res.lower).adjoint() * H.slope() * V.col(res.lower))(0, 0).real();
                    double s_upper = (V.col(res.upper).adjoint() * H.slope() * V.col(res.upper))(0, 0).real();
                    // 1/|d(gap)/dB| turns a density in energy into one in
                    // field; bounded where the gap touches h nu.
                    const double slope = std::max(std::fabs(s_upper - s_lower), 1e-3 * kBohrWavenumberPerGauss);
                    const double intensity = transition_intensity(cfg, H, orient.n, V, res.lower, res.upper);
                    // Dividing by the Bohr constant expresses the slope as an effective g: a g = 2
                    // line has slope 2 and its intensity is halved. The floor of 1e-3 limits the
                    // enhancement to a factor of 1000.
                    res.weight = orient.weight * intensity / (slope / kBohrWavenumberPerGauss);
                    if (res.weight == 0.0) continue;
                    const double centre = res.field_G / 10.0;  // mT
                    int k0 = 0, k1 = points - 1;
                    if (cfg.lineshape == Lineshape::gaussian) {
                        // Beyond three widths a Gaussian is down to 2^-36 of its peak, so only
                        // nearby points are visited. With min 330, dB 0.1, width 1 and centre 340
                        // these are points 70 to 130. A line outside the sweep leaves the range
                        // empty. Lorentzian tails decay slowly and cover all points.
                        k0 = std::max(0, static_cast<int>(std::floor((centre - 3.0 * fwhm - min_mT) / dB)));
                        k1 = std::min(points - 1, static_cast<int>(std::ceil((centre + 3.0 * fwhm - min_mT) / dB)));
                    }
                    for (int k = k0; k <= k1; ++k) {
                        const double x = min_mT + k * dB - centre;
                        acc[k] += res.weight * (cfg.lineshape == Lineshape::gaussian ? gaussian(x, fwhm, cfg.harmonic)
                                                                                       : lorentzian(x, fwhm, cfg.harmonic));
                    }
                }
                // Relaxed order suffices because the counter only feeds the display; the results
                // are published by the join.
                if (progress) progress->fetch_add(1, std::memory_order_relaxed);
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker, t);
    // The calling thread works as number 0, so the pool holds one thread fewer.
    worker(0);
    // The partial arrays may be read only after every worker has finished.
    for (std::thread &th : pool) th.join();

    Spectrum s;
    s.orientations = static_cast<int>(grid.size());
    s.field_mT.resize(points);
    s.intensity.assign(points, 0.0);
    for (int k = 0; k < points; ++k) s.field_mT[k] = min_mT + k * dB;
    for (int t = 0; t < threads; ++t) {
        for (int k = 0; k < points; ++k) s.intensity[k] += partial[t][k];
        s.transitions += counts[t];
    }
    double peak = 0;
    // Uses the magnitude because a derivative line has a negative lobe that may be the larger one.
    // An all-zero spectrum skips the division and stays zero.
    for (double v : s.intensity) peak = std::max(peak, std::fabs(v));
    if (peak > 0)
        for (double &v : s.intensity) v /= peak;
    return s;
}

}  // namespace pairspec
