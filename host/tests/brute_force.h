// The host a user writes first: at every field point of every orientation,
// diagonalise H and add every transition's intensity times a line shape in
// the energy (frequency) domain, whose width is the field linewidth times
// g C for the mean g of the pair.  The derivative, when asked for, is taken
// by central differences along the field.
#ifndef SPINPAIR_BENCH_BRUTE_FORCE_H
#define SPINPAIR_BENCH_BRUTE_FORCE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "physics.h"
#include "simulate.h"

inline pairspec::Spectrum brute_force(const pairspec::Config &cfg, int threads) {
    using namespace pairspec;
    const auto grid = hemisphere_grid(cfg.orientations);
    const int points = cfg.points;
    const double dB = (cfg.field_max_mT - cfg.field_min_mT) / (points - 1);
    const double hv = cfg.mw_GHz * kGHzToWavenumber;
    double g_mean = 0;
    for (int i = 0; i < 3; ++i) g_mean += (cfg.gA[i] + cfg.gB[i][i]) / 6.0;
    const double fwhm = cfg.linewidth_mT * 10.0 * g_mean * kBohrWavenumberPerGauss;  // cm^-1
    const double c = 4.0 * std::log(2.0) / (fwhm * fwhm), norm = std::sqrt(c / 3.14159265358979323846);
    std::vector<std::vector<double>> partial(threads, std::vector<double>(points, 0.0));
    std::atomic<size_t> next{0};
    auto worker = [&](int t) {
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix4cd> es;
        for (size_t o; (o = next.fetch_add(1)) < grid.size();) {
            const PairHamiltonian H(cfg, grid[o].n);
            for (int k = 0; k < points; ++k) {
                es.compute(H.at((cfg.field_min_mT + k * dB) * 10.0));
                const Eigen::Vector4d &E = es.eigenvalues();
                for (int i = 0; i < 4; ++i)
                    for (int j = i + 1; j < 4; ++j) {
                        const double x = E[j] - E[i] - hv;
                        if (cfg.lineshape == Lineshape::gaussian && c * x * x > 50) continue;
                        const double I = transition_intensity(cfg, H, grid[o].n, es.eigenvectors(), i, j);
                        partial[t][k] += grid[o].weight * I * norm * std::exp(-c * x * x);
                    }
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker, t);
    worker(0);
    for (auto &th : pool) th.join();
    Spectrum s;
    s.orientations = static_cast<int>(grid.size());
    s.field_mT.resize(points);
    std::vector<double> absorption(points, 0.0);
    for (int k = 0; k < points; ++k) {
        s.field_mT[k] = cfg.field_min_mT + k * dB;
        for (int t = 0; t < threads; ++t) absorption[k] += partial[t][k];
    }
    s.intensity = absorption;
    if (cfg.harmonic == 1)
        for (int k = 0; k < points; ++k)
            s.intensity[k] = (absorption[std::min(k + 1, points - 1)] - absorption[std::max(k - 1, 0)]) / (2 * dB);
    double peak = 0;
    for (double v : s.intensity) peak = std::max(peak, std::fabs(v));
    for (double &v : s.intensity) v /= peak;
    return s;
}

// The largest difference between two normalised spectra on the same grid.
inline double max_difference(const pairspec::Spectrum &a, const pairspec::Spectrum &b) {
    double worst = 0;
    for (std::size_t k = 0; k < a.intensity.size(); ++k)
        worst = std::max(worst, std::fabs(a.intensity[k] - b.intensity[k]));
    return worst;
}

#endif
