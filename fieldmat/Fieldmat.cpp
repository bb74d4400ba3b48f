// fieldmat: Zeeman matrix of spin A, in cm^-1.
//
//   H = C sum_k (g_k B_k) S^A_k,   C = muB/hc = 4.668908877647482e-05 cm^-1/G
//
// With h_k = C g_k B_k / 2 and spin A the slower index of the basis,
//   H = [  hz    0     hx-ihy  0      ]
//       [  0     hz    0       hx-ihy ]
//       [  hx+ihy 0    -hz     0      ]
//       [  0     hx+ihy 0      -hz    ]
// Each h_k is ((C * FACTOR2_k) * FACTOR1_k) * 0.5, rounded after every
// product; exchanging the two factor vectors can change the last bit.
// Negations flip the sign bit only, so -hz of +0 is -0; the elements with
// no term are +0.
#include "exact_arith.h"
#include "spinpair.h"

namespace {

constexpr double C = static_cast<double>(4.668909e-5f);  // 4.668908877647482e-05

}  // namespace

extern "C" SPINPAIR_API void SPINPAIR_CALL fieldmat(const double FACTOR1[3], const double FACTOR2[3],
                                                    double BREALA[16], double BIMAGA[16]) {
    const double hx = ((C * FACTOR2[0]) * FACTOR1[0]) * 0.5;
    const double hy = ((C * FACTOR2[1]) * FACTOR1[1]) * 0.5;
    const double hz = ((C * FACTOR2[2]) * FACTOR1[2]) * 0.5;

    const double mhz = -hz, mhy = -hy;

    // Every element written once, column by column.
    BREALA[0] = hz;   BREALA[1] = 0.0;  BREALA[2] = hx;   BREALA[3] = 0.0;
    BREALA[4] = 0.0;  BREALA[5] = hz;   BREALA[6] = 0.0;  BREALA[7] = hx;
    BREALA[8] = hx;   BREALA[9] = 0.0;  BREALA[10] = mhz; BREALA[11] = 0.0;
    BREALA[12] = 0.0; BREALA[13] = hx;  BREALA[14] = 0.0; BREALA[15] = mhz;

    BIMAGA[0] = 0.0;  BIMAGA[1] = 0.0;  BIMAGA[2] = hy;   BIMAGA[3] = 0.0;   // (3,1) = -(-hy) = hy
    BIMAGA[4] = 0.0;  BIMAGA[5] = 0.0;  BIMAGA[6] = 0.0;  BIMAGA[7] = hy;    // (4,2)
    BIMAGA[8] = mhy;  BIMAGA[9] = 0.0;  BIMAGA[10] = 0.0; BIMAGA[11] = 0.0;  // (1,3) = -hy
    BIMAGA[12] = 0.0; BIMAGA[13] = mhy; BIMAGA[14] = 0.0; BIMAGA[15] = 0.0;  // (2,4)
}
