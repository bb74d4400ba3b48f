#ifndef TRANSAMP_INTENS_H
#define TRANSAMP_INTENS_H

// INTENS: transition intensities for an oscillating field parallel and
// perpendicular to the static field.
//
// With n = (XL, YL, ZL) and S = (SX, SY, SZ) the g-weighted moment,
//   PARL = |n.S|^2,   PERP = (|S|^2 - |n.S|^2) / 2,
// the latter being, for a unit n, the mean over the perpendicular plane.
// INTENS is internal to libtransamp; it is defined here, inline, so that
// the export's one call to it costs no call.
// Both are expanded into square terms k|u|^2 and cross terms
// w 2Re(conj(u)v) with weights k, w built from the direction cosines, and
// accumulated into single-precision sums in a fixed order:
//   P = x^2|SX|^2 + y^2|SY|^2 + z^2|SZ|^2 + xy cr(SX,SY) + xz cr(SX,SZ) + yz cr(SY,SZ)
//   Q = (1-x^2)|SX|^2 + (1-y^2)|SY|^2 + (1-z^2)|SZ|^2 - xy cr(..) - xz cr(..) - yz cr(..)
// Each term is formed in double and the sum rounded to single after every
// term, so the results carry single precision.  For a unit n, P and Q are
// non-negative up to rounding residues, whose sign is dropped at the end.
#include <cmath>

#include "exact_arith.h"

namespace spinpair {

// A complex number held as two single-precision floats, real part first.
struct SCOMPLEX {
    float re;
    float im;
};

namespace intens_detail {

// k|u|^2 as Re((k conj(u)) u) in double: u.re*(k*u.re) + u.im*(k*u.im).
// Not k*(re^2 + im^2), which rounds differently.
inline double square_term(double k, SCOMPLEX u) {
    const double re = widen(u.re);
    const double im = widen(u.im);
    return re * (k * re) + im * (k * im);
}

// Re(conj(u) v + conj(v) u) in single precision.  The two products have the
// same real part r = u.re*v.re + u.im*v.im (each product rounded to single,
// then the sum), so the result is r + r.
inline float cross_term(SCOMPLEX u, SCOMPLEX v) {
    const float r = u.re * v.re + u.im * v.im;  // single-precision products and sum
    return r + r;
}

// One step of a running sum: the single-precision sum widened, the double
// term added or subtracted, the result rounded back to single.
inline float add_term(float sum, double term) { return to_single(widen(sum) + term); }
inline float subtract_term(float sum, double term) { return to_single(widen(sum) - term); }

}  // namespace intens_detail

inline void INTENS(const SCOMPLEX &SX, const SCOMPLEX &SY, const SCOMPLEX &SZ,
            const double &XL, const double &YL, const double &ZL,
            double &PERP, double &PARL) {
    const double XX = XL * XL, YY = YL * YL, ZZ = ZL * ZL;
    const double XY = XL * YL, XZ = XL * ZL, YZ = YL * ZL;
    using namespace intens_detail;
    const double CRXY = widen(cross_term(SX, SY));
    const double CRXZ = widen(cross_term(SX, SZ));
    const double CRYZ = widen(cross_term(SY, SZ));

    float P = to_single(square_term(XX, SX));
    P = add_term(P, square_term(YY, SY));
    P = add_term(P, square_term(ZZ, SZ));
    P = add_term(P, XY * CRXY);
    P = add_term(P, XZ * CRXZ);
    P = add_term(P, YZ * CRYZ);

    float Q = to_single(square_term(1.0 - XX, SX));
    Q = add_term(Q, square_term(1.0 - YY, SY));
    Q = add_term(Q, square_term(1.0 - ZZ, SZ));
    Q = subtract_term(Q, XY * CRXY);
    Q = subtract_term(Q, XZ * CRXZ);
    Q = subtract_term(Q, YZ * CRYZ);

    PERP = std::fabs(0.5 * widen(Q));
    PARL = std::fabs(widen(P));
}

}  // namespace spinpair

#endif
