// Reference arithmetic for the three routines, written step by step in the
// most literal form: working matrices indexed from 1, cleared before use,
// complex products written out in full.  It shares no code with the
// libraries; the tests compare the libraries with it bit for bit on random
// and adversarial inputs.  Compile it with the same floating-point flags.
#ifndef SPINPAIR_TESTS_REFERENCE_H
#define SPINPAIR_TESTS_REFERENCE_H

#include <cmath>
#include <cstdint>

namespace reference {

struct cfloat {
    float re, im;
};

inline cfloat cmul_conj(cfloat x, cfloat y) {  // conj(x) * y
    float xr = x.re, xi = -x.im;               // conj(x) = xr + i xi
    float a = xr * y.re;
    float b = xi * y.im;
    float c = xr * y.im;
    float d = xi * y.re;
    return {a - b, c + d};
}
inline cfloat cadd(cfloat x, cfloat y) { return {x.re + y.re, x.im + y.im}; }
inline cfloat csub(cfloat x, cfloat y) { return {x.re - y.re, x.im - y.im}; }

// Re(conj(u) v) + Re(conj(v) u), each complex product in single precision.
inline float cross(cfloat u, cfloat v) {
    cfloat uv = cmul_conj(u, v);
    cfloat vu = cmul_conj(v, u);
    return uv.re + vu.re;
}

inline double square(double k, cfloat u) {
    // Re((k conj(u)) u) in double precision.
    double ur = (double)u.re, ui = (double)u.im;
    double kr = k * ur, ki = k * -ui;  // k conj(u)
    return kr * ur - ki * ui;
}

inline void intens(cfloat sx, cfloat sy, cfloat sz, double xl, double yl, double zl,
                   double *perp, double *parl) {
    float p, q;
    p = (float)square(xl * xl, sx);
    p = (float)((double)p + square(yl * yl, sy));
    p = (float)((double)p + square(zl * zl, sz));
    p = (float)((double)p + (xl * yl) * (double)cross(sx, sy));
    p = (float)((double)p + (xl * zl) * (double)cross(sx, sz));
    p = (float)((double)p + (yl * zl) * (double)cross(sy, sz));
    q = (float)square(1.0 - xl * xl, sx);
    q = (float)((double)q + square(1.0 - yl * yl, sy));
    q = (float)((double)q + square(1.0 - zl * zl, sz));
    q = (float)((double)q - (xl * yl) * (double)cross(sx, sy));
    q = (float)((double)q - (xl * zl) * (double)cross(sx, sz));
    q = (float)((double)q - (yl * zl) * (double)cross(sy, sz));
    *perp = std::fabs(0.5 * (double)q);
    *parl = std::fabs((double)p);
}

// Returns false (and leaves out untouched) for a state index outside 1..4.
inline bool transamp(int32_t spinb, int32_t s1, int32_t s2, const double *dircos,
                     const double *g, const double *evr, const double *evi, double *out) {
    if (s1 < 1 || s1 > 4 || s2 < 1 || s2 > 4) return false;
    double xl = dircos[0], yl = dircos[1], zl = dircos[2];
    double w1 = g[0], w2 = g[1], w3 = g[2];
    cfloat cm[5][5];
    for (int c = 1; c <= 4; ++c)
        for (int r = 1; r <= 4; ++r)
            cm[r][c] = {(float)evr[(c - 1) * 4 + (r - 1)], (float)evi[(c - 1) * 4 + (r - 1)]};
    auto p = [&](int r, int s) { return cmul_conj(cm[r][s1], cm[s][s2]); };
    cfloat splus, sminus, sz;
    if (spinb == 0) {
        splus = cadd(p(1, 3), p(2, 4));
        sminus = cadd(p(3, 1), p(4, 2));
        sz = csub(csub(cadd(p(1, 1), p(2, 2)), p(3, 3)), p(4, 4));
    } else {
        splus = cadd(p(1, 2), p(3, 4));
        sminus = cadd(p(2, 1), p(4, 3));
        sz = csub(cadd(csub(p(1, 1), p(2, 2)), p(3, 3)), p(4, 4));
    }
    sz = {sz.re / 2.0f, sz.im / 2.0f};
    cfloat sx = cadd(splus, sminus);
    sx = {sx.re / 2.0f, sx.im / 2.0f};
    cfloat d = csub(splus, sminus);
    d = {d.re / 2.0f, d.im / 2.0f};
    cfloat sy = {d.im, -d.re};
    sx = {(float)((double)sx.re * w1), (float)((double)sx.im * w1)};
    sy = {(float)((double)sy.re * w2), (float)((double)sy.im * w2)};
    sz = {(float)((double)sz.re * w3), (float)((double)sz.im * w3)};
    double perp, parl;
    intens(sx, sy, sz, xl, yl, zl, &perp, &parl);
    out[0] = perp;
    out[1] = parl;
    return true;
}

// Pauli expansion of t[i][j] (1-based) into re[p][q], im[p][q] (1-based).
inline void expand(const double t[4][4], double re[5][5], double im[5][5]) {
    re[1][1] = t[3][3];             im[1][1] = 0;
    re[1][2] = t[3][1];             im[1][2] = -t[3][2];
    re[1][3] = t[1][3];             im[1][3] = -t[2][3];
    re[1][4] = t[1][1] - t[2][2];   im[1][4] = -t[1][2] - t[2][1];
    re[2][1] = t[3][1];             im[2][1] = t[3][2];
    re[2][2] = -t[3][3];            im[2][2] = 0;
    re[2][3] = t[1][1] + t[2][2];   im[2][3] = t[1][2] - t[2][1];
    re[2][4] = -t[1][3];            im[2][4] = t[2][3];
    re[3][1] = t[1][3];             im[3][1] = t[2][3];
    re[3][2] = t[1][1] + t[2][2];   im[3][2] = -(t[1][2] - t[2][1]);
    re[3][3] = -t[3][3];            im[3][3] = 0;
    re[3][4] = -t[3][1];            im[3][4] = t[3][2];
    re[4][1] = t[1][1] - t[2][2];   im[4][1] = t[1][2] + t[2][1];
    re[4][2] = -t[1][3];            im[4][2] = -t[2][3];
    re[4][3] = -t[3][1];            im[4][3] = -t[3][2];
    re[4][4] = t[3][3];             im[4][4] = 0;
}

inline void couplemat(const double *ga, const double *gb, const double *rvec, double r,
                      double *zmreal, double *zmimag) {
    const double c1 = (double)4.668909e-5f, c2 = (double)9274.01f;
    double dreal1[5][5] = {}, dimag1[5][5] = {}, dreal2[5][5] = {}, dimag2[5][5] = {};
    double zr[5][5] = {}, zi[5][5] = {};
    double GA[4], GB[4][4], RV[4];
    for (int i = 1; i <= 3; ++i) GA[i] = ga[i - 1], RV[i] = rvec[i - 1];
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) GB[i][j] = gb[(j - 1) * 3 + (i - 1)];
    double t1[4][4], t2[4][4], a[4], b[4];
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) t1[i][j] = GA[i] * GB[i][j];
    expand(t1, dreal1, dimag1);
    for (int p = 1; p <= 4; ++p)
        for (int q = 1; q <= 4; ++q) dreal1[p][q] = dreal1[p][q] * 0.25;
    for (int p = 1; p <= 4; ++p)
        for (int q = 1; q <= 4; ++q) dimag1[p][q] = dimag1[p][q] * 0.25;
    for (int i = 1; i <= 3; ++i) a[i] = RV[i] * GA[i];
    for (int j = 1; j <= 3; ++j) b[j] = (RV[1] * GB[1][j] + RV[2] * GB[2][j]) + RV[3] * GB[3][j];
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) t2[i][j] = a[i] * b[j];
    expand(t2, dreal2, dimag2);
    for (int p = 1; p <= 4; ++p)
        for (int q = 1; q <= 4; ++q) dreal2[p][q] = dreal2[p][q] * 0.25;
    for (int p = 1; p <= 4; ++p)
        for (int q = 1; q <= 4; ++q) dimag2[p][q] = dimag2[p][q] * 0.25;
    for (int p = 1; p <= 4; ++p)
        for (int q = 1; q <= 4; ++q) dreal2[p][q] = -((3.0 * dreal2[p][q]) / (r * r));
    for (int p = 1; p <= 4; ++p)
        for (int q = 1; q <= 4; ++q) dimag2[p][q] = -((3.0 * dimag2[p][q]) / (r * r));
    for (int p = 1; p <= 4; ++p)
        for (int q = 1; q <= 4; ++q)
            zr[p][q] = zr[p][q] + ((c1 * c2) * (dreal1[p][q] + dreal2[p][q])) / ((r * r) * r);
    for (int p = 1; p <= 4; ++p)
        for (int q = 1; q <= 4; ++q)
            zi[p][q] = zi[p][q] + ((c1 * c2) * (dimag1[p][q] + dimag2[p][q])) / ((r * r) * r);
    for (int q = 1; q <= 4; ++q)
        for (int p = 1; p <= 4; ++p) {
            zmreal[(q - 1) * 4 + (p - 1)] = zr[p][q];
            zmimag[(q - 1) * 4 + (p - 1)] = zi[p][q];
        }
}

inline void fieldmat(const double *f1, const double *f2, double *breala, double *bimaga) {
    const double c = (double)4.668909e-5f;
    double br[5][5] = {}, bi[5][5] = {};
    double hx = ((c * f2[0]) * f1[0]) * 0.5;
    double hy = ((c * f2[1]) * f1[1]) * 0.5;
    double hz = ((c * f2[2]) * f1[2]) * 0.5;
    br[1][1] = hz;
    br[1][3] = hx;
    br[2][2] = br[1][1];
    br[2][4] = br[1][3];
    br[3][3] = -br[1][1];
    br[4][4] = -br[1][1];
    br[3][1] = br[1][3];
    br[4][2] = br[2][4];
    bi[1][3] = -hy;
    bi[2][4] = bi[1][3];
    bi[3][1] = -bi[1][3];
    bi[4][2] = -bi[2][4];
    for (int q = 1; q <= 4; ++q)
        for (int p = 1; p <= 4; ++p) {
            breala[(q - 1) * 4 + (p - 1)] = br[p][q];
            bimaga[(q - 1) * 4 + (p - 1)] = bi[p][q];
        }
}

}  // namespace reference

#endif
