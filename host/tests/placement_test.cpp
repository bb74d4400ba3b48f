// Lines where they are: a single isotropic line at any position within a
// field step against the closed-form average over each step of the
// Gaussian, Lorentzian and Voigt line (libcerf's Faddeeva function for the
// Voigt), for the absorption and its first two derivatives, from lines
// 1.5 steps wide to 50 steps wide; and moved by a fraction of a step.
#include <gtest/gtest.h>

#include <cerf.h>

#include <cmath>
#include <complex>
#include <functional>

#include "brute_force.h"
#include "config/constants.h"
#include "sample/simulate.h"
#include "spin/spin_system.h"

#include <Eigen/Dense>

namespace {

using namespace pairspec;

constexpr double kFwhmPerSigma = 2.35482004503094938202;

struct Line {
    double sigma, gamma;  // Gaussian standard deviation, Lorentzian half width (mT)
};

// The line of unit area and its first two derivatives at x.
double profile(const Line &l, int n, double x) {
    if (l.gamma == 0) {
        const double t = x / l.sigma, g = std::exp(-0.5 * t * t) / (l.sigma * std::sqrt(2 * kPi));
        return n == 0 ? g : n == 1 ? -t / l.sigma * g : (t * t - 1) / (l.sigma * l.sigma) * g;
    }
    if (l.sigma == 0) {
        const double d = x * x + l.gamma * l.gamma;
        return n == 0 ? l.gamma / (kPi * d) : n == 1 ? -2 * l.gamma * x / (kPi * d * d)
                                                     : 2 * l.gamma * (3 * x * x - l.gamma * l.gamma) / (kPi * d * d * d);
    }
    // V = Re w(z) / (sigma sqrt(2 pi)), z = (x + i gamma) / (sigma sqrt 2), w' = -2 z w + 2i/sqrt(pi).
    const double s2 = l.sigma * std::sqrt(2.0);
    const std::complex<double> z(x / s2, l.gamma / s2), w(re_w_of_z(z.real(), z.imag()), im_w_of_z(z.real(), z.imag()));
    const std::complex<double> w1 = -2.0 * z * w + std::complex<double>(0, 2 / std::sqrt(kPi));
    const double scale = 1 / (l.sigma * std::sqrt(2 * kPi));
    if (n == 0) return scale * w.real();
    return scale * w1.real() / s2;  // n == 1 (n == 2 is asked of the difference of this)
}

// The average over [x - dx/2, x + dx/2] of the n-th derivative: a
// difference of the (n-1)-th; for the absorption, erf and arctan, and
// Simpson's rule on the Voigt.
double step_average(const Line &l, int n, double x, double dx) {
    const double a = x - 0.5 * dx, b = x + 0.5 * dx;
    if (n > 0) return (profile(l, n - 1, b) - profile(l, n - 1, a)) / dx;
    if (l.gamma == 0) return 0.5 * (std::erf(b / (l.sigma * std::sqrt(2.0))) - std::erf(a / (l.sigma * std::sqrt(2.0)))) / dx;
    if (l.sigma == 0) return (std::atan(b / l.gamma) - std::atan(a / l.gamma)) / (kPi * dx);
    const int m = 512;
    double sum = profile(l, 0, a) + profile(l, 0, b);
    for (int k = 1; k < m; ++k) sum += (k % 2 ? 4 : 2) * profile(l, 0, a + k * dx / m);
    return sum / (3 * m);
}

struct Shape {
    const char *name;
    double gaussian, lorentzian;  // FWHM in units of the width W
};

TEST(ExactPlacement, AnIsotropicLineAtAnyOffsetWithinAStepIsTheStepAveragedLine) {
    const Shape shapes[] = {{"Gaussian", 1, 0}, {"Lorentzian", 0, 1}, {"Voigt", 0.7, 0.5}};
    const double g = 2.0023, mw = 9.5;
    // The line's field from the Zeeman term as the Hamiltonian holds it
    // (its constants rounded as the libraries round them): levels
    // -g muB B, 0, 0, g muB B for two like spins far apart.
    Config pair;
    pair.gA = {g, g, g};
    pair.gB = {{{g, 0, 0}, {0, g, 0}, {0, 0, g}}};
    const Eigen::Vector4d zeeman =
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix4cd>(SpinSystem(pair).zeeman_per_gauss({0, 0, 1})).eigenvalues();
    const double B0 = mw * kGHzToWavenumber / (0.5 * (zeeman[3] - zeeman[0])) / 10;  // mT
    const double W = 0.1;
    const int points = 400, centre = 200;
    double worst = 0;
    for (double per_width : {1.5, 3.0, 6.0, 13.6, 50.0})
        for (int tenth = 0; tenth < 10; ++tenth) {
            const double dx = W / per_width, offset = 0.1 * tenth * dx;
            Config c;
            c.gA = {g, g, g};
            c.gB = {{{g, 0, 0}, {0, g, 0}, {0, 0, g}}};
            c.r_angstrom = {0, 0, 1000};  // a dipolar splitting of 1e-5 mT: one line
            c.mw_GHz = mw;
            c.points = points;
            c.field_min_mT = B0 - offset - centre * dx;
            c.field_max_mT = c.field_min_mT + (points - 1) * dx;
            c.linewidth_mT = W;
            const StickSpectrum sticks = simulate_sticks(c);
            for (const Shape &shape : shapes)
                for (int n = 0; n <= 3; ++n) {
                    // n = 3: the first derivative once more, every line moved by 0.37 of a step.
                    const double shift = n == 3 ? 0.37 * dx : 0.0;
                    LineShape ls;
                    ls.gaussian_fwhm_mT = shape.gaussian * W;
                    ls.lorentzian_fwhm_mT = shape.lorentzian * W;
                    ls.harmonic = n == 3 ? 1 : n;
                    const Spectrum s = broaden_sticks(sticks, ls, shift);
                    const Line line{shape.gaussian * W / kFwhmPerSigma, 0.5 * shape.lorentzian * W};
                    std::vector<double> want(points);
                    double sw = 0, ww = 0, peak = 0;
                    for (int k = 0; k < points; ++k) {
                        want[k] = step_average(line, ls.harmonic, s.field_mT[k] - B0 - shift, dx);
                        sw += s.intensity[k] * want[k];
                        ww += want[k] * want[k];
                    }
                    const double scale = sw / ww;  // the transition's intensity
                    double miss = 0;
                    for (int k = 0; k < points; ++k) {
                        peak = std::max(peak, std::fabs(scale * want[k]));
                        miss = std::max(miss, std::fabs(s.intensity[k] - scale * want[k]));
                    }
                    worst = std::max(worst, miss / peak);
                    EXPECT_LT(miss / peak, 0.002) << shape.name << " harmonic " << ls.harmonic << ", shift " << shift << ", " << per_width
                                                  << " points per width, offset " << 0.1 * tenth << " of a step";
                }
        }
    std::printf("largest difference: %.2e of the peak\n", worst);
}

}  // namespace

namespace {

// A Cu(II)-radical pair whose radical line and g-perpendicular edge are
// sharp, at three field points per linewidth: the brute force (every
// transition at every field point, a tenth of the width in energy, the
// rest by direct convolution in field) on a grid eight times finer,
// averaged over each step by the trapezoidal rule, against the core on
// the coarse steps; both on the same point-sampled directions, so that
// only the placement of the lines within the steps is compared.
TEST(ExactPlacement, ASharpFeatureAtThreePointsPerWidthIsTheStepAverageOfTheBruteForce) {
    Config c;
    c.gA = {2.05, 2.05, 2.25};
    c.gB = {{{2.0023, 0, 0}, {0, 2.0023, 0}, {0, 0, 2.0023}}};
    c.r_angstrom = {4, 0, 6};
    c.field_min_mT = 295.013;
    c.points = 541;
    c.field_max_mT = c.field_min_mT + (c.points - 1) * 0.1;
    c.linewidth_mT = 0.3;
    c.harmonic = 1;
    c.orientations = 400;
    Config fine = c;
    constexpr int kFine = 8;
    fine.points = (c.points - 1) * kFine + 1;
    fine.field_min_mT = c.field_min_mT - 0.05;
    fine.field_max_mT = c.field_max_mT + 0.05;
    fine.points = (c.points - 1) * kFine + 1 + kFine;
    const Spectrum reference = brute_force(fine, 4, 0.1);
    Spectrum averaged;
    for (int k = 0; k < c.points; ++k) {
        double sum = 0;
        for (int j = 0; j <= kFine; ++j) sum += (j == 0 || j == kFine ? 0.5 : 1.0) * reference.intensity[k * kFine + j];
        averaged.field_mT.push_back(c.field_min_mT + k * 0.1);
        averaged.intensity.push_back(sum / kFine);
    }
    const double miss = max_difference(simulate(c, {4}), averaged);
    std::printf("largest difference: %.2e of the peak\n", miss);
    EXPECT_LT(miss, 0.005);
}

}  // namespace
