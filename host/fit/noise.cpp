#include "noise.h"

#include <algorithm>
#include <Eigen/Dense>
#include <cmath>

namespace pairspec::fit {

namespace {
constexpr int kOrders = 6;
constexpr double kFalling = 0.9;      // an estimate below this fraction of the last still falls
constexpr std::size_t kBlocks = 16;   // the sweep in this many blocks (each at least kShortest points)
constexpr std::size_t kShortest = 64;
constexpr std::size_t kLongest = 512;  // and at most this many (more blocks for a long sweep)
constexpr double kQuiet = 2.5;        // blocks within this factor in variance of the quieter half's median
constexpr double kCorrelated = 0.2;   // lag-1 correlation above which the noise is taken as correlated
constexpr double kLastLag = 0.05;     // the autocorrelation is kept down to this
constexpr double kWhole = 0.75;       // rho1^2 / rho2 above this: no white part beside the correlated one
constexpr Eigen::Index kDetrend = 3;  // each block less its least-squares quadratic

double white_estimate(const std::vector<double> &y) {
    std::vector<double> d = y, estimates;
    double central = 1;  // C(2k, k)
    for (int k = 1; k <= kOrders && d.size() > 8; ++k) {
        for (std::size_t i = 0; i + 1 < d.size(); ++i) d[i] = d[i + 1] - d[i];
        d.pop_back();
        central = central * (2 * k) * (2 * k - 1) / (static_cast<double>(k) * k);
        std::vector<double> a(d.size());
        for (std::size_t i = 0; i < d.size(); ++i) a[i] = std::fabs(d[i]);
        const auto mid = a.begin() + static_cast<std::ptrdiff_t>(a.size() / 2);
        std::nth_element(a.begin(), mid, a.end());
        estimates.push_back(1.482602218505602 * *mid / std::sqrt(central));
    }
    if (estimates.empty()) return 0.0;
    // The first order from which the estimates stop falling (the signal has
    // gone from the differences), and the median of it and the higher ones.
    std::size_t first = estimates.size() - 1;
    for (std::size_t k = 0; k + 1 < estimates.size(); ++k)
        if (estimates[k + 1] > kFalling * estimates[k]) {
            first = k;
            break;
        }
    std::vector<double> rest(estimates.begin() + static_cast<std::ptrdiff_t>(first), estimates.end());
    std::sort(rest.begin(), rest.end());
    const double m = rest.size() % 2 ? rest[rest.size() / 2] : 0.5 * (rest[rest.size() / 2 - 1] + rest[rest.size() / 2]);
    return std::isfinite(m) ? m : 0.0;
}

// An orthonormal basis of the polynomials of degree below kDetrend over m
// points (the columns of Q).
Eigen::MatrixXd polynomial_basis(std::size_t m) {
    const Eigen::Index n = static_cast<Eigen::Index>(m);
    Eigen::MatrixXd V(n, kDetrend);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double x = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
        double power = 1;
        for (Eigen::Index d = 0; d < kDetrend; ++d, power *= x) V(i, d) = power;
    }
    Eigen::HouseholderQR<Eigen::MatrixXd> qr(V);
    return qr.householderQ() * Eigen::MatrixXd::Identity(n, kDetrend);
}

// y[from, from + m) less its least-squares polynomial.
std::vector<double> detrended(const std::vector<double> &y, std::size_t from, const Eigen::MatrixXd &Q) {
    const Eigen::Index m = Q.rows();
    const Eigen::Map<const Eigen::VectorXd> block(y.data() + from, m);
    const Eigen::VectorXd r = block - Q * (Q.transpose() * block);
    return std::vector<double>(r.data(), r.data() + m);
}

// tr(H R) for the projection H = Q Q^T.
double detrend_trace(const std::vector<double> &rho, const Eigen::MatrixXd &Q) {
    double trace = 0;
    for (Eigen::Index d = 0; d < Q.cols(); ++d)
        trace += correlation_factor(rho, Q.col(d).data(), static_cast<std::size_t>(Q.rows()));  // q^T R q, |q| = 1
    return trace;
}

// What the block's polynomial does to the autocorrelation: the residual
// (I - H) n has the covariance (I - H) R (I - H), whose sums along the
// diagonals over its trace are the autocorrelation observed.  The noise's
// own autocorrelation is found by fixed-point steps rho += observed -
// expected(rho), then cut where it falls below kLastLag.
std::vector<double> undo_detrending(const std::vector<double> &observed, const Eigen::MatrixXd &Q) {
    const Eigen::Index m = Q.rows(), L = static_cast<Eigen::Index>(observed.size());
    std::vector<double> rho = observed;
    for (double &r : rho) r = std::max(0.0, r);
    for (int step = 0; step < 6; ++step) {
        Eigen::MatrixXd R = Eigen::MatrixXd::Zero(m, m);
        for (Eigen::Index i = 0; i < m; ++i)
            for (Eigen::Index j = std::max<Eigen::Index>(0, i - L + 1); j < std::min(m, i + L); ++j)
                R(i, j) = rho[static_cast<std::size_t>(std::abs(i - j))];
        const Eigen::MatrixXd QtR = Q.transpose() * R;
        const Eigen::MatrixXd M = R - Q * QtR - QtR.transpose() * Q.transpose() + Q * (QtR * Q) * Q.transpose();
        const double trace = M.trace();
        if (!(trace > 0)) break;
        for (Eigen::Index k = 1; k < L; ++k) {
            double s = 0;
            for (Eigen::Index i = 0; i + k < m; ++i) s += M(i, i + k);
            const std::size_t kk = static_cast<std::size_t>(k);
            rho[kk] = std::min(1.0, std::max(0.0, rho[kk] + observed[kk] - s / trace));
        }
    }
    std::size_t last = 1;
    while (last < rho.size() && rho[last] >= kLastLag) ++last;
    rho.resize(last);
    return rho;
}

}  // namespace

double correlation_factor(const std::vector<double> &rho, const double *J, std::size_t n, std::size_t stride) {
    double plain = 0, correlated = 0;
    for (std::size_t i = 0; i < n; ++i) plain += J[i * stride] * J[i * stride];
    correlated = plain;
    for (std::size_t k = 1; k < rho.size() && k < n; ++k) {
        double s = 0;
        for (std::size_t i = 0; i + k < n; ++i) s += J[i * stride] * J[(i + k) * stride];
        correlated += 2 * rho[k] * s;
    }
    return plain > 0 ? std::max(0.0, correlated) / plain : 1.0;
}

NoiseEstimate estimate_noise_level(const std::vector<double> &y) {
    NoiseEstimate out;
    out.white_sigma = out.sigma = white_estimate(y);
    const std::size_t n = y.size();
    const std::size_t m = std::min(kLongest, std::max(kShortest, n / kBlocks));
    if (n < 2 * m) return out;
    const std::size_t blocks = n / m;
    const Eigen::MatrixXd Q = polynomial_basis(m);

    // Each block less its smooth part: variance and the first two lags.
    struct Block {
        std::vector<double> r;
        double variance, rho1, rho2;
    };
    std::vector<Block> all;
    for (std::size_t b = 0; b < blocks; ++b) {
        Block k{detrended(y, b * m, Q), 0, 0, 0};
        double s0 = 0, s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < m; ++i) {
            s0 += k.r[i] * k.r[i];
            if (i + 1 < m) s1 += k.r[i] * k.r[i + 1];
            if (i + 2 < m) s2 += k.r[i] * k.r[i + 2];
        }
        if (!(s0 > 0)) return out;
        k.variance = s0 / static_cast<double>(m);
        k.rho1 = s1 / s0;
        k.rho2 = s2 / s0;
        all.push_back(std::move(k));
    }
    std::stable_sort(all.begin(), all.end(), [](const Block &a, const Block &b) { return a.variance < b.variance; });

    // The decision on the quieter half: a lag-1 correlation that shows, and
    // one that extrapolates to the whole variance at lag 0 (rho1^2 / rho2
    // near 1, as a filter's exponential gives), not a white part beside a
    // smooth one (what a line left in a block gives).
    const std::size_t half = std::max<std::size_t>(2, all.size() / 2);
    std::vector<double> rho1, whole;
    for (std::size_t b = 0; b < half; ++b) {
        rho1.push_back(all[b].rho1);
        whole.push_back(all[b].rho2 > 0 ? all[b].rho1 * all[b].rho1 / all[b].rho2 : 0.0);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    };
    const double lag1 = median(rho1);
    if (!(lag1 > kCorrelated && lag1 > 4 / std::sqrt(static_cast<double>(half * m)) && median(whole) > kWhole)) return out;

    // The quiet blocks (within kQuiet of the quieter half's median) pooled: the
    // autocorrelation down to kLastLag, and the variance with what the
    // polynomials took put back.
    double zero = 0;
    std::size_t quiet = 0;
    const double typical = all[(half - 1) / 2].variance;  // the quieter half's median
    while (quiet < all.size() && all[quiet].variance <= kQuiet * typical) ++quiet;
    for (std::size_t b = 0; b < quiet; ++b)
        for (double v : all[b].r) zero += v * v;
    std::vector<double> observed = {1.0};
    for (std::size_t k = 1; k < m / 4; ++k) {
        double s = 0;
        for (std::size_t b = 0; b < quiet; ++b)
            for (std::size_t i = 0; i + k < m; ++i) s += all[b].r[i] * all[b].r[i + k];
        observed.push_back(s / zero);
    }
    const std::vector<double> rho = undo_detrending(observed, Q);
    const double points = static_cast<double>(quiet * m);
    const double variance = zero / points * static_cast<double>(m) /
                            std::max(1.0, static_cast<double>(m) - detrend_trace(rho, Q));
    out.correlated = true;
    out.autocorrelation = rho;
    out.sigma = std::max(out.white_sigma, std::sqrt(variance));
    return out;
}

NoiseEstimate confirm_noise(const NoiseEstimate &from_data, const std::vector<double> &residual) {
    const NoiseEstimate r = estimate_noise_level(residual);
    if (!from_data.correlated || !r.correlated) {
        // White: the lower of the two white estimates (the data's differences
        // still hold a share of the lines, the residual's only of what the
        // model misses, which is smooth where it is not noise).
        NoiseEstimate white;
        white.sigma = white.white_sigma = std::min(from_data.white_sigma, r.white_sigma > 0 ? r.white_sigma : HUGE_VAL);
        return white;
    }
    return r.sigma < from_data.sigma ? r : from_data;
}

double estimate_noise(const std::vector<double> &y) { return estimate_noise_level(y).sigma; }

}  // namespace pairspec::fit
