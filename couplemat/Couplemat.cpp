// couplemat: magnetic point-dipole coupling of spins A and B, in cm^-1.
//
//   H = (C1 C2 / R^3) sum_ij [ GA(i) GB(i,j) - (3/R^2) a(i) b(j) ] S^A_i S^B_j
//   a(i) = RVEC(i) GA(i),   b(j) = sum_k RVEC(k) GB(k,j)
//
// C1 = muB/hc in cm^-1/G and C2 = muB in 1e-27 J/T, which is also
// mu0 muB / (4 pi (1 angstrom)^3) in gauss, so C1 C2 is the dipolar
// constant in cm^-1 for distances in angstrom.  Both are the single-
// precision literals of the original constants, widened.
//
// Each term is a coefficient matrix T(i,j) (component i of spin A, j of
// spin B) expanded over the spin-pair basis as sum_ij T(i,j) sigma^A_i x
// sigma^B_j, then scaled by 1/4 to turn Pauli matrices into spins.  The
// first term is the g-g product, the second the geometric one, scaled by
// -3/R^2; the sum of the two is scaled by C1 C2 / R^3.  Every operation is
// a double-precision one in the written order; the quotients are never
// replaced by products with reciprocals, and a final 0 + x turns -0 into +0.
#include "exact_arith.h"
#include "spinpair.h"

namespace spinpair {
namespace {

constexpr double C1 = static_cast<double>(4.668909e-5f);  // 4.668908877647482e-05
constexpr double C2 = static_cast<double>(9274.01f);      // 9274.009765625

// Element (p,q) of a column-major 4x4 array, p and q from 1.
constexpr int at(int p, int q) { return (q - 1) * 4 + (p - 1); }

// sum_ij T(i,j) sigma^A_i x sigma^B_j over the spin-pair basis, T(i,j) at
// T[i-1][j-1].  Elements combining two coefficients are one rounded sum or
// difference; the mirrored element is the exact copy (RE) or exact
// negation (IM), so the expansion is exactly Hermitian.
struct Expansion {
    double RE[16];
    double IM[16];
};

inline Expansion pauli_expand(const double T[3][3]) {
    const double XX = T[0][0], XY = T[0][1], XZ = T[0][2];
    const double YX = T[1][0], YY = T[1][1], YZ = T[1][2];
    const double ZX = T[2][0], ZY = T[2][1], ZZ = T[2][2];
    const double xx_minus_yy = XX - YY, xx_plus_yy = XX + YY;
    const double xy_plus_yx = XY + YX, xy_minus_yx = XY - YX;

    Expansion E;
    double *RE = E.RE, *IM = E.IM;
    RE[at(1, 1)] = ZZ;           IM[at(1, 1)] = 0.0;
    RE[at(1, 2)] = ZX;           IM[at(1, 2)] = -ZY;
    RE[at(1, 3)] = XZ;           IM[at(1, 3)] = -YZ;
    RE[at(1, 4)] = xx_minus_yy;  IM[at(1, 4)] = -XY - YX;
    RE[at(2, 1)] = ZX;           IM[at(2, 1)] = ZY;
    RE[at(2, 2)] = -ZZ;          IM[at(2, 2)] = 0.0;
    RE[at(2, 3)] = xx_plus_yy;   IM[at(2, 3)] = xy_minus_yx;
    RE[at(2, 4)] = -XZ;          IM[at(2, 4)] = YZ;
    RE[at(3, 1)] = XZ;           IM[at(3, 1)] = YZ;
    RE[at(3, 2)] = xx_plus_yy;   IM[at(3, 2)] = -xy_minus_yx;
    RE[at(3, 3)] = -ZZ;          IM[at(3, 3)] = 0.0;
    RE[at(3, 4)] = -ZX;          IM[at(3, 4)] = ZY;
    RE[at(4, 1)] = xx_minus_yy;  IM[at(4, 1)] = xy_plus_yx;
    RE[at(4, 2)] = -XZ;          IM[at(4, 2)] = -YZ;
    RE[at(4, 3)] = -ZX;          IM[at(4, 3)] = -ZY;
    RE[at(4, 4)] = ZZ;           IM[at(4, 4)] = 0.0;
    return E;
}

}  // namespace
}  // namespace spinpair

extern "C" SPINPAIR_API void SPINPAIR_CALL couplemat(const double GA[3], const double GB[9],
                                                     const double RVEC[3], double R,
                                                     double ZMREAL[16], double ZMIMAG[16]) {
    using namespace spinpair;

    // GB(i,j) is stored column-major: GB[(j-1)*3 + (i-1)].
    auto gb = [GB](int i, int j) { return GB[(j - 1) * 3 + (i - 1)]; };

    // First term: T1(i,j) = GA(i) GB(i,j).
    double T1[3][3];
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) T1[i - 1][j - 1] = GA[i - 1] * gb(i, j);

    // Second term: T2(i,j) = a(i) b(j).
    double a[3], b[3];
    for (int i = 1; i <= 3; ++i) a[i - 1] = RVEC[i - 1] * GA[i - 1];
    for (int j = 1; j <= 3; ++j)
        b[j - 1] = (RVEC[0] * gb(1, j) + RVEC[1] * gb(2, j)) + RVEC[2] * gb(3, j);
    double T2[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) T2[i][j] = a[i] * b[j];

    const Expansion E1 = pauli_expand(T1);
    const Expansion E2 = pauli_expand(T2);

    const double RR = R * R;
    const double RRR = RR * R;
    const double K = C1 * C2;

    // One element of the sum: both terms scaled by 1/4, the second by
    // -3/R^2, their sum by C1 C2 / R^3, then added to +0.
    auto element = [RR, RRR, K](double first, double second) {
        const double d1 = first * 0.25;
        const double d2 = -((3.0 * (second * 0.25)) / RR);
        return 0.0 + (K * (d1 + d2)) / RRR;
    };
    for (int k = 0; k < 16; ++k) ZMREAL[k] = element(E1.RE[k], E2.RE[k]);
    for (int k = 0; k < 16; ++k) ZMIMAG[k] = element(E1.IM[k], E2.IM[k]);
}
