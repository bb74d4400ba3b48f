#include "distribution/outer_loop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "sample/stick_spectrum.h"

namespace pairspec::fit {

namespace {

constexpr int kPasses = 6;
constexpr double kLaterBracket = 0.05;  // of the range, either side of the point, after the first pass
constexpr double kSettled = 0.005;      // of each range: a pass that moves no parameter further ends the search

}  // namespace

bool is_line_parameter(const std::string &key) {
    return key == "linewidth_mT" || key == "linewidth_mT[0]" || key == "linewidth_mT[1]" || key == "field_offset_mT" ||
           key == "phase_deg";
}

double line_parameter(const LineState &s, const std::string &key) {
    if (key == "linewidth_mT") return s.shape.gaussian_fwhm_mT > 0 ? s.shape.gaussian_fwhm_mT : s.shape.lorentzian_fwhm_mT;
    if (key == "linewidth_mT[0]") return s.shape.gaussian_fwhm_mT;
    if (key == "linewidth_mT[1]") return s.shape.lorentzian_fwhm_mT;
    if (key == "field_offset_mT") return s.offset_mT;
    if (key == "phase_deg") return s.shape.phase_deg;
    throw std::invalid_argument("not a parameter of the line: " + key);
}

void set_line_parameter(LineState &s, const std::string &key, double value) {
    if (key == "linewidth_mT") (s.shape.gaussian_fwhm_mT > 0 ? s.shape.gaussian_fwhm_mT : s.shape.lorentzian_fwhm_mT) = value;
    else if (key == "linewidth_mT[0]") s.shape.gaussian_fwhm_mT = value;
    else if (key == "linewidth_mT[1]") s.shape.lorentzian_fwhm_mT = value;
    else if (key == "field_offset_mT") s.offset_mT = value;
    else if (key == "phase_deg") s.shape.phase_deg = value;
    else throw std::invalid_argument("not a parameter of the line: " + key);
}

double largest_offset_mT(const DistanceKernel &k) {
    double margin = HUGE_VAL;
    for (const StickSpectrum &s : k.sticks) margin = std::min(margin, s.first_point * s.step_mT);
    return std::isfinite(margin) ? margin / 3 : 0.0;
}

void broaden_kernel(DistanceKernel &k, const LineState &state, const FieldAxis &axis, int threads) {
    const Eigen::Index n = static_cast<Eigen::Index>(axis.points()), m = static_cast<Eigen::Index>(k.r.size());
    if (k.monomer.size() != n && k.sticks.size() > k.r.size()) k.monomer.resize(n);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t j = next.fetch_add(1); j < k.sticks.size(); j = next.fetch_add(1)) {
            // The data at B against the spectrum at B + offset: the lines
            // move down by the offset.
            const std::vector<double> y = axis.onto_data(broaden_sticks(k.sticks[j], state.shape, -state.offset_mT).intensity);
            const Eigen::Map<const Eigen::VectorXd> v(y.data(), n);
            if (static_cast<Eigen::Index>(j) < m) k.columns.col(static_cast<Eigen::Index>(j)) = v;
            else k.monomer = v;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < std::min<int>(threads, static_cast<int>(k.sticks.size())); ++t) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
}

std::vector<double> minimise_in_turn(const std::vector<LineParameter> &parameters, std::vector<double> x,
                                     const std::function<double(const std::vector<double> &)> &criterion,
                                     double tolerance) {
    const double golden = 0.5 * (std::sqrt(5.0) - 1);
    // The golden section of f over [a, b] to `width`: the best point and its value.
    auto section = [&](const std::function<double(double)> &f, double a, double b, double width) {
        double x1 = b - golden * (b - a), x2 = a + golden * (b - a);
        double f1 = f(x1), f2 = f(x2);
        while (b - a > width) {
            if (f1 <= f2) b = x2, x2 = x1, f2 = f1, x1 = b - golden * (b - a), f1 = f(x1);
            else a = x1, x1 = x2, f1 = f2, x2 = a + golden * (b - a), f2 = f(x2);
        }
        return f1 <= f2 ? std::pair{x1, f1} : std::pair{x2, f2};
    };
    const std::size_t n = parameters.size();
    double value = HUGE_VAL;
    for (int pass = 0; pass < kPasses; ++pass) {
        const std::vector<double> before = x;
        for (std::size_t i = 0; i < n; ++i) {
            const double lo = parameters[i].low, hi = parameters[i].high, range = hi - lo;
            const double a = pass == 0 ? lo : std::max(lo, x[i] - kLaterBracket * range);
            const double b = pass == 0 ? hi : std::min(hi, x[i] + kLaterBracket * range);
            const auto [best, f] = section(
                [&](double v) {
                    std::vector<double> y = x;
                    y[i] = v;
                    return criterion(y);
                },
                a, b, tolerance * range);
            x[i] = best, value = f;
        }
        if (n == 1) break;
        // Correlated parameters make each pass move little: a section along
        // the pass's own step too (Powell's direction), from -1 to 3 steps,
        // kept in the box.
        std::vector<double> step(n);
        double moved = 0, t_low = -1, t_high = 3;
        for (std::size_t i = 0; i < n; ++i) {
            const double range = parameters[i].high - parameters[i].low;
            step[i] = x[i] - before[i];
            moved = std::max(moved, std::fabs(step[i]) / range);
            if (step[i] > 0) {
                t_high = std::min(t_high, (parameters[i].high - x[i]) / step[i]);
                t_low = std::max(t_low, (parameters[i].low - x[i]) / step[i]);
            } else if (step[i] < 0) {
                t_high = std::min(t_high, (parameters[i].low - x[i]) / step[i]);
                t_low = std::max(t_low, (parameters[i].high - x[i]) / step[i]);
            }
        }
        if (pass > 0 && moved <= kSettled) break;
        if (moved > 0 && t_high > t_low) {
            auto along = [&](double t) {
                std::vector<double> y = x;
                for (std::size_t i = 0; i < n; ++i) y[i] += t * step[i];
                return y;
            };
            const auto [t, f] = section([&](double t) { return criterion(along(t)); }, t_low, t_high,
                                        std::max(0.02, tolerance / std::max(moved, tolerance)));
            if (f < value) x = along(t), value = f;
        }
    }
    return x;
}

}  // namespace pairspec::fit
