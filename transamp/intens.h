// Internal interface of libtransamp: the single-precision complex value and
// INTENS, which projects a g-weighted transition moment on the field.
#ifndef TRANSAMP_INTENS_H
#define TRANSAMP_INTENS_H

namespace spinpair {

// A complex number held as two single-precision floats, real part first.
struct SCOMPLEX {
    float re;
    float im;
};

// PERP and PARL of the moment (SX, SY, SZ) for a static field along
// (XL, YL, ZL).  Reads the six inputs, writes the two outputs at the end.
void INTENS(const SCOMPLEX &SX, const SCOMPLEX &SY, const SCOMPLEX &SZ,
            const double &XL, const double &YL, const double &ZL,
            double &PERP, double &PARL);

}  // namespace spinpair

#endif
