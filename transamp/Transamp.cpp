// transamp: intensity of the transition between two eigenstates of the pair
// Hamiltonian, driven through one spin.
//
// With |a> and |b> columns STATE1 and STATE2 of the eigenvector matrix and
// p(r,s) = conj(<r|a>) <s|b>, the matrix elements of the selected spin are
//   spin A:  <a|S+|b> = p(1,3) + p(2,4)   <a|S-|b> = p(3,1) + p(4,2)
//            2<a|Sz|b> = p(1,1) + p(2,2) - p(3,3) - p(4,4)
//   spin B:  <a|S+|b> = p(1,2) + p(3,4)   <a|S-|b> = p(2,1) + p(4,3)
//            2<a|Sz|b> = p(1,1) - p(2,2) + p(3,3) - p(4,4)
// and Sx = (S+ + S-)/2, Sy = (S+ - S-)/(2i).  Each is weighted by the
// g-value along its axis and handed to INTENS.
//
// The eigenvectors are rounded to single precision (the matrix CM) and
// every product and sum up to the g-weighting is a single-precision
// operation; the weighting is done in double and rounded back to single.
#include <cstdio>
#include <limits>

#include "exact_arith.h"
#include "intens.h"
#include "spinpair.h"

namespace spinpair {
namespace {

// conj(x) * y in single precision, each real product rounded before the sum.
inline SCOMPLEX conj_times(SCOMPLEX x, SCOMPLEX y) {
    const float rr = x.re * y.re, ii = x.im * y.im;
    const float ri = x.re * y.im, ir = x.im * y.re;
    return {rr + ii, ri - ir};
}

inline SCOMPLEX add(SCOMPLEX x, SCOMPLEX y) { return {x.re + y.re, x.im + y.im}; }
inline SCOMPLEX sub(SCOMPLEX x, SCOMPLEX y) { return {x.re - y.re, x.im - y.im}; }
inline SCOMPLEX half(SCOMPLEX x) { return {x.re / 2.0f, x.im / 2.0f}; }

// x times a double weight: each part widened, multiplied in double, rounded.
inline SCOMPLEX weigh(SCOMPLEX x, double g) {
    return {to_single(widen(x.re) * g), to_single(widen(x.im) * g)};
}

// A state index selects a column of CM.  One diagnostic line per index
// outside 1..4; nothing in range prints.
bool column_subscript_ok(int32_t k) {
    if (k < 1) {
        std::fprintf(stderr, "transamp: subscript 2 of array CM is %ld, below its lower bound 1\n",
                     static_cast<long>(k));
        return false;
    }
    if (k > 4) {
        std::fprintf(stderr, "transamp: subscript 2 of array CM is %ld, above its upper bound 4\n",
                     static_cast<long>(k));
        return false;
    }
    return true;
}

}  // namespace
}  // namespace spinpair

extern "C" SPINPAIR_API void SPINPAIR_CALL transamp(int32_t SPINB, int32_t STATE1, int32_t STATE2,
                                                    const double DIRCOS[3], const double GVALUES[3],
                                                    const double EIGENVECTORSREAL[16],
                                                    const double EIGENVECTORSCMPX[16],
                                                    double INTENSITIES[2]) {
    using namespace spinpair;

    const double XL = DIRCOS[0], YL = DIRCOS[1], ZL = DIRCOS[2];
    const double GX = GVALUES[0], GY = GVALUES[1], GZ = GVALUES[2];

    const bool first_ok = column_subscript_ok(STATE1);
    const bool second_ok = column_subscript_ok(STATE2);
    if (!first_ok || !second_ok) {
        // A result that no host can mistake for an intensity.
        INTENSITIES[0] = std::numeric_limits<double>::quiet_NaN();
        INTENSITIES[1] = std::numeric_limits<double>::quiet_NaN();
        return;
    }

    // CM(r,c) at index 4*(c-1) + (r-1), like the eigenvector arrays, its
    // real and imaginary parts in two arrays so that the rounding of all 32
    // values runs two or four at a time.  CM lives in the call, so
    // concurrent calls share nothing.
    float CMREAL[16], CMIMAG[16];
    for (int i = 0; i < 16; ++i) CMREAL[i] = to_single(EIGENVECTORSREAL[i]);
    for (int i = 0; i < 16; ++i) CMIMAG[i] = to_single(EIGENVECTORSCMPX[i]);

    const int a = 4 * (STATE1 - 1), b = 4 * (STATE2 - 1);  // <r|a> = CM(r, STATE1)
    auto p = [&](int r, int s) {
        return conj_times({CMREAL[a + r - 1], CMIMAG[a + r - 1]}, {CMREAL[b + s - 1], CMIMAG[b + s - 1]});
    };

    SCOMPLEX SPLUS, SMINUS, SZ;
    if (SPINB == 0) {
        SPLUS = add(p(1, 3), p(2, 4));
        SMINUS = add(p(3, 1), p(4, 2));
        SZ = sub(sub(add(p(1, 1), p(2, 2)), p(3, 3)), p(4, 4));
    } else {
        SPLUS = add(p(1, 2), p(3, 4));
        SMINUS = add(p(2, 1), p(4, 3));
        SZ = sub(add(sub(p(1, 1), p(2, 2)), p(3, 3)), p(4, 4));
    }

    SZ = half(SZ);
    SCOMPLEX SX = half(add(SPLUS, SMINUS));
    const SCOMPLEX D = half(sub(SPLUS, SMINUS));
    SCOMPLEX SY = {D.im, -D.re};  // D / i, exact

    SX = weigh(SX, GX);
    SY = weigh(SY, GY);
    SZ = weigh(SZ, GZ);

    double PERP, PARL;
    INTENS(SX, SY, SZ, XL, YL, ZL, PERP, PARL);
    INTENSITIES[0] = PERP;
    INTENSITIES[1] = PARL;
}
