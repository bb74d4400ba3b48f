#include "powder/powder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>

#include "config/constants.h"
#include "powder/histogram.h"
#include "lines/line_evaluator.h"
#include "lines/line_source.h"
#include "powder/powder_grid.h"

namespace pairspec {

namespace {

// The part of the sphere that the pair's symmetry leaves distinct.  The
// spectrum of -n is that of n (time reversal), so z >= 0 suffices.  With
// every tensor diagonal in A's frame (gB diagonal, r along an axis) the
// pair is symmetric under the mirror planes of that frame: one octant.
// With gB diagonal and r in a coordinate plane, a two-fold axis normal to
// r remains: half of the hemisphere.
struct Domain {
    double phi0, phi_range;
    bool periodic;
};

Domain symmetry_domain(const Config &c) {
    bool aligned = true;  // hyperfine tensors along the g-frames
    for (const auto *list : {&c.nucleiA, &c.nucleiB})
        for (const Nucleus &n : *list) aligned = aligned && n.euler_deg[0] == 0 && n.euler_deg[1] == 0 && n.euler_deg[2] == 0;
    if (c.gB_is_diagonal() && aligned) {
        const auto &r = c.r_angstrom;
        const int zeros = (r[0] == 0) + (r[1] == 0) + (r[2] == 0);
        if (zeros >= 2) return {0, kPi / 2, false};
        if (r[1] == 0 || r[2] == 0) return {0, kPi, false};      // mirror y -> -y, or two-fold axis z
        if (r[0] == 0) return {-kPi / 2, kPi, false};            // mirror x -> -x
    }
    return {0, 2 * kPi, true};
}

// Derivatives of a line's field with respect to theta and phi at a node.
void angular_derivatives(const Line &line, double theta, double phi, double &d_theta, double &d_phi) {
    const double ct = std::cos(theta), st = std::sin(theta), cp = std::cos(phi), sp = std::sin(phi);
    const double dn_dtheta[3] = {ct * cp, ct * sp, -st};
    const double dn_dphi[3] = {-st * sp, st * cp, 0};
    d_theta = d_phi = 0;
    for (int i = 0; i < 3; ++i) {
        d_theta += line.dB_dn[i] * dn_dtheta[i];
        d_phi += line.dB_dn[i] * dn_dphi[i];
    }
}

// Hermite basis on [0, 1]: values (h0 at 0, h1 at 1) and slopes (d0, d1).
struct Hermite {
    double h0, h1, d0, d1;
    explicit Hermite(double x) {
        const double x2 = x * x, x3 = x2 * x;
        h0 = 2 * x3 - 3 * x2 + 1;
        h1 = -2 * x3 + 3 * x2;
        d0 = x3 - 2 * x2 + x;
        d1 = x3 - x2;
    }
};

// The bicubic Hermite patch of one line over a cell: values and scaled
// angular derivatives at the four corners (index p + 2 q for s = p, t = q),
// and a common twist estimated from the derivatives' change across the cell.
struct Patch {
    double f[4], fs[4], ft[4], twist, w[4], v[4];  // v: the lines' squared strain FWHM

    double value(const Hermite &S, const Hermite &T) const {
        const double hs[2] = {S.h0, S.h1}, ds[2] = {S.d0, S.d1}, ht[2] = {T.h0, T.h1}, dt[2] = {T.d0, T.d1};
        double sum = 0;
        for (int q = 0; q < 2; ++q)
            for (int p = 0; p < 2; ++p) {
                const int c = p + 2 * q;
                sum += hs[p] * ht[q] * f[c] + ds[p] * ht[q] * fs[c] + hs[p] * dt[q] * ft[c] + ds[p] * dt[q] * twist;
            }
        return sum;
    }
    double weight(double s, double t) const {
        return (1 - s) * (1 - t) * w[0] + s * (1 - t) * w[1] + (1 - s) * t * w[2] + s * t * w[3];
    }
    double spread(double s, double t) const {
        return (1 - s) * (1 - t) * v[0] + s * (1 - t) * v[1] + (1 - s) * t * v[2] + s * t * v[3];
    }
};

using Track = std::array<const Line *, 4>;

// The line of `part` whose field is nearest to `field` among those not yet
// taken; marks it taken.  There is always one: the callers match equal
// counts of every part.
std::size_t nearest_free(const std::vector<Line> &lines, int part, double field, std::vector<bool> &taken) {
    std::size_t best = lines.size();
    for (std::size_t m = 0; m < lines.size(); ++m)
        if (!taken[m] && lines[m].part == part &&
            (best == lines.size() || std::fabs(lines[m].B - field) < std::fabs(lines[best].B - field)))
            best = m;
    taken[best] = true;
    return best;
}

struct Cell {
    const Node *corner[4];  // (theta0,phi0), (theta1,phi0), (theta0,phi1), (theta1,phi1)
    double theta0, theta1, phi0, phi1;
};

class CellProcessor {
public:
    CellProcessor(LineSource &evaluator, Histogram &histogram, const Domain &domain, double linewidth_mT,
                  const PowderGrid &grid, Diagnostics &diag)
        : ev_(evaluator), hist_(histogram), domain_(domain), linewidth_G_(10 * linewidth_mT), grid_(grid), diag_(diag) {}

    // The cell for the parts listed (all of them at the knots' cells).  Each
    // part is matched, checked and emitted on its own; the directions that
    // a check or a halving needs are evaluated once for every part that
    // needs them.
    void process(const Cell &cell, int depth, const std::vector<int> &parts) {
        std::vector<int> waiting;  // parts that need the centre
        std::vector<std::vector<Track>> tracks(parts.size());
        std::vector<bool> matched(parts.size());
        std::vector<Node> own[4];
        for (int c = 0; c < 4; ++c) own[c].resize(parts.size());
        for (std::size_t k = 0; k < parts.size(); ++k) {
            for (int c = 0; c < 4; ++c) own[c][k] = only(*cell.corner[c], parts[k]);
            const Cell mine = part_cell(cell, own, k);
            matched[k] = match(mine, tracks[k]);
            if (matched[k] && tracks[k].empty()) continue;
            if (depth >= grid_.max_depth) {
                if (matched[k]) emit_patches(mine, tracks[k]);
                else emit_sticks(mine);
                continue;
            }
            waiting.push_back(static_cast<int>(k));
        }
        if (waiting.empty()) return;
        const double tc = 0.5 * (cell.theta0 + cell.theta1), pc = 0.5 * (cell.phi0 + cell.phi1);
        std::vector<int> subset;
        for (int k : waiting) subset.push_back(parts[k]);
        std::vector<const Node *> near{cell.corner[0], cell.corner[1], cell.corner[2], cell.corner[3]};
        const Node centre = ev_.evaluate(tc, pc, diag_, &subset, &near);
        std::vector<int> refine;
        weight_tolerance_ = grid_.weight_tolerance * std::pow(grid_.weight_tolerance_growth, depth);
        for (int k : waiting) {
            const Cell mine = part_cell(cell, own, k);
            if (matched[k] && patch_fits(mine, tracks[k], only(centre, parts[k]))) emit_patches(mine, tracks[k]);
            else refine.push_back(parts[k]);
        }
        if (refine.empty()) return;
        // Halve the cell in both angles.
        diag_.refined_cells += 1;
        near.push_back(&centre);
        const Node e_t0 = ev_.evaluate(tc, cell.phi0, diag_, &refine, &near);
        const Node e_t1 = ev_.evaluate(tc, cell.phi1, diag_, &refine, &near);
        const Node e_p0 = ev_.evaluate(cell.theta0, pc, diag_, &refine, &near);
        const Node e_p1 = ev_.evaluate(cell.theta1, pc, diag_, &refine, &near);
        const Node *c = &centre;
        process({{cell.corner[0], &e_t0, &e_p0, c}, cell.theta0, tc, cell.phi0, pc}, depth + 1, refine);
        process({{&e_t0, cell.corner[1], c, &e_p1}, tc, cell.theta1, cell.phi0, pc}, depth + 1, refine);
        process({{&e_p0, c, cell.corner[2], &e_t1}, cell.theta0, tc, pc, cell.phi1}, depth + 1, refine);
        process({{c, &e_p1, &e_t1, cell.corner[3]}, tc, cell.theta1, pc, cell.phi1}, depth + 1, refine);
    }

private:
    // The lines of one part at a node.
    static Node only(const Node &node, int part) {
        Node out;
        out.theta = node.theta;
        out.phi = node.phi;
        out.truncated = node.truncated;
        for (const Line &line : node.lines)
            if (line.part == part) out.lines.push_back(line);
        return out;
    }
    static Cell part_cell(const Cell &cell, const std::vector<Node> (&own)[4], std::size_t k) {
        return {{&own[0][k], &own[1][k], &own[2][k], &own[3][k]}, cell.theta0, cell.theta1, cell.phi0, cell.phi1};
    }

    // The same line at the four corners.  Lines are matched by their
    // levels where every corner sees the same levels; otherwise (levels that
    // cross inside the cell relabel lines that themselves continue
    // smoothly) each line of the first corner is followed to the line of
    // each other corner nearest to where its field gradient points.  A
    // wrong match shows at the centre, and the cell is refined.
    bool match(const Cell &cell, std::vector<Track> &tracks) const {
        const Node &first = *cell.corner[0];
        for (int c = 1; c < 4; ++c)
            if (!same_counts(*cell.corner[c], first)) return false;
        tracks.assign(first.lines.size(), Track{});
        const bool same_levels = same_lines(first, *cell.corner[1]) && same_lines(first, *cell.corner[2]) &&
                                 same_lines(first, *cell.corner[3]);
        for (std::size_t k = 0; k < first.lines.size(); ++k) tracks[k][0] = &first.lines[k];
        for (int c = 1; c < 4; ++c) {
            const Node &node = *cell.corner[c];
            if (same_levels) {
                for (std::size_t k = 0; k < first.lines.size(); ++k) tracks[k][c] = &node.lines[k];
                continue;
            }
            std::vector<bool> taken(node.lines.size(), false);
            for (std::size_t k = 0; k < first.lines.size(); ++k) {
                double dt, dp;
                angular_derivatives(first.lines[k], first.theta, first.phi, dt, dp);
                const double predicted = first.lines[k].B + dt * (node.theta - first.theta) + dp * (node.phi - first.phi);
                tracks[k][c] = &node.lines[nearest_free(node.lines, first.lines[k].part, predicted, taken)];
            }
        }
        return true;
    }

    Patch patch(const Cell &cell, const Track &track) const {
        Patch P;
        const double ht = cell.theta1 - cell.theta0, hp = cell.phi1 - cell.phi0;
        for (int c = 0; c < 4; ++c) {
            const Node &node = *cell.corner[c];
            const Line &line = *track[c];
            double dt, dp;
            angular_derivatives(line, node.theta, node.phi, dt, dp);
            P.f[c] = line.B;
            P.fs[c] = ht * dt;
            P.ft[c] = hp * dp;
            P.w[c] = line.weight;
            P.v[c] = line.strain_fwhm2;
        }
        P.twist = 0.5 * ((P.fs[2] - P.fs[0]) + (P.fs[3] - P.fs[1]) + (P.ft[1] - P.ft[0]) + (P.ft[3] - P.ft[2])) / 2;
        return P;
    }

    // The exact lines at the cell's centre against the patches: fields
    // within a small fraction of the linewidth, weights within 1% of the
    // cell's largest.  Lines that change identity inside the cell (two
    // levels crossing, so that a strong and a forbidden line swap labels)
    // fail the weights even where the fields stay close.
    bool patch_fits(const Cell &cell, const std::vector<Track> &tracks, const Node &centre) const {
        if (!same_counts(centre, *cell.corner[0])) return false;
        const Hermite half(0.5);
        double largest = 0;
        for (const Line &line : centre.lines) largest = std::max(largest, line.weight);
        for (const Track &t : tracks)
            for (const Line *line : t) largest = std::max(largest, line->weight);
        std::vector<bool> taken(centre.lines.size(), false);
        for (const Track &t : tracks) {
            const Patch P = patch(cell, t);
            const double predicted = P.value(half, half);
            const std::size_t best = nearest_free(centre.lines, t[0]->part, predicted, taken);
            if (std::fabs(predicted - centre.lines[best].B) > grid_.centre_tolerance * linewidth_G_) return false;
            if (std::fabs(P.weight(0.5, 0.5) - centre.lines[best].weight) > weight_tolerance_ * largest) return false;
        }
        return true;
    }

    // Mass of the part of the domain between two polar angles over an
    // azimuth interval, as a fraction of the whole domain.
    double area(double theta0, double theta1, double dphi) const {
        return dphi * (std::cos(theta0) - std::cos(theta1)) / domain_.phi_range;
    }

    void emit_patches(const Cell &cell, const std::vector<Track> &tracks) {
        for (const Track &track : tracks) {
            const Patch P = patch(cell, track);
            // A linear piece over a triangle of parameter size 1/m misses
            // the patch by about (second derivative)/(8 m^2); the second
            // derivatives (in cell units) from the corner slopes' change.
            // And a triangle spans at most a linewidth of field: its
            // mass's mean is kept (emit_fine), but not how the weight and
            // the solid angle spread it along the field within the
            // triangle, which a line narrower than the triangle's range
            // would show (a cell at the inflection of a Pake pattern's
            // field, barely curved, spans several linewidths).
            const double curvature = std::max({std::fabs(P.fs[1] - P.fs[0]), std::fabs(P.fs[3] - P.fs[2]),
                                               std::fabs(P.ft[2] - P.ft[0]), std::fabs(P.ft[3] - P.ft[1]),
                                               std::fabs(P.twist)});
            const double range = std::max({std::fabs(P.f[1] - P.f[0]), std::fabs(P.f[3] - P.f[2]), std::fabs(P.f[2] - P.f[0]),
                                           std::fabs(P.f[3] - P.f[1]), std::fabs(P.f[3] - P.f[0]), std::fabs(P.f[2] - P.f[1])});
            const double m_real = std::max(std::sqrt(curvature / (8 * grid_.subdivision * linewidth_G_)), range / linewidth_G_);
            const int m = std::clamp(static_cast<int>(std::ceil(m_real)), 1, 256);
            emit_fine(cell, P, m);
        }
    }

    // The patch cut into 2 m^2 triangles, each projected as the linear
    // piece through its corners' fields, moved as a whole to where the
    // triangle's mass has its mean.  Two things move that mean off the
    // linear piece's, each by a bias of one sign that would shift lines:
    // the field's curvature (a linear piece under a convex patch lies above
    // it everywhere; the mean of a quadratic over a triangle is that of its
    // values at the edges' midpoints), and the density of the mass over the
    // triangle, the line's weight times the solid angle's sin(theta), both
    // linear across it to first order (for a linear density with corner
    // values w_i the mean of a linear field f_i is sum (w_i + W) f_i / 4W,
    // W = sum w_i).  The triangles' solid angles are exact (the two halves
    // of a cell in (theta, phi) are not equal on the sphere).  With both,
    // only the spread about the mean is missed, second order in the miss,
    // and linear pieces that miss the patch by 1% of the linewidth are
    // within 0.1% of a converged spectrum where, without them, 0.1% missed
    // by as much.
    void emit_fine(const Cell &cell, const Patch &P, int m) {
        thread_local std::vector<double> field, weight, spread;
        thread_local std::vector<Hermite> basis;
        // The field on the half-step lattice (2m + 1 points a side): the
        // corners at even indices, the edges' midpoints between them.
        const int half = 2 * m, n = half + 1;
        field.resize(static_cast<std::size_t>(n) * n);
        const int nc = m + 1;
        weight.resize(static_cast<std::size_t>(nc) * nc);
        spread.resize(weight.size());
        basis.clear();
        for (int a = 0; a <= half; ++a) basis.emplace_back(static_cast<double>(a) / half);
        // The patch is a sum of products of one-dimensional bases: along s
        // first, once per column, then along t.
        thread_local std::vector<std::array<double, 4>> along_s;
        along_s.resize(static_cast<std::size_t>(n));
        for (int a = 0; a <= half; ++a) {
            const Hermite &S = basis[a];
            along_s[a] = {S.h0 * P.f[0] + S.h1 * P.f[1] + S.d0 * P.fs[0] + S.d1 * P.fs[1],   // value at t = 0
                          S.h0 * P.f[2] + S.h1 * P.f[3] + S.d0 * P.fs[2] + S.d1 * P.fs[3],   // at t = 1
                          S.h0 * P.ft[0] + S.h1 * P.ft[1] + (S.d0 + S.d1) * P.twist,          // t-slope at t = 0
                          S.h0 * P.ft[2] + S.h1 * P.ft[3] + (S.d0 + S.d1) * P.twist};         // at t = 1
        }
        for (int b = 0; b <= half; ++b) {
            const Hermite &T = basis[b];
            for (int a = 0; a <= half; ++a) {
                const std::array<double, 4> &c = along_s[a];
                field[b * n + a] = (T.h0 * c[0] + T.h1 * c[1] + T.d0 * c[2] + T.d1 * c[3]) / 10.0;  // mT
            }
        }
        for (int b = 0; b <= m; ++b)
            for (int a = 0; a <= m; ++a) {
                weight[b * nc + a] = P.weight(static_cast<double>(a) / m, static_cast<double>(b) / m);
                spread[b * nc + a] = P.spread(static_cast<double>(a) / m, static_cast<double>(b) / m);
            }
        auto F = [&](int a2, int b2) { return field[b2 * n + a2]; };  // on the half-step lattice
        // The mean of the field over a triangle: its edges' midpoints'
        // (m01 between corners 0 and 1, m12, m20), moved by the density's
        // slope (corner densities w).
        auto mean = [](const double (&f)[3], double m01, double m12, double m20, const double (&w)[3]) {
            const double W = w[0] + w[1] + w[2];
            const double tilt = W > 0 ? ((w[0] - W / 3) * f[0] + (w[1] - W / 3) * f[1] + (w[2] - W / 3) * f[2]) / (4 * W) : 0.0;
            return (m01 + m12 + m20) / 3.0 + tilt;
        };
        const double ht = (cell.theta1 - cell.theta0) / m, hp = (cell.phi1 - cell.phi0) / m;
        for (int a = 0; a < m; ++a) {
            // Along theta the strip's two triangles: the lower (corners 00,
            // 10, 11: s >= t) nearer theta1, the upper (00, 11, 01) nearer
            // theta0; the lower's solid angle hp int_0^1 s sin(theta0 + s ht)
            // ht ds.
            const double t0 = cell.theta0 + a * ht, t1 = t0 + ht, S0 = std::sin(t0), S1 = std::sin(t1);
            const double strip = area(t0, t1, hp);
            const double lower_area = hp * ((S1 - S0) / ht - std::cos(t1)) / domain_.phi_range;
            const double upper_area = strip - lower_area;
            for (int b = 0; b < m; ++b) {
                const int j00 = b * nc + a, j10 = j00 + 1, j01 = j00 + nc, j11 = j01 + 1;
                const int s = 2 * a, t = 2 * b;
                const double f00 = F(s, t), f10 = F(s + 2, t), f01 = F(s, t + 2), f11 = F(s + 2, t + 2);
                const double diagonal = F(s + 1, t + 1);
                const double wl[3] = {weight[j00] * S0, weight[j10] * S1, weight[j11] * S1};
                const double wu[3] = {weight[j00] * S0, weight[j11] * S1, weight[j01] * S0};
                const double fl[3] = {f00, f10, f11}, fu[3] = {f00, f11, f01};
                const double ml = mean(fl, F(s + 1, t), F(s + 2, t + 1), diagonal, wl) - (f00 + f10 + f11) / 3.0;
                const double mu = mean(fu, diagonal, F(s + 1, t + 2), F(s, t + 1), wu) - (f00 + f11 + f01) / 3.0;
                // Mass: the solid angle times the weight's mean over it
                // (sin theta-weighted).
                hist_.tent(f00 + ml, f10 + ml, f11 + ml, lower_area * (wl[0] + wl[1] + wl[2]) / (S0 + 2 * S1),
                           (spread[j00] + spread[j10] + spread[j11]) / 3.0);
                hist_.tent(f00 + mu, f11 + mu, f01 + mu, upper_area * (wu[0] + wu[1] + wu[2]) / (2 * S0 + S1),
                           (spread[j00] + spread[j11] + spread[j01]) / 3.0);
            }
        }
        diag_.triangles += 2 * static_cast<std::size_t>(m) * m;
    }

    void emit_sticks(const Cell &cell) {
        diag_.stick_cells += 1;
        const double quarter = 0.25 * area(cell.theta0, cell.theta1, cell.phi1 - cell.phi0);
        for (int c = 0; c < 4; ++c)
            for (const Line &line : cell.corner[c]->lines) hist_.stick(line.B / 10.0, quarter * line.weight, line.strain_fwhm2);
    }

    double weight_tolerance_ = 0;  // at the depth of the cell checked
    LineSource &ev_;
    Histogram &hist_;
    Domain domain_;
    double linewidth_G_;
    PowderGrid grid_;
    Diagnostics &diag_;
};

// Runs job(index, worker) for index in [0, count) on `threads` threads.
template <class Job>
void parallel_for(std::size_t count, int threads, Job job) {
    threads = std::max(1, std::min<int>(threads, static_cast<int>(count)));
    std::atomic<std::size_t> next{0};
    auto worker = [&](int t) {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i, t);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker, t);
    worker(0);
    for (std::thread &th : pool) th.join();
}


}  // namespace

PowderResult powder_interpolated(const SpinSystem &system, const Bins &bins, double search_min_G, double search_max_G,
                                 double linewidth_mT, const PowderGrid &grid, int threads, Progress *progress) {
    return powder_interpolated(std::vector<Part>{{&system, 1.0}}, bins, search_min_G, search_max_G, linewidth_mT, grid,
                               threads, progress);
}

PowderResult powder_interpolated(const std::vector<Part> &parts, const Bins &bins, double search_min_G,
                                 double search_max_G, double linewidth_mT, const PowderGrid &grid, int threads,
                                 Progress *progress) {
    return powder_interpolated(PairModel(parts), bins, search_min_G, search_max_G, linewidth_mT, grid, threads, progress);
}

PowderResult powder_interpolated(const LineModel &model, const Bins &bins, double search_min_G, double search_max_G,
                                 double linewidth_mT, const PowderGrid &grid, int threads, Progress *progress) {
    const Domain domain = symmetry_domain(model.config());
    const int n_theta = std::max(2, grid.knots);
    const int n_phi = std::max(1, static_cast<int>(std::lround(domain.phi_range / (kPi / 2) * grid.knots)));
    const int phi_nodes = domain.periodic ? n_phi : n_phi + 1;
    const double h_theta = (kPi / 2) / n_theta, h_phi = domain.phi_range / n_phi;

    // Knots, each evaluated on its own; the pole once, its lines shared by
    // every azimuth (their angular derivatives follow from dB/dn).
    const int threads_used = std::max(1, threads);
    std::vector<Diagnostics> diag(static_cast<std::size_t>(threads_used));
    std::vector<Node> knots(static_cast<std::size_t>(n_theta + 1) * phi_nodes);
    auto knot = [&](int i, int j) -> Node & { return knots[static_cast<std::size_t>(i) * phi_nodes + (j % phi_nodes)]; };
    const std::size_t cells = static_cast<std::size_t>(n_theta) * n_phi;
    if (progress) progress->total = knots.size() - (phi_nodes - 1) + cells;
    {
        std::vector<std::unique_ptr<LineSource>> evaluators;
        for (int t = 0; t < threads_used; ++t) evaluators.push_back(model.source(search_min_G, search_max_G));
        parallel_for(knots.size() - (phi_nodes - 1), threads_used, [&](std::size_t index, int t) {
            const int i = index == 0 ? 0 : static_cast<int>((index - 1) / phi_nodes) + 1;
            const int j = index == 0 ? 0 : static_cast<int>((index - 1) % phi_nodes);
            if (progress && progress->cancelled()) return;
            knot(i, j) = evaluators[t]->evaluate(i * h_theta, domain.phi0 + j * h_phi, diag[t]);
            if (progress) progress->step();
        });
        if (progress && progress->cancelled()) throw Cancelled();
        for (int j = 1; j < phi_nodes; ++j) {
            knot(0, j) = knot(0, 0);
            knot(0, j).phi = domain.phi0 + j * h_phi;
        }
    }
    double strongest = 0;
    for (const Node &node : knots)
        for (const Line &line : node.lines) strongest = std::max(strongest, line.weight);
    const std::unique_ptr<LineSource> filter = model.source(search_min_G, search_max_G);
    filter->set_threshold(1e-5 * strongest);
    for (Node &node : knots) filter->drop_weak(node);

    // Each knots' cell, with all its refinement, is a job of its own, into
    // a histogram of its own (which holds only the bins its lines reach);
    // the histograms are summed in a fixed order, so the result is the same
    // for any number of threads.  The cells' costs differ by orders of
    // magnitude (those that crossings and anticrossings refine to the last
    // depth), so jobs of single cells keep the threads evenly loaded.
    constexpr int kBlock = 1;
    const int blocks_per_row = (n_phi + kBlock - 1) / kBlock;
    std::vector<Histogram> partial(static_cast<std::size_t>(n_theta) * blocks_per_row, Histogram(bins));
    {
        std::vector<std::unique_ptr<LineSource>> evaluators;
        for (int t = 0; t < threads_used; ++t) {
            evaluators.push_back(model.source(search_min_G, search_max_G));
            evaluators.back()->set_threshold(1e-5 * strongest);
        }
        std::vector<int> all(static_cast<std::size_t>(model.parts()));
        for (std::size_t p = 0; p < all.size(); ++p) all[p] = static_cast<int>(p);
        parallel_for(partial.size(), threads_used, [&](std::size_t block, int t) {
            if (progress && progress->cancelled()) return;
            const int i = static_cast<int>(block / blocks_per_row), j0 = static_cast<int>(block % blocks_per_row) * kBlock;
            CellProcessor processor(*evaluators[t], partial[block], domain, linewidth_mT, grid, diag[t]);
            for (int j = j0; j < std::min(n_phi, j0 + kBlock); ++j) {
                const Cell cell{{&knot(i, j), &knot(i + 1, j), &knot(i, j + 1), &knot(i + 1, j + 1)},
                                i * h_theta, (i + 1) * h_theta, domain.phi0 + j * h_phi, domain.phi0 + (j + 1) * h_phi};
                processor.process(cell, 0, all);
                if (progress) progress->step();
            }
        });
        if (progress && progress->cancelled()) throw Cancelled();
    }

    PowderResult result;
    result.mass.assign(static_cast<std::size_t>(bins.count), 0.0);
    result.first = result.second = result.mass;
    double outside = 0;
    for (const Histogram &h : partial) {
        h.add_to(result);
        outside += h.outside();
    }
    for (const Diagnostics &d : diag) result.diagnostics += d;
    result.diagnostics.knots = knots.size() - (phi_nodes - 1);
    result.diagnostics.outside_mass = outside;
    result.diagnostics.resonance_capacity = model.capacity();
    return result;
}

PowderResult powder_sampled(const SpinSystem &system, const Bins &bins, double search_min_G, double search_max_G,
                            int orientations, int threads, Progress *progress) {
    return powder_sampled(std::vector<Part>{{&system, 1.0}}, bins, search_min_G, search_max_G, orientations, threads,
                          progress);
}

PowderResult powder_sampled(const std::vector<Part> &parts, const Bins &bins, double search_min_G, double search_max_G,
                            int orientations, int threads, Progress *progress) {
    return powder_sampled(PairModel(parts), bins, search_min_G, search_max_G, orientations, threads, progress);
}

PowderResult powder_sampled(const LineModel &model, const Bins &bins, double search_min_G, double search_max_G,
                            int orientations, int threads, Progress *progress) {
    const std::vector<Orientation> grid = hemisphere_grid(orientations);
    const int threads_used = std::max(1, threads);
    std::vector<Diagnostics> diag(static_cast<std::size_t>(threads_used));
    // Fixed blocks of directions, each into a histogram of its own, taken
    // in rounds of a bounded number of blocks and summed in block order:
    // the same bits for any number of threads, and memory that grows with
    // neither the thread count nor the number of directions.
    constexpr std::size_t kBlock = 256, kRound = 64;
    const std::size_t blocks = (grid.size() + kBlock - 1) / kBlock;
    if (progress) progress->total = grid.size();
    std::vector<std::unique_ptr<LineSource>> evaluators;
    for (int t = 0; t < threads_used; ++t) evaluators.push_back(model.source(search_min_G, search_max_G));
    PowderResult result;
    result.mass.assign(static_cast<std::size_t>(bins.count), 0.0);
    result.first = result.second = result.mass;
    double outside = 0;
    for (std::size_t first = 0; first < blocks; first += kRound) {
        const std::size_t count = std::min(kRound, blocks - first);
        std::vector<Histogram> partial(count, Histogram(bins));
        parallel_for(count, threads_used, [&](std::size_t b, int t) {
            if (progress && progress->cancelled()) return;
            const std::size_t block = first + b;
            for (std::size_t o = block * kBlock; o < std::min(grid.size(), (block + 1) * kBlock); ++o) {
                const Vector3 &n = grid[o].n;
                const double theta = std::acos(std::clamp(n[2], -1.0, 1.0)), phi = std::atan2(n[1], n[0]);
                const Node node = evaluators[t]->evaluate(theta, phi, diag[t]);
                for (const Line &line : node.lines)
                    partial[b].stick(line.B / 10.0, grid[o].weight * line.weight, line.strain_fwhm2);
                if (progress) progress->step();
            }
        });
        if (progress && progress->cancelled()) throw Cancelled();
        for (const Histogram &h : partial) {
            h.add_to(result);
            outside += h.outside();
        }
    }
    for (const Diagnostics &d : diag) result.diagnostics += d;
    result.diagnostics.outside_mass = outside;
    result.diagnostics.resonance_capacity = model.capacity();
    return result;
}

}  // namespace pairspec
