#include "distribution/distance_grid.h"

#include <cmath>
#include <cstdio>

#include "fit.h"

namespace pairspec::fit {

std::vector<double> distance_grid(double from, double to, double step, const std::string &key) {
    char text[200];
    if (!(std::isfinite(from) && std::isfinite(to) && from < to)) {
        std::snprintf(text, sizeof text, "the range [%g, %g] is empty or reversed: give [SHORTEST, LONGEST]", from, to);
        throw FitError(key, text);
    }
    if (from < kShortestGridDistance_angstrom) {
        std::snprintf(text, sizeof text, "%g angstrom is below the shortest distance allowed (%g angstrom)", from,
                      kShortestGridDistance_angstrom);
        throw FitError(key, text);
    }
    if (!(std::isfinite(step) && step > 0)) throw FitError(key, "the step must be a positive number of angstrom");
    std::vector<double> r{from};
    const double uniform_until = 2 * from;
    while (r.back() < to * (1 - 1e-9)) {
        if (r.size() > kMostGridDistances) break;
        const double here = r.back();
        const double h = here < uniform_until ? step : step * here / uniform_until;
        double next = here + h;
        // No last step under a third of the one before: the end is moved.
        if (next > to || to - next < h / 3) next = to;
        r.push_back(next);
    }
    check_distance_grid(r, key);
    return r;
}

void check_distance_grid(const std::vector<double> &r, const std::string &key) {
    char text[200];
    if (r.size() < 3) throw FitError(key, "the grid needs at least 3 distances");
    if (r.size() > kMostGridDistances) {
        std::snprintf(text, sizeof text, "more than %zu distances (each is a powder spectrum of the kernel): widen the step",
                      kMostGridDistances);
        throw FitError(key, text);
    }
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (!std::isfinite(r[i]) || r[i] < kShortestGridDistance_angstrom) {
            std::snprintf(text, sizeof text, "%g angstrom is below the shortest distance allowed (%g angstrom)", r[i],
                          kShortestGridDistance_angstrom);
            throw FitError(key, text);
        }
        if (i > 0 && !(r[i] > r[i - 1])) throw FitError(key, "the distances must increase strictly (the grid is reversed or repeats)");
    }
}

Eigen::VectorXd quadrature_weights(const std::vector<double> &r) {
    const Eigen::Index m = static_cast<Eigen::Index>(r.size());
    Eigen::VectorXd w = Eigen::VectorXd::Zero(m);
    for (Eigen::Index i = 0; i + 1 < m; ++i) {
        const double h = r[static_cast<std::size_t>(i + 1)] - r[static_cast<std::size_t>(i)];
        w[i] += 0.5 * h;
        w[i + 1] += 0.5 * h;
    }
    return w;
}

Eigen::MatrixXd second_difference(const std::vector<double> &r) {
    const Eigen::Index m = static_cast<Eigen::Index>(r.size());
    Eigen::MatrixXd L = Eigen::MatrixXd::Zero(std::max<Eigen::Index>(0, m - 2), m);
    for (Eigen::Index i = 1; i + 1 < m; ++i) {
        const double h1 = r[static_cast<std::size_t>(i)] - r[static_cast<std::size_t>(i - 1)];
        const double h2 = r[static_cast<std::size_t>(i + 1)] - r[static_cast<std::size_t>(i)];
        const double span = 0.5 * (h1 + h2), s = std::sqrt(span);
        L(i - 1, i - 1) = s / (h1 * span);
        L(i - 1, i) = -s * (1 / h1 + 1 / h2) / span;
        L(i - 1, i + 1) = s / (h2 * span);
    }
    return L;
}

}  // namespace pairspec::fit
