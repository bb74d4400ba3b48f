// Line broadening of a binned stick spectrum: Gaussian, Lorentzian or
// their exact Voigt convolution, as absorption, first or second field
// derivative, or a harmonic of the field-modulated absorption.
//
// Pure computation (standard library and header-only Eigen), so that the
// same code builds for WebAssembly.
#ifndef PAIRSPEC_CORE_BROADENING_H
#define PAIRSPEC_CORE_BROADENING_H

#include <cstddef>
#include <vector>

namespace pairspec {

struct LineShape {
    double gaussian_fwhm_mT = 0.1;    // >= 0
    double lorentzian_fwhm_mT = 0;    // >= 0; at least one of the two > 0. Both > 0: their exact Voigt convolution
    int harmonic = 1;                 // 0 absorption, 1 first, 2 second derivative w.r.t. field
    double modulation_mT = 0;         // peak-to-peak field-modulation amplitude; 0 = none (plain derivative)
    double phase_deg = 0;             // detection phase: cos(phase) absorption + sin(phase) dispersion
};

// The line of unit mass centred at 0, A(x) (mT^-1, unit area), is the
// Voigt convolution of a Gaussian of standard deviation
// sigma = FWHM_G / (2 sqrt(2 ln 2)) and a Lorentzian of half width
// gamma = FWHM_L / 2; one of them alone when the other width is 0.
// The profile P of a LineShape is
//   harmonic 0:                 A                         (modulation is ignored:
//                                                          the absorption itself)
//   harmonic n, no modulation:  d^n A / dx^n              (mT^-(n+1))
//   harmonic n, modulation Bm:  S_n(x) = (2/pi) int_0^pi A(x + (Bm/2) cos t) cos(n t) dt
// S_n is the n-th Fourier coefficient of the absorption under a field
// x + (Bm/2) cos(w t); S_1 -> (Bm/2) A' and S_2 -> (Bm^2/16) A'' as Bm -> 0,
// so a small amplitude gives the derivative scaled by the amplitude (mT^-1).
//
// The detection phase phi mixes in the dispersion D, the Hilbert transform
// of the absorption, D(x) = (1/pi) p.v. int A(y) / (x - y) dy: the line is
// cos(phi) A + sin(phi) D, and every harmonic and modulation acts on that
// sum.  D is the imaginary part of the complex line whose real part is A:
// for the Lorentzian (1/pi) x / (x^2 + gamma^2), positive above the centre;
// for the Gaussian (2/sqrt(pi)) F(x / (sigma sqrt 2)) / (sigma sqrt(2 pi)), F
// Dawson's integral; for the Voigt Im w(z) / (sigma sqrt(2 pi)), w the
// Faddeeva function, z = (x + i gamma) / (sigma sqrt 2).  A positive phase
// thus adds a positive lobe on the high-field side of an absorption line.

// mass[k] is the integral of the stick spectrum over field bin k (bin k
// centred at x0 + k dx, width dx, its mass spread uniformly over the bin).
// Returns, for every bin, the average over that bin of the mass
// convolved with P: out[k] = sum_j mass[j] K(k - j), where
// K(m) = (1/dx^2) int_bin int_bin P(m dx + u - v) du dv.  Absorption of
// unit mass has unit area (sum of out times dx), however narrow the line
// is compared with a bin.
//
// Accuracy, per unit of sum_j |mass[j]| and relative to max|K| (the peak
// of the bin-averaged line, which is the line's own peak when it is wider
// than a bin and about 1/dx for an absorption line narrower than one):
//  - the transform is summed over every alias that matters (so lines
//    narrower than a bin are exact); the terms left out are below 1e-17
//    of the largest;
//  - the FFT is padded beyond the histogram until the line (one bin
//    nearer) has fallen below 1e-9 of max|K|.  The images of every line
//    then lie on both sides at multiples of at least that distance, and
//    with tails falling at least as 1/x^2 the wrapped-round tails add at
//    most 2 (1 + 1/4 + 1/9 + ...) 1e-9 = 3.3e-9 to any bin (a Lorentzian
//    absorption reaches this; derivatives add far less).  Padding stops
//    at 2^21 points (or twice the histogram); past that the bound is
//    that of the padding reached (a Lorentzian absorption of FWHM 10 mT
//    on bins of 0.025 mT still gets about 1e-8);
//  - rounding in the FFT: a few 1e-16 of the largest output.
//  - with a detection phase, the dispersion's tails fall only as 1/x (its
//    derivatives as 1/x^2, 1/x^3); the padding follows an estimate of them
//    (at least twice their asymptotic size beyond two widths), and the
//    dispersion of the absorption itself (harmonic 0), whose tails reach
//    about 1e9 widths at 1e-9, stops at the padding's cap: its wrapped-round
//    share is then about (width / padded length) of its peak.
// Cost: an FFT of the padded length (a Lorentzian absorption line pads
// by about sqrt(gamma max|K| / (pi 1e-9)), e.g. 63 000 bins of 0.025 mT
// for a FWHM of 0.1 mT; derivatives far less), plus one transform term
// per alias per frequency: about 25 dx / FWHM of them for a Lorentzian
// narrower than a bin (7 dx / FWHM for a Gaussian), so the cost grows
// as lines become much narrower than the bins (4096 bins: about 1 ms for
// lines 4 bins wide, 11 ms for a Lorentzian absorption with its long
// padding, 25 ms for a Lorentzian derivative 1/25 of a bin wide, 0.2 s
// for a Lorentzian absorption 1/250 of a bin wide).
// Deterministic: the same input gives the same bits on every call.
// Throws std::invalid_argument for a shape outside the limits above, a
// non-positive or non-finite dx, a non-finite mass, or a line too narrow
// for its bins (more than 65536 aliases per frequency: a Lorentzian under
// about 4e-4 of a bin, a Gaussian under 1e-4; use finer bins).
std::vector<double> broaden(const std::vector<double> &mass, double dx_mT, const LineShape &shape);

// A density on a fine grid (spacing step_mT, cell j centred at j step_mT
// from the first), each cell described by its moments about its centre:
// mass[j] = int rho, first[j] = int tau rho, second[j] = int tau^2/2 rho
// (tau the distance from the centre).  With `first` and `second` empty,
// each cell's mass is spread uniformly over it, as broaden() takes it.
struct PlacedDensity {
    double step_mT = 0;
    std::vector<double> mass, first, second;
};

// The density moved by shift_mT (exactly: a phase in the transform),
// convolved with the line, and averaged over a window of width
// window_mT centred at each cell's centre (0: sampled there).  The moments
// stand for the exact placement within a cell to second order: the
// missing third-order term is at most (step/2)^3/6 of the line's third
// derivative per unit mass, so lines at least 24 cells wide come out within
// about 1e-3 of their peak wherever they lie.  Aliasing and limits as
// broaden(); the padding is that of broaden() for a wrapped-round share of
// 1e-7 instead of 1e-9 (at most 3.3e-7 of the peak; a tenth of the
// padding for a Lorentzian absorption line), and |shift_mT| more.
std::vector<double> broaden_placed(const PlacedDensity &density, const LineShape &shape, double window_mT,
                                   double shift_mT = 0);

// The sum of several densities on the same grid, each broadened with its
// own line (and all moved by the same shift, averaged over the same
// window): what broaden_placed gives for each, added, with one inverse
// transform and the padding of the widest line.  One density gives
// broaden_placed's bits.
std::vector<double> broaden_placed_sum(const std::vector<PlacedDensity> &densities, const std::vector<LineShape> &shapes,
                                       double window_mT, double shift_mT = 0);

// How far (mT) from its centre a line still contributes more than
// `fraction` of its peak value: |P(x)| <= fraction * max|P| for every
// |x| >= the result.  An upper bound, from rigorous bounds on the tails
// and a numerically computed peak that is never overestimated: within
// 0.1 % for a pure Gaussian or Lorentzian and within about 2 % for a
// Voigt line at fractions of 1e-9, looser at moderate fractions on
// Voigt lines close to the Gaussian limit (up to about twice the true
// reach at 1e-3).  Lorentzian tails fall only as 1/x^(n+2): the
// absorption at 1e-9 of its peak reaches 31623 half widths.  0 for
// fraction >= 1; throws std::invalid_argument for fraction <= 0 or NaN,
// or a bad shape.
double line_reach_mT(const LineShape &shape, double fraction);

}  // namespace pairspec

#endif
