#include "brute_force.h"

#include <stdexcept>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "config/constants.h"
#include "spin/intensity.h"
#include "powder/powder_grid.h"
#include "spin/spin_system.h"

namespace pairspec {

namespace {

// The rest of the line width as a Gaussian in field, the derivative by
// central differences (five points inside, three at the ends),
// normalisation.
Spectrum finish(const Config &cfg, std::vector<double> absorption, double energy_share, std::size_t directions) {
    const int points = cfg.points;
    const double dB = (cfg.field_max_mT - cfg.field_min_mT) / (points - 1);
    Spectrum s;
    s.diagnostics.orientations = directions;
    s.field_mT.resize(points);
    for (int k = 0; k < points; ++k) s.field_mT[k] = cfg.field_min_mT + k * dB;
    if (energy_share < 1.0) {
        const double w = cfg.linewidth_mT * std::sqrt(1 - energy_share * energy_share);
        const double cf = 4.0 * std::log(2.0) / (w * w);
        const int reach = static_cast<int>(std::ceil(3 * w / dB));
        std::vector<double> smoothed(points, 0.0);
        for (int k = 0; k < points; ++k)
            for (int m = std::max(0, k - reach); m <= std::min(points - 1, k + reach); ++m) {
                const double x = (k - m) * dB;
                smoothed[k] += absorption[m] * std::exp(-cf * x * x);
            }
        absorption = smoothed;
    }
    s.intensity = absorption;
    if (cfg.harmonic == 1)
        for (int k = 0; k < points; ++k)
            s.intensity[k] = k >= 2 && k + 2 < points
                                 ? (absorption[k - 2] - 8 * absorption[k - 1] + 8 * absorption[k + 1] - absorption[k + 2]) / (12 * dB)
                                 : (absorption[std::min(k + 1, points - 1)] - absorption[std::max(k - 1, 0)]) / (2 * dB);
    s.intensity = normalised(s.intensity);
    return s;
}

double mean_g(const Config &cfg) {
    double g = 0;
    for (int i = 0; i < 3; ++i) g += (cfg.gA[i] + cfg.gB[i][i]) / 6.0;
    return g;
}

// Spin operators I_x, I_y, I_z of one nucleus of spin I (basis m = I..-I).
std::array<Eigen::MatrixXcd, 3> nuclear_spin(double I) {
    const int n = static_cast<int>(std::lround(2 * I + 1));
    std::array<Eigen::MatrixXcd, 3> out;
    for (auto &m : out) m = Eigen::MatrixXcd::Zero(n, n);
    for (int a = 0; a < n; ++a) {
        const double m = I - a;
        out[2](a, a) = m;
        if (a + 1 < n) {  // <m|I+|m-1> = sqrt(I(I+1) - m(m-1))
            const double c = 0.5 * std::sqrt(I * (I + 1) - m * (m - 1));
            out[0](a, a + 1) = out[0](a + 1, a) = c;
            out[1](a, a + 1) = std::complex<double>(0, -c);
            out[1](a + 1, a) = std::complex<double>(0, c);
        }
    }
    return out;
}

Eigen::MatrixXcd kron(const Eigen::MatrixXcd &a, const Eigen::MatrixXcd &b) {
    Eigen::MatrixXcd out(a.rows() * b.rows(), a.cols() * b.cols());
    for (int i = 0; i < a.rows(); ++i)
        for (int j = 0; j < a.cols(); ++j) out.block(i * b.rows(), j * b.cols(), b.rows(), b.cols()) = a(i, j) * b;
    return out;
}

}  // namespace

Spectrum brute_force(const Config &cfg, int threads, double energy_share) {
    const SpinSystem system(cfg);
    const auto grid = hemisphere_grid(cfg.orientations);
    const int points = cfg.points;
    const double dB = (cfg.field_max_mT - cfg.field_min_mT) / (points - 1);
    const double hv = cfg.mw_GHz * kGHzToWavenumber;
    const double fwhm = energy_share * cfg.linewidth_mT * 10.0 * mean_g(cfg) * kBohrWavenumberPerGauss;  // cm^-1
    const double c = 4.0 * std::log(2.0) / (fwhm * fwhm), norm = std::sqrt(c / kPi);
    std::vector<std::vector<double>> partial(threads, std::vector<double>(points, 0.0));
    std::atomic<size_t> next{0};
    auto worker = [&](int t) {
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix4cd> es;
        for (size_t o; (o = next.fetch_add(1)) < grid.size();) {
            const OrientedHamiltonian H(system, grid[o].n);
            for (int k = 0; k < points; ++k) {
                es.compute(H.at((cfg.field_min_mT + k * dB) * 10.0));
                const Eigen::Vector4d &E = es.eigenvalues();
                for (int i = 0; i < 4; ++i)
                    for (int j = i + 1; j < 4; ++j) {
                        const double x = E[j] - E[i] - hv;
                        if (c * x * x > 50) continue;
                        const double I = transition_intensity(system, grid[o].n, es.eigenvectors(), i, j);
                        partial[t][k] += grid[o].weight * I * norm * std::exp(-c * x * x);
                    }
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker, t);
    worker(0);
    for (auto &th : pool) th.join();
    std::vector<double> absorption(points, 0.0);
    for (int k = 0; k < points; ++k)
        for (int t = 0; t < threads; ++t) absorption[k] += partial[t][k];
    return finish(cfg, absorption, energy_share, grid.size());
}

Spectrum brute_force_nuclear(const Config &cfg, int threads, double energy_share, bool nuclear_zeeman) {
    // The electron pair's operators, and the nuclei in the product basis
    // (electron pair the slowest index, then the nuclei in order).
    const SpinSystem system(cfg);
    std::vector<std::array<Eigen::MatrixXcd, 3>> I_ops;
    std::vector<std::pair<bool, Eigen::Matrix3d>> tensors;  // (on spin B, A in cm^-1)
    std::vector<double> g_n;
    int nuclear_dim = 1;
    for (int spin = 0; spin < 2; ++spin)
        for (const Nucleus &n : spin == 0 ? cfg.nucleiA : cfg.nucleiB) {
            I_ops.push_back(nuclear_spin(n.spin));
            // The principal axes are the columns of R = Rz(alpha) Ry(beta) Rz(gamma)
            // in the electron's g-frame (A's axes for spin A, and for spin B
            // when gB is diagonal, the only case taken here).
            if (spin == 1 && !cfg.gB_is_diagonal() &&
                (n.euler_deg[0] != 0 || n.euler_deg[1] != 0 || n.euler_deg[2] != 0))
                throw std::invalid_argument("brute_force_nuclear: tilted nuclei on B need a diagonal gB");
            auto rz = [](double deg) {
                const double a = deg * kPi / 180;
                Eigen::Matrix3d m;
                m << std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1;
                return m;
            };
            auto ry = [](double deg) {
                const double a = deg * kPi / 180;
                Eigen::Matrix3d m;
                m << std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a);
                return m;
            };
            const Eigen::Matrix3d R = rz(n.euler_deg[0]) * ry(n.euler_deg[1]) * rz(n.euler_deg[2]);
            const Eigen::Matrix3d principal = Eigen::Vector3d(n.A_MHz[0], n.A_MHz[1], n.A_MHz[2]).asDiagonal();
            tensors.push_back({spin == 1, R * principal * R.transpose() * kMHzToWavenumber});
            nuclear_dim *= static_cast<int>(std::lround(2 * n.spin + 1));
            g_n.push_back(nuclear_zeeman ? n.g_n : 0.0);
        }
    const int dim = 4 * nuclear_dim;
    // Operator of nucleus k in the full space, and an electron operator in it.
    auto nuclear_op = [&](std::size_t k, int j) {
        Eigen::MatrixXcd out = Eigen::MatrixXcd::Identity(4, 4);
        for (std::size_t q = 0; q < I_ops.size(); ++q)
            out = kron(out, q == k ? I_ops[q][j] : Eigen::MatrixXcd::Identity(I_ops[q][j].rows(), I_ops[q][j].rows()));
        return out;
    };
    auto electron_op = [&](const Matrix4 &e) { return kron(e, Eigen::MatrixXcd::Identity(nuclear_dim, nuclear_dim)); };
    Eigen::MatrixXcd hyperfine = Eigen::MatrixXcd::Zero(dim, dim);
    for (std::size_t k = 0; k < tensors.size(); ++k) {
        const auto &S = tensors[k].first ? spin_B() : spin_A();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (tensors[k].second(i, j) != 0)
                    hyperfine += tensors[k].second(i, j) * (electron_op(S[i]) * nuclear_op(k, j));
    }
    const Eigen::MatrixXcd F = electron_op(system.field_free()) + hyperfine;
    // -g_n muN I_j per gauss along axis j: muN/hc = muB/hc over the
    // proton-electron mass ratio 1836.15267343.
    std::array<Eigen::MatrixXcd, 3> nuclear_Z;
    for (int j = 0; j < 3; ++j) {
        nuclear_Z[j] = Eigen::MatrixXcd::Zero(dim, dim);
        for (std::size_t k = 0; k < tensors.size(); ++k)
            nuclear_Z[j] -= (g_n[k] * kBohrWavenumberPerGauss / 1836.15267343) * nuclear_op(k, j);
    }
    std::array<Eigen::MatrixXcd, 3> mu;
    for (int i = 0; i < 3; ++i) mu[i] = electron_op(system.moment()[i]);

    const auto grid = hemisphere_grid(cfg.orientations);
    const int points = cfg.points;
    const double dB = (cfg.field_max_mT - cfg.field_min_mT) / (points - 1);
    const double hv = cfg.mw_GHz * kGHzToWavenumber;
    // Each transition's Gaussian in energy has the width share * linewidth
    // times its own field slope |d(gap)/dB| (from <b|Z|b> - <a|Z|a>), so
    // that it is that width in field for every g; a transition is looked at
    // where its gap is within reach of h nu for the largest slope of the
    // pair (g below 4).
    const double width_G = energy_share * cfg.linewidth_mT * 10.0;
    const double reach = 4.0 * width_G * 4.0 * kBohrWavenumberPerGauss;
    const bool perpendicular = cfg.mode == Mode::perpendicular;
    std::vector<std::vector<double>> partial(threads, std::vector<double>(points, 0.0));
    std::atomic<size_t> next{0};
    auto worker = [&](int t) {
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> es;
        for (size_t o; (o = next.fetch_add(1)) < grid.size();) {
            const Vector3 &n = grid[o].n;
            Eigen::MatrixXcd Z = electron_op(system.zeeman_per_gauss(n));
            for (int j = 0; j < 3; ++j) Z += n[j] * nuclear_Z[j];
            for (int k = 0; k < points; ++k) {
                es.compute(F + ((cfg.field_min_mT + k * dB) * 10.0) * Z);
                const Eigen::VectorXd &E = es.eigenvalues();
                const Eigen::MatrixXcd &V = es.eigenvectors();
                std::array<Eigen::MatrixXcd, 3> M;
                Eigen::VectorXd slope;
                bool have_moments = false;
                for (int a = 0; a < dim; ++a)
                    for (int b = a + 1; b < dim; ++b) {
                        const double x = E[b] - E[a] - hv;
                        if (std::fabs(x) > reach) continue;
                        if (!have_moments) {
                            for (int i = 0; i < 3; ++i) M[i] = V.adjoint() * mu[i] * V;
                            slope = (V.adjoint() * Z * V).diagonal().real();
                            have_moments = true;
                        }
                        const double fwhm = std::max(width_G * std::fabs(slope[b] - slope[a]), 1e-12);
                        const double c = 4.0 * std::log(2.0) / (fwhm * fwhm), norm = std::sqrt(c / kPi);
                        if (c * x * x > 50) continue;
                        std::complex<double> along(0, 0);
                        double total = 0;
                        for (int i = 0; i < 3; ++i) {
                            along += n[i] * M[i](a, b);
                            total += std::norm(M[i](a, b));
                        }
                        const double I = perpendicular ? 0.5 * (total - std::norm(along)) : std::norm(along);
                        partial[t][k] += grid[o].weight * I * norm * std::exp(-c * x * x);
                    }
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker, t);
    worker(0);
    for (auto &th : pool) th.join();
    std::vector<double> absorption(points, 0.0);
    for (int k = 0; k < points; ++k)
        for (int t = 0; t < threads; ++t) absorption[k] += partial[t][k];
    // Per nuclear configuration, as the core weighs them.
    for (double &v : absorption) v /= nuclear_dim;
    return finish(cfg, absorption, energy_share, grid.size());
}

std::vector<double> normalised(const std::vector<double> &y) {
    double peak = 0;
    bool finite = true;
    for (double v : y) {
        finite = finite && std::isfinite(v);
        peak = std::max(peak, std::fabs(v));
    }
    std::vector<double> out(y.size(), std::numeric_limits<double>::quiet_NaN());
    if (finite && peak > 0)
        for (std::size_t k = 0; k < y.size(); ++k) out[k] = y[k] / peak;
    return out;
}

double max_difference(const Spectrum &a, const Spectrum &b) {
    const double inf = std::numeric_limits<double>::infinity();
    if (a.intensity.size() != b.intensity.size() || a.intensity.empty()) return inf;
    const std::vector<double> x = normalised(a.intensity), y = normalised(b.intensity);
    double worst = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double d = std::fabs(x[k] - y[k]);
        if (!(d <= worst)) worst = std::isnan(d) ? inf : d;
    }
    return worst;
}

}  // namespace pairspec
