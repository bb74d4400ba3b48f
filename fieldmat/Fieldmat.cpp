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

constexpr int at(int p, int q) { return (q - 1) * 4 + (p - 1); }

}  // namespace

extern "C" SPINPAIR_API void SPINPAIR_CALL fieldmat(const double FACTOR1[3], const double FACTOR2[3],
                                                    double BREALA[16], double BIMAGA[16]) {
    const double hx = ((C * FACTOR2[0]) * FACTOR1[0]) * 0.5;
    const double hy = ((C * FACTOR2[1]) * FACTOR1[1]) * 0.5;
    const double hz = ((C * FACTOR2[2]) * FACTOR1[2]) * 0.5;

    for (int k = 0; k < 16; ++k) BREALA[k] = 0.0;
    for (int k = 0; k < 16; ++k) BIMAGA[k] = 0.0;

    BREALA[at(1, 1)] = hz;
    BREALA[at(2, 2)] = hz;
    BREALA[at(3, 3)] = -hz;
    BREALA[at(4, 4)] = -hz;
    BREALA[at(1, 3)] = hx;
    BREALA[at(2, 4)] = hx;
    BREALA[at(3, 1)] = hx;
    BREALA[at(4, 2)] = hx;

    BIMAGA[at(1, 3)] = -hy;
    BIMAGA[at(2, 4)] = -hy;
    BIMAGA[at(3, 1)] = hy;  // -(-hy): the double negation gives hy back
    BIMAGA[at(4, 2)] = hy;
}
