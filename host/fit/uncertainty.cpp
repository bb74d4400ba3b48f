#include "uncertainty.h"

#include <algorithm>
#include <cmath>

#include "chains.h"
#include "refine.h"

namespace pairspec::fit {

namespace {
constexpr int kWalkIterations = 10;  // refinement iterations at each step of a profile
constexpr int kWalkSteps = 9;        // steps per side at the most
}  // namespace

std::vector<std::vector<double>> correlation_of(const Eigen::MatrixXd &cov, const std::vector<bool> &undetermined) {
    const std::size_t p = static_cast<std::size_t>(cov.rows());
    std::vector<std::vector<double>> c(p, std::vector<double>(p, std::nan("")));
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j < p; ++j) {
            if (undetermined[i] || undetermined[j]) continue;
            const auto ii = static_cast<Eigen::Index>(i), jj = static_cast<Eigen::Index>(j);
            const double denominator = std::sqrt(cov(ii, ii) * cov(jj, jj));
            if (!(denominator > 0)) continue;
            c[i][j] = i == j ? 1.0 : std::max(-1.0, std::min(1.0, cov(ii, jj) / denominator));
        }
    return c;
}

Covariance covariance(Model &model, const std::vector<double> &u, double s2, const std::vector<double> &autocorrelation) {
    return covariance(model, u, s2, std::vector<NoiseRows>{{0, model.points(), autocorrelation}});
}

Covariance covariance(Model &model, const std::vector<double> &u, double s2, const std::vector<NoiseRows> &noise) {
    const std::size_t p = model.parameters(), n = model.points();
    const Evaluation best = model.evaluate(u);
    Eigen::MatrixXd J(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(p));
    for (std::size_t i = 0; i < p; ++i) {
        std::vector<double> up = u, down = u;
        up[i] = std::min(1.0, u[i] + kDifferenceStep);
        down[i] = std::max(0.0, u[i] - kDifferenceStep);
        Evaluation e_up = model.evaluate(up);
        Evaluation e_down = model.evaluate(down);
        if (!e_up.ok) e_up = best, up[i] = u[i];  // a side the configuration refuses: one-sided
        if (!e_down.ok) e_down = best, down[i] = u[i];
        const double span = up[i] - down[i];
        J.col(static_cast<Eigen::Index>(i)) = span > 0 ? Eigen::VectorXd((e_up.residual - e_down.residual) / span)
                                                       : Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
    }
    const Eigen::MatrixXd JtJ = J.transpose() * J;
    Eigen::VectorXd d(static_cast<Eigen::Index>(p));
    Covariance out;
    out.undetermined.assign(p, false);
    for (std::size_t i = 0; i < p; ++i) {
        const double v = JtJ(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i));
        d[static_cast<Eigen::Index>(i)] = v > 0 ? 1 / std::sqrt(v) : 0.0;
        if (!(v > 0)) out.undetermined[i] = true;
    }
    const Eigen::MatrixXd M = d.asDiagonal() * JtJ * d.asDiagonal();
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(M);
    const double top = eig.eigenvalues().cwiseAbs().maxCoeff();
    Eigen::MatrixXd Minv = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(p));
    for (Eigen::Index k = 0; k < static_cast<Eigen::Index>(p); ++k) {
        const double lambda = eig.eigenvalues()[k];
        const Eigen::VectorXd v = eig.eigenvectors().col(k);
        if (lambda > 1e-12 * top) {
            Minv += v * v.transpose() / lambda;
        } else {
            for (std::size_t i = 0; i < p; ++i)
                if (std::fabs(v[static_cast<Eigen::Index>(i)]) > 1e-3) out.undetermined[i] = true;
        }
    }
    out.u = s2 * (d.asDiagonal() * Minv * d.asDiagonal());
    bool correlated = false;
    for (const NoiseRows &b : noise) correlated = correlated || b.autocorrelation.size() > 1;
    if (correlated) {
        // J^T R J = J^T J + sum over lags k of rho_k (J_k^T J + J^T J_k),
        // J_k the rows shifted by k, within each block of rows.
        Eigen::MatrixXd JtRJ = JtJ;
        for (const NoiseRows &b : noise) {
            const Eigen::Index first = static_cast<Eigen::Index>(b.first), rows = static_cast<Eigen::Index>(b.rows);
            for (std::size_t k = 1; k < b.autocorrelation.size() && static_cast<Eigen::Index>(k) < rows; ++k) {
                const Eigen::Index kk = static_cast<Eigen::Index>(k);
                const Eigen::MatrixXd cross = J.middleRows(first, rows - kk).transpose() * J.middleRows(first + kk, rows - kk);
                JtRJ += b.autocorrelation[k] * (cross + cross.transpose());
            }
        }
        const Eigen::MatrixXd white = out.u;
        const Eigen::MatrixXd A = d.asDiagonal() * Minv * d.asDiagonal();
        out.u = s2 * (A * JtRJ * A);
        double log_sum = 0;
        int count = 0;
        for (std::size_t i = 0; i < p; ++i) {
            const auto ii = static_cast<Eigen::Index>(i);
            if (out.undetermined[i] || !(white(ii, ii) > 0) || !(out.u(ii, ii) > 0)) continue;
            log_sum += std::log(out.u(ii, ii) / white(ii, ii));
            ++count;
        }
        if (count > 0) out.noise_factor = std::exp(log_sum / count);
    }
    out.correlation = correlation_of(out.u, out.undetermined);
    return out;
}

namespace {

// Where a profile through (t_k, delta_k), t_0 = 0 and delta_0 = 0, first
// reaches `level`, interpolated in sqrt(delta); negative when it does not.
double crossing(const std::vector<double> &t, const std::vector<double> &delta, double level) {
    for (std::size_t k = 1; k < t.size(); ++k)
        if (delta[k] >= level) {
            const double a = std::sqrt(std::max(0.0, delta[k - 1])), b = std::sqrt(delta[k]), s = std::sqrt(level);
            const double w = b > a ? (s - a) / (b - a) : 1.0;
            return t[k - 1] + std::max(0.0, std::min(1.0, w)) * (t[k] - t[k - 1]);
        }
    return -1;
}

}  // namespace

namespace {

// One side of a walk: the steps away from the best, the others re-optimised
// from the previous step.
struct Side {
    std::vector<double> t = {0.0}, delta = {0.0};  // distance from the best (unit box), delta chi-square
    std::vector<double> better_u;
    double better_rss = HUGE_VAL;
};

Side walk_side(Model &model, std::size_t i, const std::vector<double> &u_best, double rss_best, double first,
               double variance, int side) {
    Side out;
    std::vector<bool> fixed(model.parameters(), false);
    fixed[i] = true;
    const double sign = side == 0 ? -1.0 : 1.0;
    const double room = side == 0 ? u_best[i] : 1.0 - u_best[i];
    std::vector<double> from = u_best;
    double step = first;
    for (int k = 0; k < kWalkSteps && out.t.back() < room; ++k) {
        const double next = std::min(room, k < 2 ? first * (k + 1) : out.t.back() + step);
        if (k >= 2) step *= 1.6;
        std::vector<double> v = from;
        v[i] = u_best[i] + sign * next;
        const Refined r = refine(model, v, fixed, kWalkIterations);
        if (!std::isfinite(r.rss)) break;
        const double d = (r.rss - rss_best) / variance;
        out.t.push_back(next);
        out.delta.push_back(d);
        from = r.u;
        if (r.rss < out.better_rss && d < -0.05) {
            out.better_rss = r.rss;
            out.better_u = r.u;
        }
        if (d > kLevel95 + 0.5) break;
    }
    return out;
}

}  // namespace

std::vector<Walk> walk_profiles(Model &model, const std::vector<std::size_t> &which, const std::vector<double> &sigma_u,
                                const std::vector<double> &u_best, double rss_best, double variance) {
    std::vector<Side> sides(2 * which.size());
    run_chains(model, sides.size(), [&](Model &m, std::size_t c) {
        const std::size_t a = c / 2;
        double first = std::isfinite(sigma_u[a]) ? sigma_u[a] : 0.1;
        first = std::max(2e-3, std::min(0.1, first));
        sides[c] = walk_side(m, which[a], u_best, rss_best, first, variance, static_cast<int>(c % 2));
    });
    std::vector<Walk> walks;
    for (std::size_t a = 0; a < which.size(); ++a) {
        const std::size_t i = which[a];
        Walk w;
        std::vector<std::pair<double, double>> points = {{u_best[i], 0.0}};
        double ends[2][2];  // [side][68, 95], in u
        for (int side = 0; side < 2; ++side) {
            const Side &s = sides[2 * a + static_cast<std::size_t>(side)];
            const double sign = side == 0 ? -1.0 : 1.0;
            const double room = side == 0 ? u_best[i] : 1.0 - u_best[i];
            for (std::size_t k = 1; k < s.t.size(); ++k) points.push_back({u_best[i] + sign * s.t[k], s.delta[k]});
            if (s.better_rss < w.better_rss) {
                w.better_rss = s.better_rss;
                w.better_u = s.better_u;
            }
            for (int level = 0; level < 2; ++level) {
                const double c = crossing(s.t, s.delta, level == 0 ? kLevel68 : kLevel95);
                ends[side][level] = c < 0 ? room : c;
                if (c < 0 && level == 1) (side == 0 ? w.open_low : w.open_high) = true;
            }
        }
        w.low68 = model.to_x(i, u_best[i] - ends[0][0]);
        w.low95 = model.to_x(i, u_best[i] - ends[0][1]);
        w.high68 = model.to_x(i, u_best[i] + ends[1][0]);
        w.high95 = model.to_x(i, u_best[i] + ends[1][1]);
        std::sort(points.begin(), points.end());
        for (const auto &[u, d] : points) {
            w.curve.x.push_back(model.to_x(i, u));
            w.curve.delta_chi_square.push_back(d);
        }
        walks.push_back(std::move(w));
    }
    return walks;
}

std::vector<ProfileCurve> full_profiles(Model &model, const std::vector<std::size_t> &which,
                                        const std::vector<double> &u_best, double rss_best, double variance, int count,
                                        int iterations, bool cheap_path) {
    count = std::max(3, count);
    std::vector<double> grid(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) grid[static_cast<std::size_t>(k)] = static_cast<double>(k) / (count - 1);
    struct Steps {
        std::size_t centre = 0;  // the grid value nearest the best
        std::vector<double> delta;
        std::vector<std::vector<double>> reached;
    };
    std::vector<Steps> steps(which.size());
    for (std::size_t a = 0; a < which.size(); ++a) {
        const std::size_t i = which[a];
        for (std::size_t k = 1; k < grid.size(); ++k)
            if (std::fabs(grid[k] - u_best[i]) < std::fabs(grid[steps[a].centre] - u_best[i])) steps[a].centre = k;
        steps[a].delta.assign(grid.size(), std::nan(""));
        steps[a].reached.resize(grid.size());
    }
    // Chain 2a continues from the best down to the lowest grid value, 2a + 1
    // up from the next above the centre; each writes its own grid values.
    run_chains(model, 2 * which.size(), [&](Model &m, std::size_t chain) {
        const std::size_t a = chain / 2, i = which[a];
        const bool down = chain % 2 == 0;
        Steps &s = steps[a];
        if (!down && s.centre + 1 >= grid.size()) return;
        std::vector<bool> fixed(m.parameters(), false);
        fixed[i] = true;
        std::vector<double> from = u_best;
        for (std::size_t k = down ? s.centre : s.centre + 1;; down ? --k : ++k) {
            std::vector<double> v = from;
            v[i] = grid[k];
            m.set_preview(cheap_path);
            const Refined r = refine(m, v, fixed, iterations);
            m.set_preview(false);
            // On cheap spectra the point is found; its value is taken on a full one.
            const double rss = cheap_path && std::isfinite(r.rss) ? m.evaluate(r.u).rss : r.rss;
            if (std::isfinite(rss)) {
                s.delta[k] = (rss - rss_best) / variance;
                from = r.u;
                s.reached[k] = r.u;
            }
            if (down ? k == 0 : k + 1 >= grid.size()) break;
        }
    });
    std::vector<ProfileCurve> curves;
    for (std::size_t a = 0; a < which.size(); ++a) {
        const std::size_t i = which[a];
        struct Point {
            double u, delta;
            std::vector<double> at;
        };
        std::vector<Point> points;
        for (std::size_t k = 0; k < grid.size(); ++k)
            if (std::isfinite(steps[a].delta[k])) points.push_back({grid[k], steps[a].delta[k], steps[a].reached[k]});
        points.push_back({u_best[i], 0.0, u_best});
        std::stable_sort(points.begin(), points.end(), [](const Point &p, const Point &q) { return p.u < q.u; });
        ProfileCurve c;
        for (const Point &p : points) {
            c.x.push_back(model.to_x(i, p.u));
            c.delta_chi_square.push_back(p.delta);
            c.u.push_back(p.at);
        }
        curves.push_back(std::move(c));
    }
    return curves;
}

ProfileCurve full_profile(Model &model, std::size_t i, const std::vector<double> &u_best, double rss_best,
                          double variance, int count, int iterations, bool cheap_path) {
    return full_profiles(model, {i}, u_best, rss_best, variance, count, iterations, cheap_path).front();
}

std::vector<std::vector<double>> profile_dips(const ProfileCurve &c, double best_x) {
    std::vector<std::vector<double>> dips;
    std::size_t nearest = 0;
    for (std::size_t k = 1; k < c.x.size(); ++k)
        if (std::fabs(c.x[k] - best_x) < std::fabs(c.x[nearest] - best_x)) nearest = k;
    for (std::size_t k = 0; k < c.x.size(); ++k) {
        if (k == nearest || (k + 1 == nearest && c.x[nearest] == best_x) || (k == nearest + 1 && c.x[nearest] == best_x))
            continue;
        const bool below_left = k == 0 || c.delta_chi_square[k] < c.delta_chi_square[k - 1];
        const bool below_right = k + 1 == c.x.size() || c.delta_chi_square[k] < c.delta_chi_square[k + 1];
        if (below_left && below_right) dips.push_back(c.u[k]);
    }
    return dips;
}

}  // namespace pairspec::fit
