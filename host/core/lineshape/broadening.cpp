// Line broadening by FFT convolution with the exact transform of the line.
//
// Transform convention: f^(w) = int f(x) exp(-i w x) dx, so d/dx -> i w.
// The unit-area Gaussian and Lorentzian transform to exp(-sigma^2 w^2 / 2)
// and exp(-gamma |w|); their product is the exact Voigt profile.  The n-th
// derivative multiplies by (i w)^n.  The n-th modulation harmonic
//   S_n(x) = (2/pi) int_0^pi A(x + a cos t) cos(n t) dt,   a = Bm / 2,
// is A convolved with the distribution of a cos t weighted by cos(n t);
// with int_0^pi exp(i z cos t) cos(n t) dt = pi i^n J_n(z) its transform
// is A^(w) 2 i^n J_n(w a).  Both are i^n times a real function R(w).
//
// A detection phase phi multiplies the transform by cos(phi) - i sin(phi) sign(w):
// the dispersion is the Hilbert transform of the absorption, whose
// transform is -i sign(w) times the absorption's.
//
// The histogram spreads mass[j] uniformly over bin j and the result is
// averaged over bin k: two box filters of width dx, each sinc(w dx / 2),
// so bin k receives sum_j mass[j] K(k - j) with K^ = P^ sinc^2.  The
// discrete kernel K(m) = K(m dx) has the discrete-time transform
//   D(theta) = sum_m K(m) exp(-i theta m) = (1/dx) sum_q K^((theta + 2 pi q) / dx)
// (Poisson summation).  Summing every alias q whose term is not negligible
// makes the result exact also for lines narrower than a bin, where a plain
// sampled transform would not be: at theta = 0 the aliases vanish (sinc^2
// has zeros at w = 2 pi q / dx), so the absorption keeps its area exactly.
// The convolution itself is circular, over a length padded past the
// histogram by the reach of the line's tails.
#include "lineshape/broadening.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

#include <unsupported/Eigen/FFT>
#include <unsupported/Eigen/SpecialFunctions>

namespace pairspec {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.41421356237309504880;
constexpr double kSqrt2Pi = 2.50662827463100050242;   // sqrt(2 pi)
constexpr double kFwhmPerSigma = 2.35482004503094938202;  // 2 sqrt(2 ln 2)

// Transform terms below exp(-kCutoffLog) of the envelope's largest value
// are dropped (about 4e-18).
constexpr double kCutoffLog = 40.0;
// The FFT is padded so that the nearest wrapped image of a line is where
// it has fallen to this fraction of its peak.
constexpr double kWrapFraction = 1e-9;
// The same for broaden_placed, whose moments are accurate to about 1e-3:
// its wrapped-round tails add at most 3.3e-7 of the peak, with padding a
// tenth of the above for Lorentzian absorption lines.
constexpr double kPlacedWrapFraction = 1e-7;
// Largest FFT length the padding may ask for (twice the histogram when
// that is longer).
constexpr std::size_t kMaxPaddedLength = std::size_t(1) << 21;
// Most aliases summed per frequency (w_max dx / pi of them: about
// 25 dx / FWHM for a Lorentzian, 7 dx / FWHM for a Gaussian); a line that
// would need more is refused.
constexpr double kMaxAliases = 65536.0;
// Points of the grid on which line_reach_mT measures the peak: a spacing
// of 1/64 of the line's width, at most this many.
constexpr std::size_t kMaxPeakLength = std::size_t(1) << 18;

struct Params {
    double sigma;  // Gaussian standard deviation (mT), 0 = none
    double gamma;  // Lorentzian half width (mT), 0 = none
    double a;      // modulation amplitude, half the peak-to-peak (mT); 0 = plain derivative
    int n;         // harmonic
    bool dispersive = false;  // a detection phase other than 0
    double cphi = 1, sphi = 0;  // its cosine and sine
};

Params checked(const LineShape &s) {
    auto finite_nonneg = [](double v) { return std::isfinite(v) && v >= 0.0; };
    if (!finite_nonneg(s.gaussian_fwhm_mT) || !finite_nonneg(s.lorentzian_fwhm_mT))
        throw std::invalid_argument("broadening: line widths must be finite and >= 0");
    if (s.gaussian_fwhm_mT == 0.0 && s.lorentzian_fwhm_mT == 0.0)
        throw std::invalid_argument("broadening: the Gaussian or the Lorentzian width must be > 0");
    if (s.harmonic < 0 || s.harmonic > 2)
        throw std::invalid_argument("broadening: harmonic must be 0, 1 or 2");
    if (!finite_nonneg(s.modulation_mT))
        throw std::invalid_argument("broadening: modulation amplitude must be finite and >= 0");
    if (!std::isfinite(s.phase_deg)) throw std::invalid_argument("broadening: the detection phase must be finite");
    Params p;
    p.sigma = s.gaussian_fwhm_mT / kFwhmPerSigma;
    p.gamma = 0.5 * s.lorentzian_fwhm_mT;
    p.n = s.harmonic;
    p.a = s.harmonic == 0 ? 0.0 : 0.5 * s.modulation_mT;  // harmonic 0: the absorption itself
    if (s.phase_deg != 0.0) {
        const double phi = s.phase_deg * (kPi / 180.0);
        p.dispersive = true;
        p.cphi = std::cos(phi);
        p.sphi = std::sin(phi);
    }
    return p;
}

double factorial(int n) { return n == 2 ? 2.0 : 1.0; }

// FWHM of the Voigt profile, Olivero and Longbothum's approximation
// (0.02 %); only sets grid spacings and search scales.
double voigt_fwhm(const Params &p) {
    const double fg = kFwhmPerSigma * p.sigma, fl = 2.0 * p.gamma;
    return 0.5346 * fl + std::sqrt(0.2166 * fl * fl + fg * fg);
}

// J_1 and J_2 for real x: Eigen's J_0 and J_1 (Cephes' rational
// approximations, header-only, unlike std::cyl_bessel_j which libc++
// lacks); J_2 from the recurrence J_2 = 2 J_1 / x - J_0 where it does not
// cancel, from its power series below |x| = 2.
double bessel_j(int n, double x) {
    if (n == 1) return Eigen::numext::bessel_j1(x);
    const double ax = std::fabs(x);
    if (ax < 2.0) {
        // J_2(x) = sum_k (-1)^k (x/2)^(2k+2) / (k! (k+2)!)
        const double h2 = 0.25 * x * x;
        double term = 0.5 * h2, sum = term;
        for (int k = 1; k < 20; ++k) {
            term *= -h2 / (k * (k + 2.0));
            sum += term;
        }
        return sum;
    }
    return 2.0 * Eigen::numext::bessel_j1(x) / x - Eigen::numext::bessel_j0(x);
}

// The real factor R(w) of the line's transform, P^(w) = i^n R(w).
double transform(const Params &p, double w) {
    const double e = std::exp(-0.5 * p.sigma * p.sigma * w * w - p.gamma * std::fabs(w));
    if (p.n == 0) return e;
    if (p.a > 0.0) return 2.0 * bessel_j(p.n, w * p.a) * e;
    return (p.n == 1 ? w : w * w) * e;
}

// log of an upper bound on |R(w)|, w >= 0, using |J_n(z)| <= min(1, |z/2|^n / n!).
double log_envelope(const Params &p, double w) {
    const double decay = -0.5 * p.sigma * p.sigma * w * w - p.gamma * w;
    if (p.n == 0) return decay;
    if (w <= 0.0) return -std::numeric_limits<double>::infinity();
    if (p.a > 0.0) {
        const double growth = p.n * std::log(0.5 * w * p.a) - std::log(factorial(p.n));
        return std::log(2.0) + std::min(0.0, growth) + decay;
    }
    return p.n * std::log(w) + decay;
}

// Frequency beyond which |R| stays below exp(-kCutoffLog) times its
// largest value.  The envelope rises to one maximum and then falls.
double cutoff_frequency(const Params &p) {
    double peak_w = 0.0;
    if (p.n > 0) {
        // Maximum of w^n exp(-sigma^2 w^2 / 2 - gamma w): sigma^2 w^2 + gamma w = n.
        peak_w = p.sigma > 0.0 ? (-p.gamma + std::sqrt(p.gamma * p.gamma + 4.0 * p.sigma * p.sigma * p.n)) /
                                     (2.0 * p.sigma * p.sigma)
                               : p.n / p.gamma;
        // The modulation factor stops growing at |J_n| = 1.
        if (p.a > 0.0) peak_w = std::min(peak_w, 2.0 * std::pow(factorial(p.n), 1.0 / p.n) / p.a);
    }
    const double target = log_envelope(p, peak_w) - kCutoffLog;
    double lo = peak_w, hi = std::max(peak_w, 1.0 / std::max(p.sigma, p.gamma));
    while (log_envelope(p, hi) > target) lo = hi, hi *= 2.0;
    for (int i = 0; i < 200 && hi - lo > 1e-12 * hi; ++i) {
        const double mid = 0.5 * (lo + hi);
        (log_envelope(p, mid) > target ? lo : hi) = mid;
    }
    return hi;
}

// (1/h) sum over aliases q of R(w_q), w_q = (theta + 2 pi q) / h, times
// sinc^2(w_q bin / 2) when bin > 0 (the two box filters of width bin);
// only the terms with |w_q| <= w_max; theta in [0, pi].  Beside it the sum
// of sign(w_q) R(w_q) (times the same filter) that the dispersion takes.
void alias_sums(const Params &p, double theta, double h, double w_max, double bin, double &absorption,
                double &dispersion) {
    const double q_lo = std::ceil((-w_max * h - theta) / (2.0 * kPi));
    const double q_hi = std::floor((w_max * h - theta) / (2.0 * kPi));
    const double s = std::sin(0.5 * theta), s2 = s * s;
    double sum = 0.0, odd = 0.0;
    for (double q = q_lo; q <= q_hi; q += 1.0) {
        const double u = 0.5 * theta + kPi * q;
        const double w = 2.0 * u / h;
        double term = transform(p, w);
        if (bin == h) {
            if (u != 0.0) term *= s2 / (u * u);
        } else if (bin > 0.0 && w != 0.0) {
            const double v = 0.5 * w * bin, sinc = std::sin(v) / v;
            term *= sinc * sinc;
        }
        sum += term;
        odd += w > 0.0 ? term : w < 0.0 ? -term : 0.0;
    }
    absorption = sum / h;
    dispersion = odd / h;
}

// The absorption's sum alone.
double alias_sum(const Params &p, double theta, double h, double w_max, double bin) {
    double absorption, dispersion;
    alias_sums(p, theta, h, w_max, bin, absorption, dispersion);
    return absorption;
}

// i^n (cos(phi) r - i sin(phi) d): the kernel's transform from its two alias sums.
std::complex<double> phased(const Params &p, double r, double d) {
    std::complex<double> v(p.cphi * r, -p.sphi * d);
    if (p.n == 1) v *= std::complex<double>(0, 1);
    if (p.n == 2) v = -v;
    return v;
}

// Smallest length >= n of the form 4 * 2^i 3^j 5^k (Eigen's kissfft takes
// its fast real path for multiples of 4).
std::size_t fft_length(std::size_t n) {
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (std::size_t p5 = 4; p5 < best; p5 *= 5)
        for (std::size_t p35 = p5; p35 < best; p35 *= 3) {
            std::size_t v = p35;
            while (v < n) v *= 2;
            best = std::min(best, v);
            if (p35 >= n) break;
        }
    return best;
}

// Circular convolution of x (length a multiple of 4, spacing h) with the
// kernel whose discrete transform is i^n alias_sum(...).
std::vector<double> circular_convolution(const std::vector<double> &x, const Params &p, double h, double bin) {
    const std::size_t length = x.size();
    Eigen::FFT<double> fft;
    fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
    const double w_max = cutoff_frequency(p);
    if (w_max * h / kPi > kMaxAliases)
        throw std::invalid_argument("broaden: line too narrow for its bins; use finer bins");
    std::vector<std::complex<double>> spectrum;
    fft.fwd(spectrum, x);
    const std::size_t half = length / 2;
    if (p.dispersive) {
        for (std::size_t l = 0; l <= half; ++l) {
            const double theta = 2.0 * kPi * static_cast<double>(l) / static_cast<double>(length);
            double r, d;
            alias_sums(p, theta, h, w_max, bin, r, d);
            const std::complex<double> k = phased(p, r, d);
            // The ends of the half spectrum belong to real frequencies of a
            // real kernel: what is left of an imaginary part is the aliases'.
            spectrum[l] *= (l == 0 || l == half) ? std::complex<double>(k.real()) : k;
        }
        std::vector<double> y;
        fft.inv(y, spectrum, static_cast<Eigen::Index>(length));
        return y;
    }
    for (std::size_t l = 0; l <= half; ++l) {
        const double theta = 2.0 * kPi * static_cast<double>(l) / static_cast<double>(length);
        const double r = alias_sum(p, theta, h, w_max, bin);
        std::complex<double> &c = spectrum[l];
        switch (p.n) {
        case 0: c *= r; break;
        case 1: c = std::complex<double>(-c.imag() * r, c.real() * r); break;  // i r
        default: c *= -r; break;                                                // i^2 r
        }
    }
    // An odd kernel has no constant and no alternating component.
    if (p.n == 1) spectrum[0] = spectrum[half] = 0.0;
    std::vector<double> y;
    fft.inv(y, spectrum, static_cast<Eigen::Index>(length));
    return y;
}

// Tail bounds: sup over |x| >= r of |d^n/dx^n| of the unit-area Gaussian
// and Lorentzian, and their largest values.  Each derivative falls
// monotonically beyond its outermost extremum (Gaussian: 0, sigma,
// sqrt(3) sigma; Lorentzian: 0, gamma/sqrt(3), gamma); inside it the
// largest value bounds it.
double gauss_max(int n, double sigma) {
    const double g0 = 1.0 / (sigma * kSqrt2Pi);
    if (n == 0) return g0;
    if (n == 1) return g0 * std::exp(-0.5) / sigma;
    return g0 / (sigma * sigma);
}

double gauss_tail(int n, double sigma, double r) {
    const double t = r / sigma, g = std::exp(-0.5 * t * t) / (sigma * kSqrt2Pi);
    if (n == 0) return g;
    if (n == 1) return t >= 1.0 ? t * g / sigma : gauss_max(1, sigma);
    return t * t >= 3.0 ? (t * t - 1.0) * g / (sigma * sigma) : gauss_max(2, sigma);
}

double lorentz_max(int n, double gamma) {
    if (n == 0) return 1.0 / (kPi * gamma);
    if (n == 1) return 3.0 * std::sqrt(3.0) / (8.0 * kPi * gamma * gamma);
    return 2.0 / (kPi * gamma * gamma * gamma);
}

double lorentz_tail(int n, double gamma, double r) {
    const double d = r * r + gamma * gamma;
    if (n == 0) return gamma / (kPi * d);
    if (n == 1) return 3.0 * r * r >= gamma * gamma ? 2.0 * gamma * r / (kPi * d * d) : lorentz_max(1, gamma);
    return r >= gamma ? 2.0 * gamma * (3.0 * r * r - gamma * gamma) / (kPi * d * d * d) : lorentz_max(2, gamma);
}

// Integral of |d^n/dx^n| of the unit-area Gaussian and Lorentzian (twice
// the total variation of the (n-1)-th derivative).
double gauss_norm(int n, double sigma) { return n == 0 ? 1.0 : 2.0 * gauss_max(n - 1, sigma) * (n == 2 ? 2.0 : 1.0); }
double lorentz_norm(int n, double gamma) { return n == 0 ? 1.0 : 2.0 * lorentz_max(n - 1, gamma) * (n == 2 ? 2.0 : 1.0); }

// sup over |x| >= r of |A^(n)(x)|.  For the Voigt A = G * L, splitting
// A^(n)(x) = int G(y) L^(n)(x - y) dy at |y| = beta r bounds it by
//   sup_{|z| >= (1-beta) r} |L^(n)(z)|
//     + min(P(|y| > beta r) max|L^(n)|, G(beta r) int|L^(n)|),
// and A^(n) = G^(n) * L likewise with the roles exchanged; the least of
// these over a geometric range of beta (small beta for the far tails).
double absorption_tail(const Params &p, int n, double r) {
    if (p.gamma == 0.0) return gauss_tail(n, p.sigma, r);
    if (p.sigma == 0.0) return lorentz_tail(n, p.gamma, r);
    double best = std::min(gauss_max(n, p.sigma), lorentz_max(n, p.gamma));
    if (r <= 0.0) return best;
    const double lmax = lorentz_max(n, p.gamma), lnorm = lorentz_norm(n, p.gamma);
    const double gmax = gauss_max(n, p.sigma), gnorm = gauss_norm(n, p.sigma);
    for (int k = -2; k <= 40; ++k) {
        const double beta = k < 0 ? 1.0 - std::ldexp(1.0, k - 1) : std::pow(2.0, -0.5 * (k + 1));
        const double inner = (1.0 - beta) * r, split = beta * r;
        const double via_lorentz =
            lorentz_tail(n, p.gamma, inner) +
            std::min(std::erfc(split / (kSqrt2 * p.sigma)) * lmax, gauss_tail(0, p.sigma, split) * lnorm);
        const double via_gauss =
            gauss_tail(n, p.sigma, inner) +
            std::min((2.0 / kPi) * std::atan(p.gamma / split) * gmax, lorentz_tail(0, p.gamma, split) * gnorm);
        best = std::min(best, std::min(via_lorentz, via_gauss));
    }
    return best;
}

// An estimate from above of sup over |x| >= r of the n-th derivative of
// the dispersion: D^(n)(x) = (1/pi) int A(y) (-1)^n n! / (x - y)^(n+1) dy,
// of which the part within |y| < r/2 is at most n! (2/r)^(n+1) / pi (twice
// the asymptotic size n! / (pi r^(n+1)) and more), and the rest is bounded
// by the absorption's own tail beyond r/2, counted twice.
double dispersion_tail(const Params &p, int n, double r) {
    if (!(r > 0.0)) return std::numeric_limits<double>::infinity();
    return factorial(n) * std::pow(2.0 / r, n + 1) / kPi + 2.0 * absorption_tail(p, n, 0.5 * r);
}

// The line of the detection phase: |cos phi| A + |sin phi| D bounds it.
double phased_tail(const Params &p, int n, double r) {
    if (!p.dispersive) return absorption_tail(p, n, r);
    return std::fabs(p.cphi) * absorption_tail(p, n, r) + std::fabs(p.sphi) * dispersion_tail(p, n, r);
}

// sup over |x| >= r of |P(x)|.  With modulation, n integrations by parts
// in s = cos t give S_n(x) = 2 (a/2)^n / n! times an average of A^(n) over
// [x - a, x + a] (weight proportional to (1 - s^2)^(n - 1/2)).
double profile_tail(const Params &p, double r) {
    if (p.a > 0.0)
        return 2.0 * std::pow(0.5 * p.a, p.n) / factorial(p.n) * phased_tail(p, p.n, std::max(0.0, r - p.a));
    return phased_tail(p, p.n, r);
}

// A lower bound on the largest |value| of the line, averaged over bins of
// width `bin` (bin = 0: the line itself): the largest sample on a grid of
// 1/64 of the line's width (coarser if that would pass kMaxPeakLength
// points) over |x| <= a + 20 FWHM + bin, less a bound on what the
// periodic images of the sampling add there.
double profile_peak(const Params &p, double bin) {
    const double fwhm = voigt_fwhm(p);
    const double reach = p.a + 20.0 * fwhm + bin;
    double h = fwhm / 64.0;
    const double wanted = std::ceil(4.0 * reach / h);
    std::size_t length = wanted >= static_cast<double>(kMaxPeakLength) ? kMaxPeakLength
                                                                        : fft_length(static_cast<std::size_t>(wanted));
    if (length > kMaxPeakLength) length = kMaxPeakLength;
    h = std::max(h, 4.0 * reach / static_cast<double>(length));
    std::vector<double> delta(length, 0.0);
    delta[0] = 1.0;
    const std::vector<double> samples = circular_convolution(delta, p, h, bin);
    const std::size_t inside = static_cast<std::size_t>(reach / h);
    double largest = std::fabs(samples[0]);
    for (std::size_t m = 1; m <= inside && m < length / 2; ++m)
        largest = std::max(largest, std::max(std::fabs(samples[m]), std::fabs(samples[length - m])));
    // The images lie on both sides, the nearest at W - reach >= 3 reach,
    // the others a period W farther each; with tails falling at least as
    // 1/x^2 all of them add less than 3 times the bound on the nearest.
    // The bin average at x is bounded by the line within a bin of x.
    const double period = h * static_cast<double>(length);
    return largest - 3.0 * profile_tail(p, period - reach - bin);
}

// Smallest r (from above) with profile_tail(r) <= level.
double reach_below(const Params &p, double level) {
    if (profile_tail(p, 0.0) <= level) return 0.0;
    // Dispersive tails at 1e-9 may lie past any padding: stop at 1e12 widths.
    const double far = 1e12 * (voigt_fwhm(p) + p.a);
    if (p.dispersive && profile_tail(p, far) > level) return far;
    double lo = 0.0, hi = voigt_fwhm(p) + p.a;
    while (profile_tail(p, hi) > level) lo = hi, hi *= 2.0;
    for (int i = 0; i < 200 && hi - lo > 1e-12 * hi; ++i) {
        const double mid = 0.5 * (lo + hi);
        (profile_tail(p, mid) > level ? lo : hi) = mid;
    }
    return hi;
}

// The kernels of broaden_placed at fine-grid frequency theta in [0, pi]:
// C_p = (1/h) sum_q i^n R(w_q) window(w_q) src(w_q) (-i w_q)^p exp(-i w_q s),
// p = 0, 1, 2, with src the uniform cell's sinc when the moments are not used.
void placed_kernels(const Params &p, double theta, double h, double w_max, double window, double shift, bool moments,
                    std::complex<double> out[3]) {
    const double q_lo = std::ceil((-w_max * h - theta) / (2.0 * kPi));
    const double q_hi = std::floor((w_max * h - theta) / (2.0 * kPi));
    double re[3] = {0, 0, 0}, im[3] = {0, 0, 0};
    for (double q = q_lo; q <= q_hi; q += 1.0) {
        const double w = (theta + 2.0 * kPi * q) / h;
        double term = transform(p, w);
        if (window > 0.0 && w != 0.0) {
            const double v = 0.5 * w * window;
            term *= std::sin(v) / v;
        }
        if (!moments && w != 0.0) {
            const double v = 0.5 * w * h;
            term *= std::sin(v) / v;
        }
        // term * exp(-i w s) * (-i w)^k
        const double c = shift != 0.0 ? std::cos(w * shift) : 1.0, sn = shift != 0.0 ? -std::sin(w * shift) : 0.0;
        double a = term * c, b = term * sn;
        if (p.dispersive) {
            // term (cos phi - i sin phi sign(w)) exp(-i w s)
            const double tr = p.cphi * term, ti = w > 0.0 ? -p.sphi * term : w < 0.0 ? p.sphi * term : 0.0;
            a = tr * c - ti * sn;
            b = tr * sn + ti * c;
        }
        for (int k = 0; k < (moments ? 3 : 1); ++k) {
            re[k] += a;
            im[k] += b;
            const double na = w * b, nb = -w * a;  // times -i w
            a = na;
            b = nb;
        }
    }
    // times i^n
    for (int k = 0; k < 3; ++k) {
        std::complex<double> v(re[k] / h, im[k] / h);
        if (p.n == 1) v *= std::complex<double>(0, 1);
        if (p.n == 2) v = -v;
        out[k] = v;
    }
}

}  // namespace

std::vector<double> broaden_placed(const PlacedDensity &d, const LineShape &shape, double window_mT, double shift_mT) {
    return broaden_placed_sum({d}, {shape}, window_mT, shift_mT);
}

std::vector<double> broaden_placed_sum(const std::vector<PlacedDensity> &densities, const std::vector<LineShape> &shapes,
                                       double window_mT, double shift_mT) {
    if (densities.empty() || densities.size() != shapes.size())
        throw std::invalid_argument("broaden: one line shape per density");
    std::vector<Params> params;
    for (const LineShape &s : shapes) params.push_back(checked(s));
    const double h = densities[0].step_mT;
    if (!std::isfinite(h) || h <= 0.0) throw std::invalid_argument("broaden: bin width must be > 0");
    if (!std::isfinite(window_mT) || window_mT < 0.0) throw std::invalid_argument("broaden: window must be >= 0");
    if (!std::isfinite(shift_mT)) throw std::invalid_argument("broaden: shift must be finite");
    const std::size_t bins = densities[0].mass.size();
    for (const PlacedDensity &d : densities) {
        if (d.step_mT != h || d.mass.size() != bins) throw std::invalid_argument("broaden: the densities must share their grid");
        const bool moments = !d.first.empty();
        if (moments && (d.first.size() != d.mass.size() || d.second.size() != d.mass.size()))
            throw std::invalid_argument("broaden: moments must match the masses");
        for (const auto *v : {&d.mass, &d.first, &d.second})
            for (double m : *v)
                if (!std::isfinite(m)) throw std::invalid_argument("broaden: masses must be finite");
    }
    if (bins == 0) return {};

    double pad = 0;
    for (const Params &p : params)
        pad = std::max(pad, std::ceil((reach_below(p, kPlacedWrapFraction * profile_peak(p, std::max(window_mT, h))) +
                                       std::fabs(shift_mT)) / h) + 2.0);
    const double cap = static_cast<double>(std::max(kMaxPaddedLength, 2 * bins));
    const double wanted = std::min(static_cast<double>(bins) + pad, cap);
    const std::size_t length = fft_length(static_cast<std::size_t>(wanted));

    std::vector<double> w_max(params.size());
    for (std::size_t c = 0; c < params.size(); ++c) {
        w_max[c] = cutoff_frequency(params[c]);
        if (w_max[c] * h / kPi > kMaxAliases) throw std::invalid_argument("broaden: line too narrow for its bins; use finer bins");
    }
    Eigen::FFT<double> fft;
    fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
    const std::size_t half = length / 2;
    std::vector<std::complex<double>> Y(half + 1, 0.0);
    std::vector<double> padded(length, 0.0);
    for (std::size_t c = 0; c < densities.size(); ++c) {
        const PlacedDensity &d = densities[c];
        const bool moments = !d.first.empty();
        std::vector<std::complex<double>> X[3];
        const int orders = moments ? 3 : 1;
        for (int k = 0; k < orders; ++k) {
            const std::vector<double> &src = k == 0 ? d.mass : k == 1 ? d.first : d.second;
            std::copy(src.begin(), src.end(), padded.begin());
            fft.fwd(X[k], padded);
        }
        for (std::size_t l = 0; l <= half; ++l) {
            const double theta = 2.0 * kPi * static_cast<double>(l) / static_cast<double>(length);
            std::complex<double> C[3];
            placed_kernels(params[c], theta, h, w_max[c], window_mT, shift_mT, moments, C);
            std::complex<double> y = 0.0;
            for (int k = 0; k < orders; ++k) y += X[k][l] * C[k];
            if (c == 0)
                Y[l] = y;
            else
                Y[l] += y;
        }
    }
    // The half-spectrum's ends belong to real frequencies: their imaginary
    // parts are those of the aliases' asymmetry, which the real inverse drops.
    Y[0] = Y[0].real();
    Y[half] = Y[half].real();
    std::vector<double> out;
    fft.inv(out, Y, static_cast<Eigen::Index>(length));
    out.resize(bins);
    return out;
}

double line_reach_mT(const LineShape &shape, double fraction) {
    const Params p = checked(shape);
    if (!(fraction > 0.0)) throw std::invalid_argument("line_reach_mT: fraction must be > 0");
    if (fraction >= 1.0) return 0.0;
    return reach_below(p, fraction * profile_peak(p, 0.0));
}

std::vector<double> broaden(const std::vector<double> &mass, double dx_mT, const LineShape &shape) {
    const Params p = checked(shape);
    if (!std::isfinite(dx_mT) || dx_mT <= 0.0) throw std::invalid_argument("broaden: bin width must be > 0");
    for (double m : mass)
        if (!std::isfinite(m)) throw std::invalid_argument("broaden: masses must be finite");
    const std::size_t bins = mass.size();
    if (bins == 0) return {};

    // Bin k's nearest wrapped image of bin j lies (length - |k - j|) bins
    // away, at least pad + 1 bins; the bin-averaged kernel there is
    // bounded by the line one bin nearer, below kWrapFraction of the
    // bin-averaged line's peak.
    const double pad = std::ceil(reach_below(p, kWrapFraction * profile_peak(p, dx_mT)) / dx_mT) + 2.0;
    const double cap = static_cast<double>(std::max(kMaxPaddedLength, 2 * bins));
    const double wanted = std::min(static_cast<double>(bins) + pad, cap);
    const std::size_t length = fft_length(static_cast<std::size_t>(wanted));

    std::vector<double> padded(length, 0.0);
    std::copy(mass.begin(), mass.end(), padded.begin());
    std::vector<double> out = circular_convolution(padded, p, dx_mT, dx_mT);
    out.resize(bins);
    return out;
}

}  // namespace pairspec
