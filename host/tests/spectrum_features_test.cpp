// Features of simulated spectra with closed-form answers: the shape, sign,
// width and area of a single line, the 1/|dE/dB| weighting of a
// field-swept powder pattern, parallel-mode selection rules, and the
// resonance search through a gap minimum that dips just below h nu.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brute_force.h"
#include "config_json.h"
#include "config/constants.h"
#include "powder/field_range.h"
#include "spin/levels.h"
#include "lines/resonances.h"
#include "sample/simulate.h"
#include "spin/spin_system.h"

namespace {

using namespace pairspec;

double line_mT(double g, double GHz) { return GHz * kGHzToWavenumber / (g * kBohrWavenumberPerGauss) / 10.0; }

// One isotropic spin of g = 2 alone in the sweep: spin B is 500 angstrom
// away (coupling below 1 kHz) and resonates far outside.
Config single_line(Lineshape shape, int harmonic) {
    Config c;
    c.gA = {2.0, 2.0, 2.0};
    c.gB = {{{4.0, 0, 0}, {0, 4.0, 0}, {0, 0, 4.0}}};
    c.r_angstrom = {0, 0, 500};
    const double centre = line_mT(2.0, 9.5);
    c.field_min_mT = centre - 10;
    c.field_max_mT = centre + 10;
    c.points = 4001;
    c.linewidth_mT = 0.5;
    c.lineshape = shape;
    c.harmonic = harmonic;
    c.orientations = 200;
    validate(c);
    return c;
}

// Field where y crosses `level` between samples k and k+1, linearly.
double crossing(const Spectrum &s, std::size_t k, double level) {
    const double y0 = s.intensity[k], y1 = s.intensity[k + 1];
    return s.field_mT[k] + (level - y0) / (y1 - y0) * (s.field_mT[k + 1] - s.field_mT[k]);
}

double trapezoid(const Spectrum &s) {
    double sum = 0;
    for (std::size_t k = 0; k + 1 < s.intensity.size(); ++k)
        sum += 0.5 * (s.intensity[k] + s.intensity[k + 1]) * (s.field_mT[k + 1] - s.field_mT[k]);
    return sum;
}

// Absorption: full width at half maximum and area.  The area of a line is
// its transition intensity over |d(gap)/dB| in units of C per gauss: for
// spin A, perpendicular-averaged |<+|g S|->|^2 = g^2/4, over g, once with
// spin B up and once with it down.
TEST(SingleLine, AbsorptionHasTheGivenWidthAndArea) {
    for (Lineshape shape : {Lineshape::gaussian, Lineshape::lorentzian}) {
        const Config c = single_line(shape, 0);
        const Spectrum s = simulate(c);
        std::size_t top = 0;
        for (std::size_t k = 0; k < s.intensity.size(); ++k)
            if (s.intensity[k] > s.intensity[top]) top = k;
        const double half = 0.5 * s.intensity[top];
        std::size_t lo = top, hi = top;
        while (s.intensity[lo] > half) --lo;
        while (s.intensity[hi] > half) ++hi;
        const double fwhm = crossing(s, hi - 1, half) - crossing(s, lo, half);
        const char *name = shape == Lineshape::gaussian ? "gaussian" : "lorentzian";
        EXPECT_NEAR(fwhm, c.linewidth_mT, 0.005) << name;
        EXPECT_NEAR(s.field_mT[top], line_mT(2.0, 9.5), 0.01) << name;
        // Lorentzian tails beyond +-10 mT hold 2/pi * (0.25/10) of the area.
        const double outside = shape == Lineshape::lorentzian ? 2.0 / kPi * std::atan(0.25 / 10.0) : 0.0;
        EXPECT_NEAR(trapezoid(s) / (2 * (4.0 / 4.0) / 2.0 * (1.0 - outside)), 1.0, 2e-3) << name;
    }
}

// First derivative: positive below the centre, negative above; integral
// zero; peak-to-peak width fwhm/sqrt(2 ln 2) for a Gaussian and fwhm/sqrt(3)
// for a Lorentzian.
TEST(SingleLine, DerivativeHasTheRightSignAndPeakToPeakWidth) {
    for (Lineshape shape : {Lineshape::gaussian, Lineshape::lorentzian}) {
        const Config c = single_line(shape, 1);
        const Spectrum s = simulate(c);
        std::size_t kmax = 0, kmin = 0;
        for (std::size_t k = 0; k < s.intensity.size(); ++k) {
            if (s.intensity[k] > s.intensity[kmax]) kmax = k;
            if (s.intensity[k] < s.intensity[kmin]) kmin = k;
        }
        const char *name = shape == Lineshape::gaussian ? "gaussian" : "lorentzian";
        const double centre = line_mT(2.0, 9.5);
        EXPECT_LT(s.field_mT[kmax], centre) << name;
        EXPECT_GT(s.field_mT[kmin], centre) << name;
        const double want = shape == Lineshape::gaussian ? c.linewidth_mT / std::sqrt(2 * std::log(2.0))
                                                         : c.linewidth_mT / std::sqrt(3.0);
        EXPECT_NEAR(s.field_mT[kmin] - s.field_mT[kmax], want, 0.011) << name;
        EXPECT_NEAR(trapezoid(s) / s.intensity[kmax], 0.0, 1e-3) << name;
    }
}

// An axial g (Cu(II)-like) far from its partner: the absorption of the
// powder is rho(B) ~ I(c) |dc/dB| / |d(gap)/dB| over c = cos(theta), with
// B = h nu/(C g(c)), g^2 = g_perp^2 + (g_par^2 - g_perp^2) c^2, so
// rho ~ I(c) g(c)^2 / c, where I(c) = [sum g_i^2 - sum g_i^4 n_i^2 / g^2]/8
// is the perpendicular-averaged moment of an effective spin 1/2.  The
// 1/|d(gap)/dB| factor alone changes the ratio of two points of the
// pattern by g(c1)/g(c2), 5% here.
TEST(AxialPowderPattern, FollowsTheFieldSweptDensity) {
    const double gpar = 2.4, gperp = 2.0;
    Config c;
    c.gA = {gperp, gperp, gpar};
    c.gB = {{{6.0, 0, 0}, {0, 6.0, 0}, {0, 0, 6.0}}};
    c.r_angstrom = {0, 0, 500};
    c.field_min_mT = 270;
    c.field_max_mT = 350;
    c.points = 8001;
    c.linewidth_mT = 1.0;
    c.harmonic = 0;
    c.orientations = 200000;
    validate(c);
    const Spectrum s = simulate(c, {8});
    auto g_of = [&](double cos) { return std::sqrt(gperp * gperp + (gpar * gpar - gperp * gperp) * cos * cos); };
    auto rho = [&](double cos) {
        const double g = g_of(cos), s2 = 1 - cos * cos;
        const double I = (2 * gperp * gperp + gpar * gpar - (gperp * gperp * gperp * gperp * s2 + gpar * gpar * gpar * gpar * cos * cos) / (g * g)) / 8;
        return I * g * g / cos;
    };
    auto at = [&](double B) {
        const double x = (B - c.field_min_mT) / (c.field_max_mT - c.field_min_mT) * (c.points - 1);
        const std::size_t k = static_cast<std::size_t>(x);
        return s.intensity[k] + (x - k) * (s.intensity[k + 1] - s.intensity[k]);
    };
    const double c1 = 0.85, c2 = 0.35;
    const double measured = at(line_mT(g_of(c1), 9.5)) / at(line_mT(g_of(c2), 9.5));
    EXPECT_NEAR(measured / (rho(c1) / rho(c2)), 1.0, 0.01);
}

// Parallel mode: an isolated effective spin 1/2 has no moment along the
// static field between its two states (the moment g.S between the states
// quantised along g.n is normal to n), so the parallel-mode spectrum of
// distant spins vanishes while the perpendicular one does not.
TEST(ParallelMode, IsolatedSpinsHaveNoParallelModeTransitions) {
    Config c = single_line(Lineshape::gaussian, 0);
    c.gA = {2.0, 2.1, 2.3};
    c.field_min_mT = 280;
    c.field_max_mT = 350;
    const Spectrum perp = simulate(c);
    c.mode = Mode::parallel;
    const Spectrum parl = simulate(c);
    double p = 0, q = 0;
    for (std::size_t k = 0; k < perp.intensity.size(); ++k) {
        p = std::max(p, std::fabs(perp.intensity[k]));
        q = std::max(q, std::fabs(parl.intensity[k]));
    }
    EXPECT_GT(p, 0.0);
    EXPECT_LT(q, 1e-9 * p);
}

// A singlet-triplet anticrossing of an exchange-coupled unlike pair: the
// gap between the singlet and T-1 has a minimum (twice the mixing) at
// B = J/(g C).  With h nu just above that minimum the gap meets h nu
// twice within a small fraction of one search cell, with no sign change
// at the nodes: only the search's extremum branch finds the two roots.
// Reference: a scan of the gap at 200001 fields.
TEST(ResonanceSearch, FindsBothRootsWhereTheGapDipsJustBelowTheQuantum) {
    Config c;
    c.gA = {2.0, 2.0, 2.0};
    c.gB = {{{2.2, 0, 0}, {0, 2.2, 0}, {0, 0, 2.2}}};
    c.r_angstrom = {0, 6, 8};
    c.J_MHz = 9000;
    const SpinSystem system(c);
    const OrientedHamiltonian H(system, {0.6, 0.0, 0.8});
    const double lo = 100, hi = 6100;  // gauss
    Solver solver;
    const int n = 200000;
    std::vector<double> gap(n + 1);
    int at_min = 0;
    for (int k = 0; k <= n; ++k) {
        const Eigen::Vector4d E = energies_at(H, lo + (hi - lo) * k / n, solver);
        gap[k] = E[1] - E[0];
        if (gap[k] < gap[at_min]) at_min = k;
    }
    ASSERT_GT(at_min, n / 10);
    ASSERT_LT(at_min, n - n / 10);
    const double hv = gap[at_min] * 1.002;
    std::vector<double> roots;
    for (int k = 0; k < n; ++k)
        if ((gap[k] - hv < 0) != (gap[k + 1] - hv < 0)) roots.push_back(lo + (hi - lo) * (k + 0.5) / n);
    ASSERT_EQ(roots.size(), 2u);
    const double cell = (hi - lo) / 64;
    ASSERT_LT(roots[1] - roots[0], 0.5 * cell);

    SearchWorkspace ws(64);
    Resonance res[64];
    const SearchResult found = find_resonances(H, hv, lo, hi, ws, res, 64);
    std::vector<double> got;
    for (int k = 0; k < found.found; ++k)
        if (res[k].lower == 0 && res[k].upper == 1) got.push_back(res[k].field_G);
    ASSERT_EQ(got.size(), 2u);
    std::sort(got.begin(), got.end());
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(got[k], roots[k], (hi - lo) / n);
}

// Degenerate levels: H = U diag(1, 1, 2, 3) U^+ and dH/dB = U diag(0.5,
// -0.5, 0, 0.1) U^+ for a random unitary U.  At B = 0 the solver may return
// any basis of the doubly degenerate eigenspace; the levels must be the
// columns of U that diagonalise dH/dB there, with slopes -0.5 and 0.5.
TEST(Levels, DegenerateBlockIsResolvedByTheFieldDerivative) {
    std::srand(7);
    const Eigen::Matrix4cd U = Eigen::Matrix4cd::Random().householderQr().householderQ();
    Eigen::Vector4cd e, z;
    e << 1, 1, 2, 3;
    z << 0.5, -0.5, 0, 0.1;
    const Eigen::Matrix4cd F = U * e.asDiagonal() * U.adjoint(), Z = U * z.asDiagonal() * U.adjoint();
    Solver solver;
    Levels L;
    levels_of(F, Z, 0.0, solver, L);
    EXPECT_NEAR(L.slope[0], -0.5, 1e-12);
    EXPECT_NEAR(L.slope[1], 0.5, 1e-12);
    EXPECT_NEAR(std::abs((U.col(1).adjoint() * L.vector.col(0))(0, 0)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs((U.col(0).adjoint() * L.vector.col(1))(0, 0)), 1.0, 1e-12);
}

}  // namespace
