#include "distribution/inversion.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "distribution/distance_grid.h"
#include "config/run.h"
#include "linear_terms.h"

namespace pairspec::fit {

namespace {

constexpr double kScanLowest = -6, kScanHighest = 1;  // decades of alpha about the problem's own scale
constexpr int kScanPerDecade = 8;
constexpr double kModeProminence = 0.1;  // of P's largest value
constexpr long kResampleWindow = 4;     // scan steps either side of the data's alpha that a resample chooses from
// The share of the difference between the inversions on the grid and on every
// other distance of it taken as the bias of the first (allow_for_bias).
constexpr double kCoarseShare = 0.5;

// The problem in normalised units: the baseline projected out, the
// distances' columns with their quadrature weights, all over the kernel's
// largest value, the spins-apart column over its own, the data over theirs.
struct Problem {
    Eigen::MatrixXd X, R, XtX, RtR;
    Eigen::VectorXd y;   // projected, normalised
    Eigen::MatrixXd Q;   // orthonormal baseline basis
    Eigen::Index distances = 0;
    bool spins_apart = false;
    double kernel_scale = 1, monomer_scale = 1, data_scale = 1, alpha_unit = 1;
    Eigen::Index baseline_terms = 0;
    bool non_negative = true;

    Eigen::VectorXd project(Eigen::VectorXd v) const {
        if (Q.cols() > 0) v -= Q * (Q.transpose() * v);
        return v;
    }
};

struct Solved {
    Eigen::VectorXd x;
    double rss = 0, penalty = 0, effective = 0, sign = 1;
};

Solved solve_at(const Problem &p, double alpha, double sign_wanted) {
    const Eigen::MatrixXd G = p.XtX + alpha * alpha * p.RtR;
    Solved best;
    double best_objective = HUGE_VAL;
    for (double sign : {1.0, -1.0}) {
        if (sign_wanted != 0 && sign != sign_wanted) continue;
        const Eigen::VectorXd c = p.X.transpose() * (sign * p.y);
        const Eigen::VectorXd x = p.non_negative ? non_negative_least_squares(G, c) : Eigen::VectorXd(G.ldlt().solve(c));
        const double rss = (p.X * x - sign * p.y).squaredNorm(), penalty = (p.R * x).squaredNorm();
        const double objective = rss + alpha * alpha * penalty;
        if (objective < best_objective) {
            best_objective = objective;
            best.x = x;
            best.rss = rss;
            best.penalty = penalty;
            best.sign = sign;
        }
    }
    // The influence matrix's trace over the unknowns left free.
    std::vector<Eigen::Index> free;
    for (Eigen::Index i = 0; i < best.x.size(); ++i)
        if (!p.non_negative || best.x[i] > 0) free.push_back(i);
    const Eigen::Index f = static_cast<Eigen::Index>(free.size());
    double trace = 0;
    if (f > 0) {
        Eigen::MatrixXd Gf(f, f), Hf(f, f);
        for (Eigen::Index a = 0; a < f; ++a)
            for (Eigen::Index b = 0; b < f; ++b) {
                Gf(a, b) = G(free[static_cast<std::size_t>(a)], free[static_cast<std::size_t>(b)]);
                Hf(a, b) = p.XtX(free[static_cast<std::size_t>(a)], free[static_cast<std::size_t>(b)]);
            }
        trace = Gf.ldlt().solve(Hf).trace();
    }
    best.effective = trace + static_cast<double>(p.baseline_terms);
    return best;
}

// P (per angstrom, unit area) and the spins-apart share from a solution.
void densities(const Problem &p, const Eigen::VectorXd &x, const Eigen::VectorXd &w, std::vector<double> &P,
               double &apart) {
    const Eigen::Index m = p.distances;
    double area = 0;
    for (Eigen::Index i = 0; i < m; ++i) area += w[i] * x[i];
    P.assign(static_cast<std::size_t>(m), 0.0);
    if (area > 0)
        for (Eigen::Index i = 0; i < m; ++i) P[static_cast<std::size_t>(i)] = x[i] / area;
    const double pairs = area / p.kernel_scale, single = p.spins_apart ? x[m] / p.monomer_scale : 0.0;
    apart = pairs + single > 0 ? single / (pairs + single) : 0.0;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    const double t = q * static_cast<double>(v.size() - 1);
    const std::size_t i = static_cast<std::size_t>(std::floor(t));
    const std::size_t j = std::min(v.size() - 1, i + 1);
    return v[i] + (t - static_cast<double>(i)) * (v[j] - v[i]);
}

double spread(const std::vector<double> &v) {
    if (v.size() < 2) return std::nan("");
    double mean = 0, s = 0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    for (double x : v) s += (x - mean) * (x - mean);
    return std::sqrt(s / static_cast<double>(v.size() - 1));
}

// The L-curve's signed curvature at each interior point of the scan, in
// (log rss, log penalty) against log alpha: its corner is where it is
// largest (the curve turns from falling steeply to running flat).
std::vector<double> lcurve_curvature(const AlphaScan &s) {
    const std::size_t n = s.alpha.size();
    std::vector<double> kappa(n, -HUGE_VAL);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        auto rho = [&](std::size_t i) { return std::log(std::max(s.rss[i], 1e-300)); };
        auto eta = [&](std::size_t i) { return std::log(std::max(s.penalty[i], 1e-300)); };
        const double h = std::log(s.alpha[k + 1] / s.alpha[k]);
        const double r1 = (rho(k + 1) - rho(k - 1)) / (2 * h), e1 = (eta(k + 1) - eta(k - 1)) / (2 * h);
        const double r2 = (rho(k + 1) - 2 * rho(k) + rho(k - 1)) / (h * h);
        const double e2 = (eta(k + 1) - 2 * eta(k) + eta(k - 1)) / (h * h);
        const double norm = std::pow(r1 * r1 + e1 * e1, 1.5);
        kappa[k] = norm > 0 ? (r1 * e2 - e1 * r2) / norm : -HUGE_VAL;
    }
    return kappa;
}

// Each mode of the estimate: the highest maximum among `found` within half
// the way to the estimate's neighbouring modes (NaN where there is none).
std::vector<double> matched_modes(const std::vector<Mode> &modes, const std::vector<double> &r,
                                  const std::vector<Mode> &found) {
    std::vector<double> at(modes.size(), std::nan(""));
    for (std::size_t j = 0; j < modes.size(); ++j) {
        const double lo = j == 0 ? r.front() : 0.5 * (modes[j - 1].r + modes[j].r);
        const double hi = j + 1 == modes.size() ? r.back() : 0.5 * (modes[j].r + modes[j + 1].r);
        double height = -1;
        for (const Mode &f : found)
            if (f.r >= lo && f.r <= hi && f.height > height) at[j] = f.r, height = f.height;
    }
    return at;
}

}  // namespace

void moments(const std::vector<double> &r, const std::vector<double> &P, double &mean, double &sd) {
    const Eigen::VectorXd w = quadrature_weights(r);
    double area = 0, first = 0, second = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const double a = w[static_cast<Eigen::Index>(i)] * P[i];
        area += a;
        first += a * r[i];
    }
    mean = area > 0 ? first / area : std::nan("");
    for (std::size_t i = 0; i < r.size(); ++i) second += w[static_cast<Eigen::Index>(i)] * P[i] * (r[i] - mean) * (r[i] - mean);
    sd = area > 0 ? std::sqrt(second / area) : std::nan("");
}

std::vector<Mode> find_modes(const std::vector<double> &r, const std::vector<double> &P) {
    std::vector<Mode> modes;
    const std::size_t n = P.size();
    if (n == 0) return modes;
    const double top = *std::max_element(P.begin(), P.end());
    if (!(top > 0)) return modes;
    for (std::size_t i = 0; i < n; ++i) {
        const bool left = i == 0 || P[i] > P[i - 1], right = i + 1 == n || P[i] >= P[i + 1];
        if (!(left && right) || P[i] <= 0) continue;
        // Prominence: down each side to the lowest point before a higher one.
        double low_left = P[i], low_right = P[i];
        for (std::size_t j = i; j-- > 0;) {
            if (P[j] > P[i]) break;
            low_left = std::min(low_left, P[j]);
        }
        for (std::size_t j = i + 1; j < n; ++j) {
            if (P[j] > P[i]) break;
            low_right = std::min(low_right, P[j]);
        }
        // An end of the grid counts as a drop to zero.
        if (i == 0) low_left = 0;
        if (i + 1 == n) low_right = 0;
        if (P[i] - std::max(low_left, low_right) < kModeProminence * top) continue;
        // The maximum of the parabola through the point and its neighbours.
        double at = r[i];
        if (i > 0 && i + 1 < n) {
            const double x0 = r[i - 1], x1 = r[i], x2 = r[i + 1], y0 = P[i - 1], y1 = P[i], y2 = P[i + 1];
            const double d = (x0 - x1) * (x0 - x2) * (x1 - x2);
            const double a = (x2 * (y1 - y0) + x1 * (y0 - y2) + x0 * (y2 - y1)) / d;
            const double b = (x2 * x2 * (y0 - y1) + x1 * x1 * (y2 - y0) + x0 * x0 * (y1 - y2)) / d;
            if (a < 0) at = std::clamp(-b / (2 * a), x0, x2);
        }
        modes.push_back({at, P[i], at, at, 0, {}});
    }
    return modes;
}

namespace {
void allow_for_bias(const Eigen::MatrixXd &K, const Eigen::VectorXd &m, const Eigen::VectorXd &y,
                    const Eigen::MatrixXd &baseline, const InversionOptions &options, const Problem &p, double sign,
                    Inversion &out);
}  // namespace

Inversion invert_distribution(const Eigen::MatrixXd &K, const Eigen::VectorXd &m, const Eigen::VectorXd &y,
                              const Eigen::MatrixXd &baseline, const std::vector<double> &r,
                              const InversionOptions &options) {
    const Eigen::Index n = y.size(), M = static_cast<Eigen::Index>(r.size());
    Problem p;
    p.distances = M;
    p.spins_apart = m.size() == n;
    p.non_negative = options.non_negative;
    p.baseline_terms = baseline.cols();
    p.kernel_scale = std::max(K.cwiseAbs().maxCoeff(), 1e-300);
    p.monomer_scale = p.spins_apart ? std::max(m.cwiseAbs().maxCoeff(), 1e-300) : 1.0;
    p.data_scale = std::max(y.cwiseAbs().maxCoeff(), 1e-300);
    if (baseline.cols() > 0) {
        Eigen::HouseholderQR<Eigen::MatrixXd> qr(baseline);
        p.Q = qr.householderQ() * Eigen::MatrixXd::Identity(n, baseline.cols());
    }
    const Eigen::VectorXd w = quadrature_weights(r);
    const Eigen::Index cols = M + (p.spins_apart ? 1 : 0);
    p.X.resize(n, cols);
    for (Eigen::Index i = 0; i < M; ++i) p.X.col(i) = p.project(K.col(i) * (w[i] / p.kernel_scale));
    if (p.spins_apart) p.X.col(M) = p.project(m / p.monomer_scale);
    p.y = p.project(y / p.data_scale);
    p.R = Eigen::MatrixXd::Zero(std::max<Eigen::Index>(0, M - 2), cols);
    p.R.leftCols(M) = second_difference(r);
    p.XtX = p.X.transpose() * p.X;
    p.RtR = p.R.transpose() * p.R;
    p.alpha_unit = std::sqrt(p.XtX.trace() / std::max(p.RtR.trace(), 1e-300));

    // The scan of alpha and the three criteria.
    Inversion out;
    AlphaScan &s = out.scan;
    const int steps = static_cast<int>((kScanHighest - kScanLowest) * kScanPerDecade);
    const double N = static_cast<double>(n);
    for (int k = 0; k <= steps; ++k) {
        const double a = std::pow(10.0, kScanLowest + static_cast<double>(k) / kScanPerDecade);
        const Solved q = solve_at(p, a * p.alpha_unit, 0);
        s.alpha.push_back(a);
        s.rss.push_back(q.rss);
        s.penalty.push_back(q.penalty);
        s.effective.push_back(q.effective);
        const double dof = std::max(N - q.effective, 1e-9);
        s.gcv.push_back(N * q.rss / (dof * dof));
        s.aic.push_back(N * std::log(std::max(q.rss, 1e-300) / N) + 2 * q.effective);
    }
    s.curvature = lcurve_curvature(s);
    s.gcv_best = static_cast<std::size_t>(std::min_element(s.gcv.begin(), s.gcv.end()) - s.gcv.begin());
    s.aic_best = static_cast<std::size_t>(std::min_element(s.aic.begin(), s.aic.end()) - s.aic.begin());
    s.lcurve_best = static_cast<std::size_t>(std::max_element(s.curvature.begin(), s.curvature.end()) - s.curvature.begin());
    out.alpha_gcv = s.alpha[s.gcv_best];
    out.alpha_aic = s.alpha[s.aic_best];
    out.alpha_lcurve = s.alpha[s.lcurve_best];
    std::size_t chosen = s.gcv_best;
    switch (options.rule) {
    case AlphaRule::gcv: out.alpha = out.alpha_gcv, out.rule = "gcv"; break;
    case AlphaRule::aic: out.alpha = out.alpha_aic, out.rule = "aic", chosen = s.aic_best; break;
    case AlphaRule::lcurve: out.alpha = out.alpha_lcurve, out.rule = "lcurve", chosen = s.lcurve_best; break;
    case AlphaRule::fixed: out.alpha = options.alpha, out.rule = "fixed"; break;
    }
    out.alpha_at_scan_end = options.rule != AlphaRule::fixed && (chosen == 0 || chosen + 1 == s.alpha.size());

    // The solution at the chosen alpha.
    const Solved best = solve_at(p, out.alpha * p.alpha_unit, 0);
    out.sign = best.sign;
    out.r = r;
    densities(p, best.x, w, out.P, out.spins_apart);
    out.effective_parameters = best.effective;
    out.amounts.resize(M);
    for (Eigen::Index i = 0; i < M; ++i) out.amounts[i] = best.sign * best.x[i] * w[i] * p.data_scale / p.kernel_scale;
    out.spins_apart_amount = p.spins_apart ? best.sign * best.x[M] * p.data_scale / p.monomer_scale : 0.0;
    Eigen::VectorXd model = K * out.amounts;
    if (p.spins_apart) model += out.spins_apart_amount * m;
    out.baseline = baseline.cols() > 0 ? Eigen::VectorXd(baseline.colPivHouseholderQr().solve(y - model))
                                       : Eigen::VectorXd(0);
    out.fit = baseline.cols() > 0 ? Eigen::VectorXd(model + baseline * out.baseline) : model;
    out.rss = (y - out.fit).squaredNorm();
    out.noise = std::sqrt(out.rss / std::max(N - best.effective, 1.0));
    moments(r, out.P, out.mean, out.width);
    out.modes = find_modes(r, out.P);

    // The bootstrap over the residuals.
    const Eigen::VectorXd fitted = p.X * best.x;  // in the sign of the solution
    const Eigen::VectorXd residual = best.sign * p.y - fitted;
    const double widen = std::sqrt(N / std::max(N - best.effective, 1.0));
    std::mt19937_64 random(options.seed);
    std::uniform_int_distribution<Eigen::Index> pick(0, n - 1);
    std::vector<std::vector<double>> at(static_cast<std::size_t>(M));
    std::vector<double> means, widths, aparts;
    std::vector<std::vector<double>> mode_at(out.modes.size());
    std::vector<double> chosen_by_resamples;
    Problem resampled = p;
    for (int b = 0; b < options.bootstrap; ++b) {
        if (options.cancel && options.cancel->load()) throw Cancelled();
        Eigen::VectorXd y_star = fitted;
        for (Eigen::Index k = 0; k < n; ++k) y_star[k] += widen * residual[pick(random)];
        resampled.y = p.project(y_star);
        // The resample chooses its own alpha by the same rule, within a
        // decade of the data's (the choice's own spread is part of the
        // band); a fixed alpha or the L-curve's stays.
        Solved q;
        if (options.rule == AlphaRule::gcv || options.rule == AlphaRule::aic) {
            double best_score = HUGE_VAL;
            long best_k = static_cast<long>(chosen);
            const long lo = std::max(0L, static_cast<long>(chosen) - kResampleWindow);
            const long hi = std::min(static_cast<long>(s.alpha.size()) - 1, static_cast<long>(chosen) + kResampleWindow);
            for (long k = lo; k <= hi; ++k) {
                Solved t = solve_at(resampled, s.alpha[static_cast<std::size_t>(k)] * p.alpha_unit, 1.0);
                const double dof = std::max(N - t.effective, 1e-9);
                const double score = options.rule == AlphaRule::gcv ? N * t.rss / (dof * dof)
                                                                    : N * std::log(std::max(t.rss, 1e-300) / N) + 2 * t.effective;
                if (score < best_score) best_score = score, best_k = k, q = std::move(t);
            }
            chosen_by_resamples.push_back(static_cast<double>(best_k));
        } else {
            q = solve_at(resampled, out.alpha * p.alpha_unit, 1.0);
        }
        std::vector<double> P;
        double apart, mean, sd;
        densities(p, q.x, w, P, apart);
        for (Eigen::Index i = 0; i < M; ++i) at[static_cast<std::size_t>(i)].push_back(P[static_cast<std::size_t>(i)]);
        moments(r, P, mean, sd);
        if (std::isfinite(mean)) means.push_back(mean), widths.push_back(sd);
        aparts.push_back(apart);
        // Each mode of the estimate: the highest maximum of the resample
        // within half the way to the neighbouring modes.
        const std::vector<double> where = matched_modes(out.modes, r, find_modes(r, P));
        for (std::size_t j = 0; j < out.modes.size(); ++j)
            if (std::isfinite(where[j])) mode_at[j].push_back(where[j]);
        ++out.resamplings;
        if (options.resampled) options.resampled->fetch_add(1);
    }
    out.lower = out.P;
    out.upper = out.P;
    // Without resamplings no interval is known.
    const double unknown = std::nan("");
    out.mean_low = out.mean_high = out.mean_uncertainty = out.width_low = out.width_high = out.width_uncertainty = unknown;
    out.spins_apart_low = out.spins_apart_high = unknown;
    for (Mode &mode : out.modes) mode.low = mode.high = mode.uncertainty = unknown;
    if (out.resamplings > 1) {
        for (Eigen::Index i = 0; i < M; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            const double lo = quantile(at[k], 0.025), hi = quantile(at[k], 0.975);
            out.lower[k] = std::max(0.0, 2 * out.P[k] - hi);
            out.upper[k] = std::max(0.0, 2 * out.P[k] - lo);
        }
        // Where the constraint holds P at zero in (nearly) every resample,
        // the quantiles collapse onto zero, though the data cannot tell P
        // from an amount of the order of the noise there: each distance's
        // interval also holds that of the linear problem at the same alpha
        // (the constraint dropped), P +- 1.96 of its standard deviation,
        // sigma^2 (G^-1 X^T X G^-1)_ii with G = X^T X + alpha^2 R^T R.
        const Eigen::MatrixXd G = p.XtX + std::pow(out.alpha * p.alpha_unit, 2) * p.RtR;
        const Eigen::LDLT<Eigen::MatrixXd> ldlt(G);
        const Eigen::MatrixXd Gi = ldlt.solve(Eigen::MatrixXd::Identity(G.rows(), G.cols()));
        const Eigen::MatrixXd C = Gi * p.XtX * Gi;
        const double sigma2 = best.rss / std::max(N - best.effective, 1.0);
        double area = 0;
        for (Eigen::Index i = 0; i < M; ++i) area += w[i] * best.x[i];
        if (area > 0)
            for (Eigen::Index i = 0; i < M; ++i) {
                const std::size_t k = static_cast<std::size_t>(i);
                const double half = 1.96 * std::sqrt(std::max(0.0, sigma2 * C(i, i))) / area;
                out.lower[k] = std::min(out.lower[k], std::max(0.0, out.P[k] - half));
                out.upper[k] = std::max(out.upper[k], out.P[k] + half);
            }
        auto interval = [](double estimate, const std::vector<double> &v, double &low, double &high) {
            low = 2 * estimate - quantile(v, 0.975);
            high = 2 * estimate - quantile(v, 0.025);
        };
        interval(out.mean, means, out.mean_low, out.mean_high);
        out.mean_low = std::clamp(out.mean_low, r.front(), r.back());
        out.mean_high = std::clamp(out.mean_high, r.front(), r.back());
        interval(out.width, widths, out.width_low, out.width_high);
        out.width_low = std::max(0.0, out.width_low);
        interval(out.spins_apart, aparts, out.spins_apart_low, out.spins_apart_high);
        out.spins_apart_low = std::clamp(out.spins_apart_low, 0.0, 1.0);
        out.spins_apart_high = std::clamp(out.spins_apart_high, 0.0, 1.0);
        out.mean_uncertainty = spread(means);
        out.width_uncertainty = spread(widths);
        for (std::size_t j = 0; j < out.modes.size(); ++j) {
            Mode &mode = out.modes[j];
            if (mode_at[j].size() < 2) {
                mode.low = r.front(), mode.high = r.back(), mode.uncertainty = HUGE_VAL;
                continue;
            }
            interval(mode.r, mode_at[j], mode.low, mode.high);
            mode.low = std::clamp(mode.low, r.front(), r.back());  // a basic interval may reach past the grid
            mode.high = std::clamp(mode.high, r.front(), r.back());
            mode.uncertainty = spread(mode_at[j]);
        }
    }
    out.alpha_plausible_low = out.alpha_plausible_high = out.alpha;
    if (!chosen_by_resamples.empty()) {
        out.alpha_plausible_low = s.alpha[static_cast<std::size_t>(std::floor(quantile(chosen_by_resamples, 0.025)))];
        out.alpha_plausible_high = s.alpha[static_cast<std::size_t>(std::ceil(quantile(chosen_by_resamples, 0.975)))];
    }
    if (options.bias_allowance && out.resamplings > 1) allow_for_bias(K, m, y, baseline, options, p, best.sign, out);
    if (out.resamplings <= 1) {
        const BiasAllowance none{unknown, unknown};
        out.mean_bias = out.width_bias = out.spins_apart_bias = none;
        for (Mode &mode : out.modes) mode.bias = none;
    }
    return out;
}

}  // namespace pairspec::fit

namespace pairspec::fit {

namespace {

// The intervals of the mean, the width, the modes and the spins-apart share
// widened for the estimate's bias, which the resamples cannot show: they
// are drawn about the estimate, which is already biased, and they are
// biased about it in a different way.  Two parts:
//
// - the regularisation's: the statistics at each alpha the resamples chose
//   (between the 2.5% and 97.5% of their choices, the range the rule cannot
//   tell apart at this noise), against those at the chosen alpha;
// - the grid's: a continuous P is represented by its values on the grid,
//   joined by the trapezoidal rule, while at the grid's short end a step
//   moves the spectrum's features by more than a linewidth; the fit bends P
//   to make up for what the quadrature misses, and that bias falls off
//   fast as the step shrinks (4 to 18 times for each halving on the test
//   distributions).  The same inversion on every other distance of the grid
//   (the ends kept) measures it: with the bias falling at least as the
//   square of the step, the bias of the estimate is at most a third of the
//   difference between the two, in the direction from the coarse one to
//   the fine one (Richardson's estimate of the remaining error).
//
// Each shift widens the interval on its own side only; the shifts of each
// statistic are not added, the widest on each side is taken.
void allow_for_bias(const Eigen::MatrixXd &K, const Eigen::VectorXd &m, const Eigen::VectorXd &y,
                    const Eigen::MatrixXd &baseline, const InversionOptions &options, const Problem &p, double sign,
                    Inversion &out) {
    const std::vector<double> &r = out.r;
    const std::size_t M = r.size();
    auto widen = [](BiasAllowance &b, double delta) {
        if (!std::isfinite(delta)) return;
        b.below = std::max(b.below, -delta);
        b.above = std::max(b.above, delta);
    };
    // One estimate of P (on the grid rr) against the chosen one, its
    // differences times `factor`.
    auto compare = [&](const std::vector<double> &rr, const std::vector<double> &P, double apart, double factor) {
        double mean, sd;
        moments(rr, P, mean, sd);
        if (!std::isfinite(mean)) return;
        widen(out.mean_bias, factor * (mean - out.mean));
        widen(out.width_bias, factor * (sd - out.width));
        widen(out.spins_apart_bias, factor * (apart - out.spins_apart));
        const std::vector<double> at = matched_modes(out.modes, r, find_modes(rr, P));
        for (std::size_t j = 0; j < out.modes.size(); ++j) widen(out.modes[j].bias, factor * (at[j] - out.modes[j].r));
    };
    const Eigen::VectorXd w = quadrature_weights(r);
    const AlphaScan &s = out.scan;
    for (std::size_t k = 0; k < s.alpha.size(); ++k) {
        if (s.alpha[k] < out.alpha_plausible_low * (1 - 1e-12) || s.alpha[k] > out.alpha_plausible_high * (1 + 1e-12) ||
            s.alpha[k] == out.alpha)
            continue;
        const Solved q = solve_at(p, s.alpha[k] * p.alpha_unit, sign);
        std::vector<double> P;
        double apart;
        densities(p, q.x, w, P, apart);
        compare(r, P, apart, 1.0);
    }
    if (M >= 7) {
        std::vector<Eigen::Index> keep;
        for (std::size_t i = 0; i < M; i += 2) keep.push_back(static_cast<Eigen::Index>(i));
        if (keep.back() != static_cast<Eigen::Index>(M - 1)) keep.push_back(static_cast<Eigen::Index>(M - 1));
        Eigen::MatrixXd coarse(K.rows(), static_cast<Eigen::Index>(keep.size()));
        std::vector<double> rc;
        for (std::size_t j = 0; j < keep.size(); ++j) {
            coarse.col(static_cast<Eigen::Index>(j)) = K.col(keep[j]);
            rc.push_back(r[static_cast<std::size_t>(keep[j])]);
        }
        InversionOptions once = options;
        once.bootstrap = 0;
        once.bias_allowance = false;
        once.resampled = nullptr;
        const Inversion half = invert_distribution(coarse, m, y, baseline, rc, once);
        compare(rc, half.P, half.spins_apart, -kCoarseShare);
    }
    auto apply = [](double &low, double &high, const BiasAllowance &b, double from, double to) {
        low = std::clamp(low - b.below, from, to);
        high = std::clamp(high + b.above, from, to);
    };
    apply(out.mean_low, out.mean_high, out.mean_bias, r.front(), r.back());
    apply(out.width_low, out.width_high, out.width_bias, 0.0, HUGE_VAL);
    apply(out.spins_apart_low, out.spins_apart_high, out.spins_apart_bias, 0.0, 1.0);
    for (Mode &mode : out.modes)
        if (std::isfinite(mode.uncertainty)) apply(mode.low, mode.high, mode.bias, r.front(), r.back());
}

}  // namespace

}  // namespace pairspec::fit
