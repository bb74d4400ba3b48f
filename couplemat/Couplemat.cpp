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
// sigma^B_j (spin A the slower index; sigma_y = [0 -i; i 0]), then scaled
// by 1/4 to turn Pauli matrices into spins.  The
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

// sum_ij T(i,j) sigma^A_i x sigma^B_j over the spin-pair basis has 32
// elements but only 17 distinct entries: a mirrored real element is the
// same value, and several imaginary ones repeat.  pauli_entries() forms
// those 17 (T(i,j) at T[i-1][j-1]); each output element is then computed
// once per distinct entry and stored wherever that entry stands, which
// gives the bits of computing every element on its own.  Entries that
// combine two coefficients are one rounded sum or difference.
constexpr int kEntries = 18;  // 17 and a copy of the zero, for pairs of lanes

enum Entry {
    RE_ZZ, RE_MZZ, RE_ZX, RE_XZ, RE_XXMYY, RE_XXPYY, RE_MXZ, RE_MZX,
    IM_ZERO, IM_MZY, IM_ZY, IM_MYZ, IM_YZ, IM_MXYMYX, IM_XYPYX, IM_XYMYX, IM_MXYMYX2, IM_PAD
};

inline void pauli_entries(const double T[3][3], double E[kEntries]) {
    const double XX = T[0][0], XY = T[0][1], XZ = T[0][2];
    const double YX = T[1][0], YY = T[1][1], YZ = T[1][2];
    const double ZX = T[2][0], ZY = T[2][1], ZZ = T[2][2];
    E[RE_ZZ] = ZZ;               // (1,1) (4,4)
    E[RE_MZZ] = -ZZ;             // (2,2) (3,3)
    E[RE_ZX] = ZX;               // (1,2) (2,1)
    E[RE_XZ] = XZ;               // (1,3) (3,1)
    E[RE_XXMYY] = XX - YY;       // (1,4) (4,1)
    E[RE_XXPYY] = XX + YY;       // (2,3) (3,2)
    E[RE_MXZ] = -XZ;             // (2,4) (4,2)
    E[RE_MZX] = -ZX;             // (3,4) (4,3)
    E[IM_ZERO] = 0.0;            // the diagonal
    E[IM_MZY] = -ZY;             // (1,2) (4,3)
    E[IM_ZY] = ZY;               // (2,1) (3,4)
    E[IM_MYZ] = -YZ;             // (1,3) (4,2)
    E[IM_YZ] = YZ;               // (2,4) (3,1)
    E[IM_MXYMYX] = -XY - YX;     // (1,4)
    E[IM_XYPYX] = XY + YX;       // (4,1)
    E[IM_XYMYX] = XY - YX;       // (2,3)
    E[IM_MXYMYX2] = -(XY - YX);  // (3,2)
    E[IM_PAD] = 0.0;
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

    double FIRST[kEntries], SECOND[kEntries];
    pauli_entries(T1, FIRST);
    pauli_entries(T2, SECOND);

    // Both terms scaled by 1/4, the second by -3/R^2, their sum by
    // C1 C2 / R^3, then added to +0.
    const double RR = R * R;
    const double RRR = RR * R;
    const double K = C1 * C2;
    double Z[kEntries];
    for (int k = 0; k < kEntries; ++k) {
        const double d1 = FIRST[k] * 0.25;
        const double d2 = -((3.0 * (SECOND[k] * 0.25)) / RR);
        Z[k] = 0.0 + (K * (d1 + d2)) / RRR;
    }

    // Column by column.
    ZMREAL[0] = Z[RE_ZZ];     ZMREAL[1] = Z[RE_ZX];     ZMREAL[2] = Z[RE_XZ];     ZMREAL[3] = Z[RE_XXMYY];
    ZMREAL[4] = Z[RE_ZX];     ZMREAL[5] = Z[RE_MZZ];    ZMREAL[6] = Z[RE_XXPYY];  ZMREAL[7] = Z[RE_MXZ];
    ZMREAL[8] = Z[RE_XZ];     ZMREAL[9] = Z[RE_XXPYY];  ZMREAL[10] = Z[RE_MZZ];   ZMREAL[11] = Z[RE_MZX];
    ZMREAL[12] = Z[RE_XXMYY]; ZMREAL[13] = Z[RE_MXZ];   ZMREAL[14] = Z[RE_MZX];   ZMREAL[15] = Z[RE_ZZ];

    ZMIMAG[0] = Z[IM_ZERO];     ZMIMAG[1] = Z[IM_ZY];       ZMIMAG[2] = Z[IM_YZ];    ZMIMAG[3] = Z[IM_XYPYX];
    ZMIMAG[4] = Z[IM_MZY];      ZMIMAG[5] = Z[IM_ZERO];     ZMIMAG[6] = Z[IM_MXYMYX2]; ZMIMAG[7] = Z[IM_MYZ];
    ZMIMAG[8] = Z[IM_MYZ];      ZMIMAG[9] = Z[IM_XYMYX];    ZMIMAG[10] = Z[IM_ZERO]; ZMIMAG[11] = Z[IM_MZY];
    ZMIMAG[12] = Z[IM_MXYMYX];  ZMIMAG[13] = Z[IM_YZ];      ZMIMAG[14] = Z[IM_ZY];   ZMIMAG[15] = Z[IM_ZERO];
}
