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
#include "lines/nuclear_treatment.h"
#include "lines/treatment_check.h"
#include "sample/simulate.h"

namespace pairspec::fit {

KernelPlan kernel_plan(const std::vector<double> &r, double from) {
    KernelPlan p;
    std::size_t first = r.size();
    if (from > 0 && std::isfinite(from))
        first = static_cast<std::size_t>(std::lower_bound(r.begin(), r.end(), from) - r.begin());
    // Only where the nodes are fewer than the distances they stand for.
    if (r.size() - first < kCouplingNodes + 2) first = r.size();
    p.direct.assign(r.begin(), r.begin() + static_cast<long>(first));
    if (first == r.size()) return p;
    p.from = r[first];
    // Chebyshev-Lobatto nodes in x = (from / r)^3 over [0, 1] and the
    // barycentric weights of the interpolant through them.
    const int m = static_cast<int>(kCouplingNodes) - 1;
    std::vector<double> bary;
    for (int q = 0; q <= m; ++q) {
        p.nodes.push_back(0.5 * (1 - std::cos(M_PI * q / m)));
        bary.push_back((q % 2 ? -1.0 : 1.0) * (q == 0 || q == m ? 0.5 : 1.0));
    }
    for (std::size_t i = first; i < r.size(); ++i) {
        const double x = std::pow(p.from / r[i], 3);
        std::vector<double> w(p.nodes.size(), 0.0);
        double total = 0;
        bool on_node = false;
        for (std::size_t q = 0; q < p.nodes.size(); ++q)
            if (std::fabs(x - p.nodes[q]) < 1e-14) {
                std::fill(w.begin(), w.end(), 0.0);
                w[q] = 1;
                on_node = true;
                break;
            }
        if (!on_node) {
            for (std::size_t q = 0; q < p.nodes.size(); ++q) total += (w[q] = bary[q] / (x - p.nodes[q]));
            for (double &v : w) v /= total;
        }
        p.weights.push_back(w);
    }
    return p;
}

std::string kernel_key(const std::string &configuration_document, const std::vector<double> &r, bool random_direction,
                       const FieldAxis &axis, bool monomer, double interpolate_from) {
    // The first line names the method that made the columns: a kernel
    // cached by an older averaging of r's direction is rebuilt, not reused.
    std::string key = "distance kernel 5\nconfiguration " + configuration_document + "\ndistances";
    char number[64];
    for (double x : r) {
        std::snprintf(number, sizeof number, " %.17g", x);
        key += number;
    }
    key += random_direction ? "\ndirection random" : "\ndirection fixed";
    const KernelPlan plan = kernel_plan(r, interpolate_from);
    if (!plan.nodes.empty()) {
        std::snprintf(number, sizeof number, "\ninterpolated in the coupling from %.17g", plan.from);
        key += number;
    }
    key += monomer ? "\nspins apart\nfields" : "\nfields";
    for (double b : axis.field()) {
        std::snprintf(number, sizeof number, " %.17g", b);
        key += number;
    }
    return key + "\n";
}

namespace {

// The configuration with r of length r along its own direction, without a
// spread.
Config at_distance(const Config &config, double r) {
    const double length = std::sqrt(config.r_angstrom[0] * config.r_angstrom[0] + config.r_angstrom[1] * config.r_angstrom[1] +
                                    config.r_angstrom[2] * config.r_angstrom[2]);
    const Vector3 u{config.r_angstrom[0] / length, config.r_angstrom[1] / length, config.r_angstrom[2] / length};
    Config c = config;
    c.r_angstrom = {r * u[0], r * u[1], r * u[2]};
    c.r_sigma_angstrom = 0;
    return c;
}

}  // namespace

KernelNuclei kernel_nuclei(const Config &config, const std::vector<double> &r) {
    KernelNuclei k;
    const std::size_t nuclei = config.nucleiA.size() + config.nucleiB.size();
    if (nuclei == 0 || r.empty() || config.hyperfine != Hyperfine::automatic || !config.components.empty() || config.mI_widths)
        return k;
    const Config shortest = at_distance(config, r.front());
    const NuclearTreatments t = choose_treatments(shortest);
    k.at_r = r.front();
    for (std::size_t n = 0; n < nuclei; ++n) {
        k.demoted = k.demoted || t.exact[n];
        k.miss = std::max(k.miss, checked_error(shortest, n, t.exact[n] || t.resolved[n]));
    }
    return k;
}

DistanceKernel build_kernel(const Config &config, const std::vector<double> &r, bool random_direction,
                            const FieldAxis &axis, bool monomer, int threads, std::atomic<std::size_t> *done,
                            bool keep_sticks, double interpolate_from, Progress *stop) {
    const auto start = std::chrono::steady_clock::now();
    // The configurations: the distances computed directly, the nodes of the
    // interpolation (below), then the spins apart.
    auto at = [&](double ri, bool random) {
        Config c = at_distance(config, ri);
        c.r_direction = random ? RDirection::random : RDirection::fixed;
        return c;
    };
    const KernelPlan plan = kernel_plan(r, keep_sticks ? 0.0 : interpolate_from);
    std::vector<Config> jobs;
    for (double ri : plan.direct) jobs.push_back(at(ri, random_direction));
    for (double x : plan.nodes)
        // x = 0 is the coupling's end: the pair at the longest distance
        // allowed with its exchange, whose direction no longer matters; it
        // is averaged as the other nodes are (the same method, so that the
        // interpolant's nodes differ by the coupling alone).
        jobs.push_back(at(x > 0 ? plan.from / std::cbrt(x) : limits::kMaxDistance_angstrom, random_direction));
    if (monomer) {
        // At the longest distance allowed the dipolar splitting is 2e-6 mT:
        // the two spins' own spectra, added (averaged as the columns are).
        Config c = at(limits::kMaxDistance_angstrom, random_direction);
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
                if (stop && stop->cancelled()) throw Cancelled();
                Progress part(stop, 0, 0);  // sees the stop's cancel flag, counts nothing there
                const RunOptions run{inner, stop ? &part : nullptr, false, false, {}, false};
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
    auto spectrum = [&](std::size_t j) { return Eigen::Map<const Eigen::VectorXd>(spectra[j].data(), static_cast<Eigen::Index>(n)); };
    const std::size_t direct = plan.direct.size();
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i < direct) {
            k.columns.col(static_cast<Eigen::Index>(i)) = spectrum(i);
            continue;
        }
        const std::vector<double> w = plan.weights[i - direct];
        Eigen::VectorXd column = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
        for (std::size_t q = 0; q < w.size(); ++q) column += w[q] * spectrum(direct + q);
        k.columns.col(static_cast<Eigen::Index>(i)) = column;
    }
    if (monomer) k.monomer = spectrum(jobs.size() - 1);
    k.interpolated = r.size() - direct;
    k.spectra = jobs.size();
    k.sticks = std::move(sticks);
    k.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return k;
}

}  // namespace pairspec::fit
