#include "linear_terms.h"

#include <cmath>

namespace pairspec::fit {

LinearTerms::LinearTerms(Eigen::VectorXd data, Eigen::MatrixXd baseline)
    : data_(std::move(data)), baseline_(std::move(baseline)) {
    if (baseline_.cols() > 0) {
        Eigen::HouseholderQR<Eigen::MatrixXd> qr(baseline_);
        baseline_q_ = qr.householderQ() * Eigen::MatrixXd::Identity(baseline_.rows(), baseline_.cols());
    }
}

Eigen::VectorXd non_negative_least_squares(const Eigen::MatrixXd &G, const Eigen::VectorXd &c) {
    const Eigen::Index k = c.size();
    Eigen::VectorXd w = Eigen::VectorXd::Zero(k);
    std::vector<bool> passive(static_cast<std::size_t>(k), false);
    const double tolerance = 1e-12 * (G.diagonal().cwiseAbs().maxCoeff() + 1e-300) * (w.size() + 1);
    auto solve_passive = [&](Eigen::VectorXd &z) {
        std::vector<Eigen::Index> idx;
        for (Eigen::Index i = 0; i < k; ++i)
            if (passive[static_cast<std::size_t>(i)]) idx.push_back(i);
        z = Eigen::VectorXd::Zero(k);
        if (idx.empty()) return;
        const Eigen::Index m = static_cast<Eigen::Index>(idx.size());
        Eigen::MatrixXd Gp(m, m);
        Eigen::VectorXd cp(m);
        for (Eigen::Index a = 0; a < m; ++a) {
            cp[a] = c[idx[static_cast<std::size_t>(a)]];
            for (Eigen::Index b = 0; b < m; ++b) Gp(a, b) = G(idx[static_cast<std::size_t>(a)], idx[static_cast<std::size_t>(b)]);
        }
        const Eigen::VectorXd zp = Gp.completeOrthogonalDecomposition().solve(cp);
        for (Eigen::Index a = 0; a < m; ++a) z[idx[static_cast<std::size_t>(a)]] = zp[a];
    };
    for (int outer = 0; outer < 3 * k + 10; ++outer) {
        const Eigen::VectorXd gradient = c - G * w;  // the negative gradient of |A w - b|^2 / 2
        Eigen::Index best = -1;
        double most = tolerance;
        for (Eigen::Index i = 0; i < k; ++i)
            if (!passive[static_cast<std::size_t>(i)] && gradient[i] > most) most = gradient[i], best = i;
        if (best < 0) break;
        passive[static_cast<std::size_t>(best)] = true;
        for (int inner = 0; inner < 3 * k + 10; ++inner) {
            Eigen::VectorXd z;
            solve_passive(z);
            bool feasible = true;
            for (Eigen::Index i = 0; i < k; ++i)
                if (passive[static_cast<std::size_t>(i)] && z[i] <= 0) feasible = false;
            if (feasible) {
                w = z;
                break;
            }
            // Step from w towards z until the first weight reaches zero.
            double alpha = 1;
            for (Eigen::Index i = 0; i < k; ++i)
                if (passive[static_cast<std::size_t>(i)] && z[i] <= 0) alpha = std::min(alpha, w[i] / (w[i] - z[i]));
            w += alpha * (z - w);
            for (Eigen::Index i = 0; i < k; ++i)
                if (passive[static_cast<std::size_t>(i)] && w[i] <= 1e-15 * (std::fabs(z[i]) + 1)) {
                    passive[static_cast<std::size_t>(i)] = false;
                    w[i] = 0;
                }
        }
    }
    return w;
}

LinearSolution LinearTerms::solve(const std::vector<Eigen::VectorXd> &spectra) const {
    const Eigen::Index n = data_.size(), s = static_cast<Eigen::Index>(spectra.size());
    LinearSolution out;
    // Each spectrum normalised to a largest magnitude of 1 for conditioning.
    Eigen::MatrixXd S(n, s);
    Eigen::VectorXd peak(s);
    for (Eigen::Index j = 0; j < s; ++j) {
        peak[j] = spectra[static_cast<std::size_t>(j)].cwiseAbs().maxCoeff();
        S.col(j) = peak[j] > 0 ? Eigen::VectorXd(spectra[static_cast<std::size_t>(j)] / peak[j]) : Eigen::VectorXd::Zero(n);
    }
    // The baseline projected out of data and spectra.
    Eigen::VectorXd d = data_;
    Eigen::MatrixXd Sp = S;
    if (baseline_q_.cols() > 0) {
        d -= baseline_q_ * (baseline_q_.transpose() * d);
        Sp -= baseline_q_ * (baseline_q_.transpose() * S);
    }
    Eigen::VectorXd w;
    const Eigen::MatrixXd G = Sp.transpose() * Sp;
    const Eigen::VectorXd c = Sp.transpose() * d;
    if (s == 1) {
        const double norm2 = G(0, 0);
        w = Eigen::VectorXd::Constant(1, norm2 > 0 ? c[0] / norm2 : 0.0);
    } else {
        // All weights of one sign: the better of the two signs.
        const Eigen::VectorXd up = non_negative_least_squares(G, c);
        const Eigen::VectorXd down = -non_negative_least_squares(G, -c);
        auto reduction = [&](const Eigen::VectorXd &v) { return 2 * v.dot(c) - v.dot(G * v); };
        w = reduction(down) > reduction(up) ? down : up;
    }
    out.residual = d - Sp * w;
    if (baseline_.cols() > 0) {
        const Eigen::VectorXd rest = data_ - S * w;
        out.baseline = baseline_.colPivHouseholderQr().solve(rest);
    } else {
        out.baseline.resize(0);
    }
    out.weights = w;
    for (Eigen::Index j = 0; j < s; ++j) out.weights[j] = peak[j] > 0 ? w[j] / peak[j] : 0.0;
    out.rss = out.residual.squaredNorm();

    // The covariance over the free weights, back in the spectra's own units.
    out.at_zero.assign(static_cast<std::size_t>(s), false);
    std::vector<Eigen::Index> free;
    for (Eigen::Index j = 0; j < s; ++j) {
        if (s > 1 && w[j] == 0) out.at_zero[static_cast<std::size_t>(j)] = true;
        else free.push_back(j);
    }
    out.covariance = Eigen::MatrixXd::Zero(s, s);
    const Eigen::Index m = static_cast<Eigen::Index>(free.size());
    Eigen::MatrixXd Gf(m, m);
    for (Eigen::Index a = 0; a < m; ++a)
        for (Eigen::Index b = 0; b < m; ++b) Gf(a, b) = G(free[static_cast<std::size_t>(a)], free[static_cast<std::size_t>(b)]);
    if (m == 0) return out;  // every weight at zero
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(Gf);
    const double top = eig.eigenvalues().cwiseAbs().maxCoeff();
    const bool dependent = !(eig.eigenvalues().minCoeff() > 1e-12 * top);
    const Eigen::MatrixXd inverse = dependent ? Eigen::MatrixXd::Zero(m, m) : Eigen::MatrixXd(Gf.inverse());
    for (Eigen::Index a = 0; a < m; ++a) {
        const Eigen::Index i = free[static_cast<std::size_t>(a)];
        for (Eigen::Index b = 0; b < m; ++b) {
            const Eigen::Index j = free[static_cast<std::size_t>(b)];
            out.covariance(i, j) = peak[i] > 0 && peak[j] > 0 ? inverse(a, b) / (peak[i] * peak[j]) : 0.0;
        }
        if (dependent || !(peak[i] > 0)) out.covariance(i, i) = HUGE_VAL;
    }
    return out;
}

}  // namespace pairspec::fit
