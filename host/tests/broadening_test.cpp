// Line broadening against references it does not compute itself: the
// closed-form Gaussian and Lorentzian and their antiderivatives, libcerf's
// Voigt profile and Faddeeva function, a direct numerical convolution, the
// modulation harmonic by quadrature of its definition, and the closed form
// of the modulated Lorentzian.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include <cerf.h>

#include "lineshape/broadening.h"

namespace {

using pairspec::broaden;
using pairspec::line_reach_mT;
using pairspec::LineShape;

constexpr double kPi = 3.14159265358979323846;
constexpr double kFwhmPerSigma = 2.35482004503094938202;
// What the wrapped-round tails may add to a bin, per unit mass, relative
// to the peak of the bin-averaged line (the documented padding bound).
constexpr double kWrapBound = 4e-9;

LineShape shape(double gauss, double lorentz, int harmonic, double modulation = 0) {
    LineShape s;
    s.gaussian_fwhm_mT = gauss;
    s.lorentzian_fwhm_mT = lorentz;
    s.harmonic = harmonic;
    s.modulation_mT = modulation;
    return s;
}

// ---- quadrature ----------------------------------------------------------

// Gauss-Legendre nodes and weights on [-1, 1] (Newton on P_n).
struct GaussLegendre {
    std::vector<double> x, w;
    explicit GaussLegendre(int n) : x(n), w(n) {
        for (int i = 0; i < n; ++i) {
            double t = std::cos(kPi * (i + 0.75) / (n + 0.5)), dp = 0;
            for (int it = 0; it < 100; ++it) {
                double p0 = 1, p1 = t;
                for (int k = 2; k <= n; ++k) {
                    const double p2 = ((2 * k - 1) * t * p1 - (k - 1) * p0) / k;
                    p0 = p1, p1 = p2;
                }
                dp = n * (t * p1 - p0) / (t * t - 1);
                const double step = p1 / dp;
                t -= step;
                if (std::fabs(step) < 1e-16) break;
            }
            x[i] = t;
            w[i] = 2 / ((1 - t * t) * dp * dp);
        }
    }
};

// int_lo^hi f over `panels` equal panels of 16-point Gauss-Legendre.
double integrate(const std::function<double(double)> &f, double lo, double hi, int panels) {
    static const GaussLegendre gl(16);
    const double width = (hi - lo) / panels;
    double sum = 0;
    for (int p = 0; p < panels; ++p) {
        const double mid = lo + (p + 0.5) * width;
        for (std::size_t i = 0; i < gl.x.size(); ++i) sum += gl.w[i] * f(mid + 0.5 * width * gl.x[i]);
    }
    return 0.5 * width * sum;
}

// The bin-to-bin average of a profile: (1/dx^2) int_bin int_bin P(m dx + u - v),
// i.e. P against the unit triangle of half width dx (kink at 0).
double bin_average(const std::function<double(double)> &P, int m, double dx, int panels = 8) {
    auto f = [&](double t) { return (dx - std::fabs(t)) / (dx * dx) * P(m * dx - t); };
    return integrate(f, -dx, 0, panels) + integrate(f, 0, dx, panels);
}

// ---- closed forms ---------------------------------------------------------

// Unit-area Gaussian (standard deviation s) and Lorentzian (half width g):
// the n-th derivative, and the second antiderivative of the (n)-th
// derivative, i.e. the (n-2)-th derivative, n = 0, 1, 2.
double gauss(int n, double s, double x) {
    const double t = x / s, g = std::exp(-0.5 * t * t) / (s * std::sqrt(2 * kPi));
    return n == 0 ? g : n == 1 ? -t * g / s : (t * t - 1) * g / (s * s);
}
double gauss_second_antiderivative(int n, double s, double x) {
    if (n == 2) return gauss(0, s, x);
    const double cdf = 0.5 * std::erfc(-x / (s * std::sqrt(2.0)));
    return n == 1 ? cdf : x * cdf + s * s * gauss(0, s, x);
}
double lorentz(int n, double g, double x) {
    const double d = x * x + g * g;
    return n == 0 ? g / (kPi * d) : n == 1 ? -2 * g * x / (kPi * d * d) : 2 * g * (3 * x * x - g * g) / (kPi * d * d * d);
}
double lorentz_second_antiderivative(int n, double g, double x) {
    if (n == 2) return lorentz(0, g, x);
    if (n == 1) return 0.5 + std::atan(x / g) / kPi;
    return 0.5 * x + (x * std::atan(x / g) - 0.5 * g * std::log1p(x * x / (g * g))) / kPi;
}

// Bin average (source spread over its bin, result averaged over bin m
// away) as the second difference of the second antiderivative: exact.
double binned_closed_form(const std::function<double(double)> &F2, int m, double dx) {
    return (F2((m + 1) * dx) - 2 * F2(m * dx) + F2((m - 1) * dx)) / (dx * dx);
}

// The Voigt profile and its derivatives from libcerf's Faddeeva function:
// V = Re w(z) / (s sqrt(2 pi)), z = (x + i g) / (s sqrt 2),
// w' = -2 z w + 2i/sqrt(pi), w'' = (4 z^2 - 2) w - 4 i z / sqrt(pi).
double voigt_derivative(int n, double s, double g, double x) {
    if (n == 0) return voigt(x, s, g);
    const std::complex<double> z(x / (s * std::sqrt(2.0)), g / (s * std::sqrt(2.0)));
    const std::complex<double> w(re_w_of_z(z.real(), z.imag()), im_w_of_z(z.real(), z.imag()));
    const double rp = std::sqrt(kPi);
    if (n == 1) return -(z * w).real() / (s * s * rp);
    const double w2 = ((4.0 * z * z - 2.0) * w).real() + 4 * z.imag() / rp;
    return w2 / (2 * s * s * s * std::sqrt(2 * kPi));
}

// The profile of a shape from the references above (no modulation).
std::function<double(double)> reference_profile(const LineShape &sh) {
    const double s = sh.gaussian_fwhm_mT / kFwhmPerSigma, g = 0.5 * sh.lorentzian_fwhm_mT;
    const int n = sh.harmonic;
    if (g == 0) return [=](double x) { return gauss(n, s, x); };
    if (s == 0) return [=](double x) { return lorentz(n, g, x); };
    return [=](double x) { return voigt_derivative(n, s, g, x); };
}

// The modulation harmonic by quadrature of its definition,
// S_n(x) = (2/pi) int_0^pi A(x + a cos t) cos(n t) dt.
std::function<double(double)> modulated_by_definition(const LineShape &sh) {
    const auto A = reference_profile(shape(sh.gaussian_fwhm_mT, sh.lorentzian_fwhm_mT, 0));
    const double a = 0.5 * sh.modulation_mT;
    const int n = sh.harmonic;
    return [=](double x) {
        return 2 / kPi * integrate([&](double t) { return A(x + a * std::cos(t)) * std::cos(n * t); }, 0, kPi, 24);
    };
}

double max_abs(const std::vector<double> &v) {
    double m = 0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

// ---- single lines against closed forms -----------------------------------

struct ClosedFormCase {
    double gauss_fwhm, lorentz_fwhm, dx;
    int harmonic;
};
void PrintTo(const ClosedFormCase &c, std::ostream *os) {
    *os << "G " << c.gauss_fwhm << " L " << c.lorentz_fwhm << " dx " << c.dx << " n " << c.harmonic;
}

class ClosedForm : public ::testing::TestWithParam<ClosedFormCase> {};

// Two masses, one in the first bin (its tails wrap round the FFT first)
// and one in the middle, against the exact bin averages of the closed
// forms; lines much narrower than, comparable with and wider than a bin.
// The error allowed is the documented padding bound (per unit mass,
// relative to the bin-averaged line's peak) and rounding.
TEST_P(ClosedForm, TwoMassesMatchTheExactBinAverages) {
    const ClosedFormCase c = GetParam();
    const LineShape sh = shape(c.gauss_fwhm, c.lorentz_fwhm, c.harmonic);
    const double s = c.gauss_fwhm / kFwhmPerSigma, g = 0.5 * c.lorentz_fwhm;
    const int n = c.harmonic;
    auto F2 = [&](double x) {
        return g == 0 ? gauss_second_antiderivative(n, s, x) : lorentz_second_antiderivative(n, g, x);
    };
    const int bins = 301, mid = 150;
    const double m0 = 0.7, m1 = 1.3;
    std::vector<double> mass(bins, 0.0);
    mass[0] = m0;
    mass[mid] = m1;
    const std::vector<double> out = broaden(mass, c.dx, sh);
    ASSERT_EQ(out.size(), mass.size());

    std::vector<double> kernel(2 * bins - 1), expected(bins);  // kernel[m + bins - 1]: unit mass, m bins away
    for (int m = 1 - bins; m < bins; ++m) kernel[m + bins - 1] = binned_closed_form(F2, m, c.dx);
    for (int k = 0; k < bins; ++k) expected[k] = m0 * kernel[k + bins - 1] + m1 * kernel[k - mid + bins - 1];
    const double tol = kWrapBound * max_abs(kernel) * (m0 + m1) + 1e-13 * max_abs(expected);
    for (int k = 0; k < bins; ++k) ASSERT_NEAR(out[k], expected[k], tol) << "bin " << k;
}

INSTANTIATE_TEST_SUITE_P(Broadening, ClosedForm,
                         ::testing::Values(  // Gaussian: 1/20 of a bin, 0.7 bin, 6 bins wide
                             ClosedFormCase{0.005, 0, 0.1, 0}, ClosedFormCase{0.07, 0, 0.1, 0},
                             ClosedFormCase{0.6, 0, 0.1, 0}, ClosedFormCase{0.005, 0, 0.1, 1},
                             ClosedFormCase{0.07, 0, 0.1, 1}, ClosedFormCase{0.6, 0, 0.1, 1},
                             ClosedFormCase{0.005, 0, 0.1, 2}, ClosedFormCase{0.07, 0, 0.1, 2},
                             ClosedFormCase{0.6, 0, 0.1, 2},
                             // Lorentzian: the same, and one a quarter of the histogram wide
                             ClosedFormCase{0, 0.005, 0.1, 0}, ClosedFormCase{0, 0.07, 0.1, 0},
                             ClosedFormCase{0, 0.6, 0.1, 0}, ClosedFormCase{0, 8.0, 0.1, 0},
                             ClosedFormCase{0, 0.005, 0.1, 1}, ClosedFormCase{0, 0.07, 0.1, 1},
                             ClosedFormCase{0, 0.6, 0.1, 1}, ClosedFormCase{0, 8.0, 0.1, 1},
                             ClosedFormCase{0, 0.005, 0.1, 2}, ClosedFormCase{0, 0.07, 0.1, 2},
                             ClosedFormCase{0, 0.6, 0.1, 2}));

// ---- the Voigt profile -----------------------------------------------------

struct VoigtCase {
    double gauss_fwhm, lorentz_fwhm, dx;
    int harmonic;
};
void PrintTo(const VoigtCase &c, std::ostream *os) {
    *os << "G " << c.gauss_fwhm << " L " << c.lorentz_fwhm << " dx " << c.dx << " n " << c.harmonic;
}

class Voigt : public ::testing::TestWithParam<VoigtCase> {};

// A single mass against libcerf's Voigt profile (and its derivatives from
// the Faddeeva function), averaged over the bins by quadrature.
TEST_P(Voigt, MatchesLibcerf) {
    const VoigtCase c = GetParam();
    const LineShape sh = shape(c.gauss_fwhm, c.lorentz_fwhm, c.harmonic);
    const int bins = 401, mid = 200;
    std::vector<double> mass(bins, 0.0);
    mass[mid] = 1.0;
    const std::vector<double> out = broaden(mass, c.dx, sh);
    const auto P = reference_profile(sh);
    std::vector<double> expected(bins);
    for (int k = 0; k < bins; ++k) expected[k] = bin_average(P, k - mid, c.dx, 16);
    const double tol = (kWrapBound + 1e-10) * max_abs(expected);
    for (int k = 0; k < bins; ++k) ASSERT_NEAR(out[k], expected[k], tol) << "bin " << k;
}

INSTANTIATE_TEST_SUITE_P(Broadening, Voigt,
                         ::testing::Values(VoigtCase{0.1, 0.05, 0.01, 0}, VoigtCase{0.1, 0.05, 0.01, 1},
                                           VoigtCase{0.1, 0.05, 0.01, 2}, VoigtCase{0.05, 0.2, 0.01, 0},
                                           VoigtCase{0.05, 0.2, 0.01, 1}, VoigtCase{0.05, 0.2, 0.01, 2},
                                           VoigtCase{0.03, 0.02, 0.08, 0}, VoigtCase{0.03, 0.02, 0.08, 1},
                                           VoigtCase{0.03, 0.02, 0.08, 2}));

// The Voigt bin averages as a direct numerical convolution of the Gaussian
// with the exact bin averages of the Lorentzian derivative: no libcerf.
TEST(Broadening, VoigtMatchesDirectConvolution) {
    const double dx = 0.02, fg = 0.08, fl = 0.06, s = fg / kFwhmPerSigma, g = 0.5 * fl;
    for (int n = 0; n <= 2; ++n) {
        const int bins = 201, mid = 100;
        std::vector<double> mass(bins, 0.0);
        mass[mid] = 1.0;
        const std::vector<double> out = broaden(mass, dx, shape(fg, fl, n));
        std::vector<double> expected(bins);
        for (int k = 0; k < bins; ++k) {
            auto lorentz_binned = [&](double y) {
                return binned_closed_form([&](double x) { return lorentz_second_antiderivative(n, g, x - y); },
                                          k - mid, dx);
            };
            expected[k] = integrate([&](double y) { return gauss(0, s, y) * lorentz_binned(y); }, -12 * s, 12 * s, 48);
        }
        const double tol = (kWrapBound + 1e-10) * max_abs(expected);
        for (int k = 0; k < bins; ++k) ASSERT_NEAR(out[k], expected[k], tol) << "harmonic " << n << " bin " << k;
    }
}

// ---- area ------------------------------------------------------------------

struct AreaCase {
    double gauss_fwhm, lorentz_fwhm, dx;
};
void PrintTo(const AreaCase &c, std::ostream *os) {
    *os << "G " << c.gauss_fwhm << " L " << c.lorentz_fwhm << " dx " << c.dx;
}

class Area : public ::testing::TestWithParam<AreaCase> {};

// The absorption of mass M has area M: the bin heights sum to M/dx, less
// the part of the tails beyond the histogram (closed form for a
// Lorentzian: its CDF averaged over the source bin), also when the line
// is much narrower than a bin.
TEST_P(Area, AbsorptionKeepsTheMass) {
    const AreaCase c = GetParam();
    const int bins = 101, mid = 50;
    const double M = 2.5, dx = c.dx;
    std::vector<double> mass(bins, 0.0);
    mass[mid] = M;
    const std::vector<double> out = broaden(mass, dx, shape(c.gauss_fwhm, c.lorentz_fwhm, 0));
    double sum = 0;
    for (double v : out) sum += v;
    const double s = c.gauss_fwhm / kFwhmPerSigma, g = 0.5 * c.lorentz_fwhm;
    auto F2 = [&](double x) {
        return g == 0 ? gauss_second_antiderivative(0, s, x) : lorentz_second_antiderivative(0, g, x);
    };
    // Fraction of the line over the histogram: (1/dx) int over the source
    // bin of CDF(edge - y) - CDF(-edge - y); 1 to rounding for the Gaussians.
    const double edge = (bins / 2 + 0.5) * dx;
    const double inside = (F2(edge + 0.5 * dx) - F2(edge - 0.5 * dx) - F2(-edge + 0.5 * dx) + F2(-edge - 0.5 * dx)) / dx;
    // Allowed: the wrapped tails' bound in every bin, and rounding.
    const double tol = kWrapBound * binned_closed_form(F2, 0, dx) * M * bins * dx + 1e-12 * M;
    EXPECT_NEAR(sum * dx, M * inside, tol);
}

INSTANTIATE_TEST_SUITE_P(Broadening, Area,
                         ::testing::Values(AreaCase{0.3, 0, 0.05}, AreaCase{0.01, 0, 0.5}, AreaCase{1e-4, 0, 0.5},
                                           AreaCase{0, 0.3, 0.05}, AreaCase{0, 0.01, 0.5}, AreaCase{0, 1e-3, 0.5}));

// A line narrower than a bin keeps its height: the source bin holds
// (1/dx^2) int (dx - |t|) A(t) dt = (1 - E|t| / dx) / dx, E|t| = sigma sqrt(2/pi)
// for the Gaussian (its tail beyond a bin is negligible here).
TEST(Broadening, NarrowLineKeepsItsHeight) {
    const double dx = 0.2, fwhm = 0.002, s = fwhm / kFwhmPerSigma;
    std::vector<double> mass(21, 0.0);
    mass[10] = 1.0;
    const std::vector<double> out = broaden(mass, dx, shape(fwhm, 0, 0));
    EXPECT_NEAR(out[10], (1 - s * std::sqrt(2 / kPi) / dx) / dx, 1e-12 / dx);
    EXPECT_NEAR(out[9], 0.5 * s * std::sqrt(2 / kPi) / (dx * dx), 1e-12 / dx);  // the half of E|t| that spills left
}

// ---- field modulation ---------------------------------------------------------

// Small amplitude: S_1 -> (Bm/2) A' and S_2 -> (Bm^2/16) A'', the exact
// bin averages of the derivatives (closed forms, or libcerf for the Voigt).
TEST(Broadening, SmallModulationGivesTheScaledDerivative) {
    const double dx = 0.01;
    for (const LineShape base : {shape(0.1, 0, 1), shape(0, 0.1, 1), shape(0.08, 0.05, 1)})
        for (int n = 1; n <= 2; ++n) {
            const double Bm = 1e-4 * 0.1;
            LineShape sh = base;
            sh.harmonic = n;
            sh.modulation_mT = Bm;
            const int bins = 201, mid = 100;
            std::vector<double> mass(bins, 0.0);
            mass[mid] = 1.0;
            const std::vector<double> out = broaden(mass, dx, sh);
            LineShape plain = sh;
            plain.modulation_mT = 0;
            const auto P = reference_profile(plain);
            const double scale = n == 1 ? Bm / 2 : Bm * Bm / 16;
            std::vector<double> expected(bins);
            for (int k = 0; k < bins; ++k) expected[k] = scale * bin_average(P, k - mid, dx, 16);
            const double tol = 1e-7 * max_abs(expected);  // next order: about (Bm / width)^2
            for (int k = 0; k < bins; ++k) ASSERT_NEAR(out[k], expected[k], tol) << "harmonic " << n << " bin " << k;
        }
}

struct ModulationCase {
    double gauss_fwhm, lorentz_fwhm, modulation;
    int harmonic;
};
void PrintTo(const ModulationCase &c, std::ostream *os) {
    *os << "G " << c.gauss_fwhm << " L " << c.lorentz_fwhm << " Bm " << c.modulation << " n " << c.harmonic;
}

class Modulation : public ::testing::TestWithParam<ModulationCase> {};

// Any amplitude: the n-th harmonic by quadrature of its definition (with
// the closed-form line, or libcerf's Voigt), averaged over the bins.
TEST_P(Modulation, MatchesTheDefinition) {
    const ModulationCase c = GetParam();
    const LineShape sh = shape(c.gauss_fwhm, c.lorentz_fwhm, c.harmonic, c.modulation);
    const double dx = 0.0125;
    const int bins = 241, mid = 120;
    std::vector<double> mass(bins, 0.0);
    mass[mid] = 1.0;
    const std::vector<double> out = broaden(mass, dx, sh);
    const auto S = modulated_by_definition(sh);
    std::vector<double> expected(bins);
    for (int k = 0; k < bins; ++k) expected[k] = bin_average(S, k - mid, dx, 2);
    const double tol = (kWrapBound + 1e-10) * max_abs(expected);
    for (int k = 0; k < bins; ++k) ASSERT_NEAR(out[k], expected[k], tol) << "bin " << k;
}

INSTANTIATE_TEST_SUITE_P(Broadening, Modulation,
                         ::testing::Values(ModulationCase{0.1, 0, 0.05, 1}, ModulationCase{0.1, 0, 0.4, 1},
                                           ModulationCase{0.1, 0, 0.05, 2}, ModulationCase{0.1, 0, 0.4, 2},
                                           ModulationCase{0, 0.1, 0.4, 2}, ModulationCase{0.08, 0.05, 0.4, 1},
                                           ModulationCase{0.08, 0.05, 0.4, 2}));

// Harmonic 0 ignores the modulation: the absorption itself.
TEST(Broadening, ModulatedHarmonicZeroIsTheAbsorption) {
    std::vector<double> mass(64, 0.0);
    mass[30] = 1.0;
    const std::vector<double> plain = broaden(mass, 0.02, shape(0.1, 0.05, 0));
    const std::vector<double> modulated = broaden(mass, 0.02, shape(0.1, 0.05, 0, 0.3));
    EXPECT_EQ(plain, modulated);
}

// The modulated Lorentzian in closed form: the Fourier coefficients of a
// field-modulated Lorentzian are elementary (Wahlquist, J. Chem. Phys. 35,
// 1708 (1961); the location of their extrema at any amplitude is worked
// out in Smith (1964), "The shape of modulation-broadened, unsaturated,
// Lorentzian magnetic resonance transitions").  With a = Bm/2 and
// z = x - i gamma,
//   S_1(x) = -(2 / (pi a)) Im[ z / sqrt(z^2 - a^2) ]        (sqrt ~ z far out),
// whose extrema lie where arg(z^2 - a^2) = -2 pi / 3, i.e. at
//   x_pp = (sqrt(4 gamma^2 + 3 a^2) - gamma) / sqrt(3); with the
// unmodulated peak-to-peak width P0 = 2 gamma / sqrt(3) the modulated one is
//   dB_pp = sqrt(4 P0^2 + Bm^2) - P0.
TEST(Broadening, ModulatedLorentzianMatchesItsClosedForm) {
    const double fl = 0.1, gamma = 0.5 * fl, P0 = 2 * gamma / std::sqrt(3.0);
    for (double ratio : {0.5, 1.0, 2.0, 4.0}) {
        const double Bm = ratio * P0, a = 0.5 * Bm, dx = P0 / 200;
        const int bins = 2001, mid = 1000;
        std::vector<double> mass(bins, 0.0);
        mass[mid] = 1.0;
        const std::vector<double> out = broaden(mass, dx, shape(0, fl, 1, Bm));

        auto S1 = [&](double x) {
            const std::complex<double> z(x, -gamma);
            return -2 / (kPi * a) * (z / (std::sqrt(z - a) * std::sqrt(z + a))).imag();
        };
        double worst = 0, peak = 0;
        for (int k = 0; k < bins; k += 7) {
            const double e = bin_average(S1, k - mid, dx, 2);
            worst = std::max(worst, std::fabs(out[k] - e));
            peak = std::max(peak, std::fabs(e));
        }
        EXPECT_LT(worst, (kWrapBound + 1e-10) * peak) << "Bm/P0 = " << ratio;

        // Peak-to-peak width of the computed first harmonic: its extreme
        // bins, refined by a parabola through their neighbours.
        auto extremum = [&](int k) {
            const double l = out[k - 1], c = out[k], r = out[k + 1];
            return (k - mid + 0.5 * (l - r) / (l - 2 * c + r)) * dx;
        };
        const int kmax = static_cast<int>(std::max_element(out.begin(), out.end()) - out.begin());
        const int kmin = static_cast<int>(std::min_element(out.begin(), out.end()) - out.begin());
        const double width = extremum(kmin) - extremum(kmax);
        EXPECT_NEAR(width, std::sqrt(4 * P0 * P0 + Bm * Bm) - P0, 1e-4 * P0) << "Bm/P0 = " << ratio;
    }
}

// ---- detection phase ---------------------------------------------------------

// The dispersion (the Hilbert transform of the absorption) and its
// derivatives: for the Lorentzian in closed form, otherwise the imaginary
// part of libcerf's Faddeeva function, with the same derivatives of w as
// for the absorption.
double dispersion(int n, double s, double g, double x) {
    if (s == 0) {
        const double d = x * x + g * g;
        return n == 0 ? x / (kPi * d) : n == 1 ? (g * g - x * x) / (kPi * d * d) : 2 * x * (x * x - 3 * g * g) / (kPi * d * d * d);
    }
    const std::complex<double> z(x / (s * std::sqrt(2.0)), g / (s * std::sqrt(2.0)));
    const std::complex<double> w(re_w_of_z(z.real(), z.imag()), im_w_of_z(z.real(), z.imag()));
    const double rp = std::sqrt(kPi);
    if (n == 0) return w.imag() / (s * std::sqrt(2 * kPi));
    if (n == 1) return (1 / rp - (z * w).imag()) / (s * s * rp);
    return (((4.0 * z * z - 2.0) * w).imag() - 4 * z.real() / rp) / (2 * s * s * s * std::sqrt(2 * kPi));
}

// cos(phase) absorption + sin(phase) dispersion, modulated by quadrature of
// the harmonic's definition when there is a modulation.
std::function<double(double)> phased_reference(const LineShape &sh) {
    const double s = sh.gaussian_fwhm_mT / kFwhmPerSigma, g = 0.5 * sh.lorentzian_fwhm_mT;
    const double c = std::cos(sh.phase_deg * kPi / 180), sn = std::sin(sh.phase_deg * kPi / 180);
    const auto absorption = reference_profile(shape(sh.gaussian_fwhm_mT, sh.lorentzian_fwhm_mT, 0));
    if (sh.modulation_mT > 0 && sh.harmonic > 0) {
        const double a = 0.5 * sh.modulation_mT;
        const int n = sh.harmonic;
        return [=](double x) {
            auto line = [&](double y) { return c * absorption(y) + sn * dispersion(0, s, g, y); };
            return 2 / kPi * integrate([&](double t) { return line(x + a * std::cos(t)) * std::cos(n * t); }, 0, kPi, 24);
        };
    }
    const auto A = reference_profile(sh);
    const int n = sh.harmonic;
    return [=](double x) { return c * A(x) + sn * dispersion(n, s, g, x); };
}

struct PhaseCase {
    double gauss_fwhm, lorentz_fwhm, dx;
    int harmonic;
    double phase_deg, modulation;
};
void PrintTo(const PhaseCase &c, std::ostream *os) {
    *os << "G " << c.gauss_fwhm << " L " << c.lorentz_fwhm << " dx " << c.dx << " n " << c.harmonic << " phase "
        << c.phase_deg << " Bm " << c.modulation;
}

class Phase : public ::testing::TestWithParam<PhaseCase> {};

// A single mass under a detection phase against the references, averaged
// over the bins by quadrature: the absorption and dispersion of every line
// shape and harmonic, pure dispersion (90 degrees), mixtures of both, and
// modulation.  The dispersion of the absorption itself falls as 1/x, so
// its wrapped-round share is that of the padding's cap (about 1e-5 of the
// peak here); derivatives keep the documented padding bound.
TEST_P(Phase, MatchesAbsorptionAndDispersion) {
    const PhaseCase c = GetParam();
    LineShape sh = shape(c.gauss_fwhm, c.lorentz_fwhm, c.harmonic, c.modulation);
    sh.phase_deg = c.phase_deg;
    const int bins = 401, mid = 200;
    std::vector<double> mass(bins, 0.0);
    mass[mid] = 1.0;
    const std::vector<double> out = broaden(mass, c.dx, sh);
    const auto P = phased_reference(sh);
    std::vector<double> expected(bins);
    // Modulated references are quadratures of quadratures: every fifth bin.
    const int every = c.modulation > 0 ? 5 : 1;
    for (int k = 0; k < bins; k += every) expected[k] = bin_average(P, k - mid, c.dx, c.modulation > 0 ? 2 : 16);
    const double tol = (c.harmonic == 0 ? 2e-5 : 1e-8) * max_abs(expected);
    for (int k = 0; k < bins; k += every) ASSERT_NEAR(out[k], expected[k], tol) << "bin " << k;

    // The same line on the placed density that spectra use, sampled at the
    // cell centres: a mass at a cell centre has no moments.
    pairspec::PlacedDensity d;
    d.step_mT = c.dx;
    d.mass = mass;
    d.first.assign(bins, 0.0);
    d.second.assign(bins, 0.0);
    const std::vector<double> placed = pairspec::broaden_placed(d, sh, 0.0);
    double peak = 0;
    std::vector<double> sampled(bins);
    for (int k = 0; k < bins; k += every) peak = std::max(peak, std::fabs(sampled[k] = P((k - mid) * c.dx)));
    for (int k = 0; k < bins; k += every)
        ASSERT_NEAR(placed[k], sampled[k], (c.harmonic == 0 ? 2e-5 : 1e-6) * peak) << "placed, bin " << k;
}

INSTANTIATE_TEST_SUITE_P(Broadening, Phase,
                         ::testing::Values(PhaseCase{0.1, 0, 0.01, 0, 90, 0}, PhaseCase{0.1, 0, 0.01, 1, 90, 0},
                                           PhaseCase{0.1, 0, 0.01, 2, 30, 0}, PhaseCase{0, 0.1, 0.01, 0, 90, 0},
                                           PhaseCase{0, 0.1, 0.01, 1, -20, 0}, PhaseCase{0, 0.1, 0.01, 2, 90, 0},
                                           PhaseCase{0.1, 0.05, 0.01, 0, 45, 0}, PhaseCase{0.1, 0.05, 0.01, 1, 90, 0},
                                           PhaseCase{0.1, 0.05, 0.01, 2, 150, 0}, PhaseCase{0.1, 0, 0.0125, 1, 30, 0.4},
                                           PhaseCase{0.08, 0.05, 0.0125, 2, 90, 0.4}));

// ---- reach -------------------------------------------------------------------

// Pure lines: the reach is the exact distance where the closed-form
// profile falls to the fraction (found by bisection beyond the outermost
// extremum), from above and within 0.1 %.
TEST(Broadening, ReachOfPureLinesIsExact) {
    for (int n = 0; n <= 2; ++n)
        for (bool lorentzian : {false, true})
            for (double fraction : {1e-2, 1e-6, 1e-9}) {
                const double fwhm = 0.3, s = fwhm / kFwhmPerSigma, g = 0.5 * fwhm;
                auto P = [&](double x) { return std::fabs(lorentzian ? lorentz(n, g, x) : gauss(n, s, x)); };
                const double width = lorentzian ? g : s;
                const double peak = P(n == 1 ? (lorentzian ? g / std::sqrt(3.0) : s) : 0);
                double lo = 2 * width, hi = lo;  // beyond every extremum
                while (P(hi) > fraction * peak) hi *= 2;
                for (int i = 0; i < 200; ++i) {
                    const double m = 0.5 * (lo + hi);
                    (P(m) > fraction * peak ? lo : hi) = m;
                }
                const double reach = line_reach_mT(shape(lorentzian ? 0 : fwhm, lorentzian ? fwhm : 0, n), fraction);
                EXPECT_GE(reach, lo) << n << " " << lorentzian << " " << fraction;
                EXPECT_LE(reach, lo * 1.001) << n << " " << lorentzian << " " << fraction;
            }
}

// Voigt and modulated lines: beyond the reach the reference profile stays
// below the fraction of its peak (checked on a fine geometric grid out to
// 20 reaches), and the reach is not loose by more than a factor 2.
TEST(Broadening, ReachOfVoigtAndModulatedLinesIsHonest) {
    for (const LineShape &sh : {shape(0.1, 0.05, 0), shape(0.1, 0.05, 1), shape(0.1, 0.05, 2), shape(0.05, 0.1, 1),
                                shape(0.1, 0, 1, 0.2), shape(0, 0.1, 1, 0.2), shape(0.05, 0.1, 2, 0.3)})
        for (double fraction : {1e-3, 1e-6}) {
            const auto P = sh.modulation_mT > 0 ? modulated_by_definition(sh) : reference_profile(sh);
            const double span = 0.5 * sh.modulation_mT + 3 * (sh.gaussian_fwhm_mT + sh.lorentzian_fwhm_mT);
            double peak = 0;
            for (int i = -4000; i <= 4000; ++i) peak = std::max(peak, std::fabs(P(span * i / 4000.0)));
            const double reach = line_reach_mT(sh, fraction);
            double beyond = 0, loose = 0;
            for (double x = reach; x < 20 * reach; x *= 1.002) beyond = std::max(beyond, std::fabs(P(x)));
            for (double x = reach / 2; x < reach; x *= 1.002) loose = std::max(loose, std::fabs(P(x)));
            EXPECT_LE(beyond, fraction * peak) << "harmonic " << sh.harmonic << " fraction " << fraction;
            EXPECT_GT(loose, fraction * peak) << "harmonic " << sh.harmonic << " fraction " << fraction;
        }
}

// ---- contract ------------------------------------------------------------------

TEST(Broadening, SameBitsEveryCall) {
    std::vector<double> mass(777);
    for (std::size_t k = 0; k < mass.size(); ++k) mass[k] = std::fabs(std::sin(0.37 * k * k)) * (k % 5 == 0);
    const LineShape sh = shape(0.07, 0.03, 1, 0.05);
    const std::vector<double> a = broaden(mass, 0.011, sh), b = broaden(mass, 0.011, sh);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)));
}

TEST(Broadening, RejectsBadInput) {
    const std::vector<double> mass(8, 1.0);
    const double nan = std::nan("");
    EXPECT_THROW(broaden(mass, 0.1, shape(0, 0, 1)), std::invalid_argument);
    EXPECT_THROW(broaden(mass, 0.1, shape(-0.1, 0, 1)), std::invalid_argument);
    EXPECT_THROW(broaden(mass, 0.1, shape(0.1, nan, 1)), std::invalid_argument);
    EXPECT_THROW(broaden(mass, 0.1, shape(0.1, 0, 3)), std::invalid_argument);
    EXPECT_THROW(broaden(mass, 0.1, shape(0.1, 0, 1, -0.1)), std::invalid_argument);
    EXPECT_THROW(broaden(mass, 0.0, shape(0.1, 0, 1)), std::invalid_argument);
    EXPECT_THROW(broaden({1.0, nan}, 0.1, shape(0.1, 0, 1)), std::invalid_argument);
    EXPECT_THROW(broaden(mass, 1.0, shape(0, 1e-4, 1)), std::invalid_argument);  // too narrow for the bins
    EXPECT_THROW(line_reach_mT(shape(0.1, 0, 1), 0.0), std::invalid_argument);
    EXPECT_TRUE(broaden({}, 0.1, shape(0.1, 0, 1)).empty());
    EXPECT_EQ(line_reach_mT(shape(0.1, 0, 1), 1.0), 0.0);
}

}  // namespace
