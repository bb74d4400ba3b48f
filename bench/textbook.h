// What a user would write instead of the libraries: the same matrices from
// Kronecker products of Pauli matrices in std::complex<double>, and the
// transition moments from full 4x4 operator-times-vector products.
#ifndef SPINPAIR_BENCH_TEXTBOOK_H
#define SPINPAIR_BENCH_TEXTBOOK_H

#include <array>
#include <cmath>
#include <complex>

namespace textbook {

using cd = std::complex<double>;
using M2 = std::array<std::array<cd, 2>, 2>;
using M4 = std::array<std::array<cd, 4>, 4>;

inline const std::array<M2, 4> &pauli() {  // identity, x, y, z
    static const std::array<M2, 4> p = {{{{{1, 0}, {0, 1}}},
                                         {{{0, 1}, {1, 0}}},
                                         {{{0, cd(0, -1)}, {cd(0, 1), 0}}},
                                         {{{1, 0}, {0, -1}}}}};
    return p;
}

inline M4 kron(const M2 &a, const M2 &b) {
    M4 m{};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                for (int l = 0; l < 2; ++l) m[2 * i + k][2 * j + l] = a[i][j] * b[k][l];
    return m;
}

inline void add_scaled(M4 &acc, const M4 &m, cd s) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) acc[r][c] += s * m[r][c];
}

inline void to_split(const M4 &m, double *re, double *im) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) re[c * 4 + r] = m[r][c].real(), im[c * 4 + r] = m[r][c].imag();
}

constexpr double kC = 4.668908877647482e-05;
constexpr double kK = 4.668908877647482e-05 * 9274.009765625;

// C sum_k g_k B_k S^A_k.
inline void fieldmat(const double *g, const double *B, double *re, double *im) {
    M4 h{};
    for (int k = 0; k < 3; ++k) add_scaled(h, kron(pauli()[k + 1], pauli()[0]), 0.5 * kC * g[k] * B[k]);
    to_split(h, re, im);
}

// (K/R^3) sum_ij [gA_i gB_ij - 3/R^2 a_i b_j] S^A_i S^B_j.
inline void couplemat(const double *gA, const double *gB, const double *r, double R, double *re, double *im) {
    M4 h{};
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) a[i] = r[i] * gA[i];
    for (int j = 0; j < 3; ++j) b[j] = r[0] * gB[j * 3] + r[1] * gB[j * 3 + 1] + r[2] * gB[j * 3 + 2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double t = gA[i] * gB[j * 3 + i] - 3.0 / (R * R) * a[i] * b[j];
            add_scaled(h, kron(pauli()[i + 1], pauli()[j + 1]), 0.25 * kK / (R * R * R) * t);
        }
    to_split(h, re, im);
}

// M_k = <a| g_k S_k |b> with full 4x4 products; PERP and PARL.
inline void transamp(int spinb, int a, int b, const double *n, const double *g, const double *evr,
                     const double *evi, double *out) {
    cd va[4], vb[4], M[3];
    for (int r = 0; r < 4; ++r) {
        va[r] = cd(evr[(a - 1) * 4 + r], evi[(a - 1) * 4 + r]);
        vb[r] = cd(evr[(b - 1) * 4 + r], evi[(b - 1) * 4 + r]);
    }
    for (int k = 0; k < 3; ++k) {
        const M4 S = spinb == 0 ? kron(pauli()[k + 1], pauli()[0]) : kron(pauli()[0], pauli()[k + 1]);
        cd Sb[4] = {};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) Sb[r] += 0.5 * S[r][c] * vb[c];
        M[k] = 0;
        for (int r = 0; r < 4; ++r) M[k] += std::conj(va[r]) * Sb[r];
        M[k] *= g[k];
    }
    const cd along = n[0] * M[0] + n[1] * M[1] + n[2] * M[2];
    const double total = std::norm(M[0]) + std::norm(M[1]) + std::norm(M[2]);
    out[1] = std::norm(along);
    out[0] = std::fabs(0.5 * (total - out[1]));
}

}  // namespace textbook

#endif
