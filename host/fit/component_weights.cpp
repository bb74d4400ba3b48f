#include "component_weights.h"

#include <cmath>

#include "refine.h"

namespace pairspec::fit {

std::vector<ComponentWeight> component_weights(Model &model, const std::vector<double> &u, const Covariance &cov,
                                               double s2) {
    const Evaluation best = model.evaluate(u);
    const Eigen::VectorXd a = best.linear.weights;
    const std::vector<bool> at_zero = best.linear.at_zero;
    const Eigen::MatrixXd held = s2 * best.linear.covariance;
    const Eigen::Index s = a.size(), p = static_cast<Eigen::Index>(model.parameters());

    // The scales' derivatives in the unit box.
    Eigen::MatrixXd D = Eigen::MatrixXd::Zero(s, p);
    bool unknown = false;
    for (Eigen::Index i = 0; i < p; ++i) {
        std::vector<double> up = u, down = u;
        const std::size_t k = static_cast<std::size_t>(i);
        up[k] = std::min(1.0, u[k] + kDifferenceStep);
        down[k] = std::max(0.0, u[k] - kDifferenceStep);
        const Evaluation e_up = model.evaluate(up);
        const Eigen::VectorXd a_up = e_up.ok ? e_up.linear.weights : a;
        if (!e_up.ok) up[k] = u[k];
        const Evaluation e_down = model.evaluate(down);
        const Eigen::VectorXd a_down = e_down.ok ? e_down.linear.weights : a;
        if (!e_down.ok) down[k] = u[k];
        if (up[k] > down[k]) D.col(i) = (a_up - a_down) / (up[k] - down[k]);
        // A parameter the data leave free that moves the scales leaves them unknown.
        if (cov.undetermined[k] && D.col(i).cwiseAbs().maxCoeff() > 1e-9 * a.cwiseAbs().maxCoeff()) unknown = true;
    }
    for (Eigen::Index j = 0; j < s; ++j)
        if (at_zero[static_cast<std::size_t>(j)]) D.row(j).setZero();
    const Eigen::MatrixXd Ca = held + D * cov.u * D.transpose();

    const double sum = a.sum();
    const Eigen::VectorXd f = a / sum;
    const Eigen::MatrixXd F = (Eigen::MatrixXd::Identity(s, s) - f * Eigen::RowVectorXd::Ones(s)) / sum;
    Eigen::MatrixXd Ca_finite = Ca;
    bool infinite = unknown;
    for (Eigen::Index j = 0; j < s; ++j)
        if (!std::isfinite(Ca(j, j))) infinite = true, Ca_finite.row(j).setZero(), Ca_finite.col(j).setZero();
    const Eigen::MatrixXd Cf = F * Ca_finite * F.transpose();

    std::vector<ComponentWeight> out(static_cast<std::size_t>(s));
    for (Eigen::Index j = 0; j < s; ++j) {
        ComponentWeight &w = out[static_cast<std::size_t>(j)];
        w.at_zero = at_zero[static_cast<std::size_t>(j)];
        w.scale = a[j];
        w.fraction = f[j];
        if (w.at_zero) {
            w.scale_uncertainty = w.fraction_uncertainty = std::nan("");
        } else {
            w.scale_uncertainty = unknown || !std::isfinite(Ca(j, j)) ? HUGE_VAL : std::sqrt(std::max(0.0, Ca(j, j)));
            w.fraction_uncertainty = infinite ? HUGE_VAL : std::sqrt(std::max(0.0, Cf(j, j)));
        }
    }
    return out;
}

void write_fractions(Document &configuration, const std::vector<ComponentWeight> &weights) {
    if (!configuration.contains("components")) return;
    for (const ComponentWeight &w : weights)
        if (!std::isfinite(w.fraction)) return;  // nothing fitted: the configuration's own weights stay
    Document &components = configuration["components"];
    for (std::size_t k = 0; k < weights.size() && k < components.size(); ++k)
        components[k]["weight"] = weights[k].fraction;
}

}  // namespace pairspec::fit
