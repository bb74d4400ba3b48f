#include "distribution/kernel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "config/config_limits.h"
#include "sample/simulate.h"

namespace pairspec::fit {

std::string kernel_key(const std::string &configuration_document, const std::vector<double> &r, bool random_direction,
                       const FieldAxis &axis, bool monomer) {
    std::string key = "distance kernel 1\nconfiguration " + configuration_document + "\ndistances";
    char number[40];
    for (double x : r) {
        std::snprintf(number, sizeof number, " %.17g", x);
        key += number;
    }
    key += random_direction ? "\ndirection random" : "\ndirection fixed";
    key += monomer ? "\nspins apart\nfields" : "\nfields";
    for (double b : axis.field()) {
        std::snprintf(number, sizeof number, " %.17g", b);
        key += number;
    }
    return key + "\n";
}

DistanceKernel build_kernel(const Config &config, const std::vector<double> &r, bool random_direction,
                            const FieldAxis &axis, bool monomer, int threads, std::atomic<std::size_t> *done,
                            bool keep_sticks) {
    const auto start = std::chrono::steady_clock::now();
    const double length = std::sqrt(config.r_angstrom[0] * config.r_angstrom[0] + config.r_angstrom[1] * config.r_angstrom[1] +
                                    config.r_angstrom[2] * config.r_angstrom[2]);
    const Vector3 u{config.r_angstrom[0] / length, config.r_angstrom[1] / length, config.r_angstrom[2] / length};
    // The configurations: the distances, then the spins apart.
    std::vector<Config> jobs;
    for (double ri : r) {
        Config c = config;
        c.r_angstrom = {ri * u[0], ri * u[1], ri * u[2]};
        c.r_sigma_angstrom = 0;
        c.r_direction = random_direction ? RDirection::random : RDirection::fixed;
        jobs.push_back(c);
    }
    if (monomer) {
        // At the longest distance allowed the dipolar splitting is 2e-6 mT:
        // the two spins' own spectra, added.
        Config c = config;
        c.r_angstrom = {0, 0, limits::kMaxDistance_angstrom};
        c.r_sigma_angstrom = 0;
        c.r_direction = RDirection::fixed;
        c.J_MHz = 0;
        jobs.push_back(c);
    }
    const std::size_t n = axis.points();
    std::vector<std::vector<double>> spectra(jobs.size());
    std::vector<StickSpectrum> sticks(keep_sticks ? jobs.size() : 0);
    const int workers = std::max(1, std::min<int>(threads, static_cast<int>(jobs.size())));
    const int inner = std::max(1, threads / workers);
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&] {
        for (std::size_t j = next.fetch_add(1); j < jobs.size(); j = next.fetch_add(1)) {
            try {
                const RunOptions run{inner, nullptr, false, false};
                Spectrum s;
                if (keep_sticks) {
                    sticks[j] = simulate_sticks(jobs[j], run);
                    s = broaden_sticks(sticks[j], line_shape_of(jobs[j]));
                } else {
                    s = simulate(jobs[j], run);
                }
                std::vector<double> y = axis.onto_data(s.intensity);
                for (double v : y)
                    if (!std::isfinite(v)) throw std::runtime_error("a spectrum of the kernel is not finite");
                spectra[j] = std::move(y);
                if (done) done->fetch_add(1);
            } catch (...) {
                std::lock_guard<std::mutex> hold(failure_lock);
                if (!failure) failure = std::current_exception();
                next = jobs.size();
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < workers; ++t) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
    if (failure) std::rethrow_exception(failure);

    DistanceKernel k;
    k.r = r;
    k.columns.resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(r.size()));
    for (std::size_t i = 0; i < r.size(); ++i)
        k.columns.col(static_cast<Eigen::Index>(i)) = Eigen::Map<const Eigen::VectorXd>(spectra[i].data(), static_cast<Eigen::Index>(n));
    if (monomer) k.monomer = Eigen::Map<const Eigen::VectorXd>(spectra.back().data(), static_cast<Eigen::Index>(n));
    k.spectra = jobs.size();
    k.sticks = std::move(sticks);
    k.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return k;
}

void rebroaden_kernel(DistanceKernel &k, const Config &config, const FieldAxis &axis) {
    const LineShape shape = line_shape_of(config);
    const Eigen::Index n = static_cast<Eigen::Index>(axis.points()), m = static_cast<Eigen::Index>(k.r.size());
    for (std::size_t j = 0; j < k.sticks.size(); ++j) {
        const std::vector<double> y = axis.onto_data(broaden_sticks(k.sticks[j], shape).intensity);
        const Eigen::Map<const Eigen::VectorXd> v(y.data(), n);
        if (static_cast<Eigen::Index>(j) < m) k.columns.col(static_cast<Eigen::Index>(j)) = v;
        else k.monomer = v;
    }
}

}  // namespace pairspec::fit
