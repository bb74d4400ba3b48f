// The table of couplemat cases, shared by every build and runner.
#ifndef SPINPAIR_TESTS_COUPLEMAT_CASES_H
#define SPINPAIR_TESTS_COUPLEMAT_CASES_H

#include <vector>

#include "split_matrix.h"

namespace cases {

struct CouplematCase {
    const char *name;
    double ga[3];
    double gb[9];  // column-major
    double rvec[3];
    double r;
    bool all_nonfinite;  // every element infinite or NaN; `want` unused
    SplitMatrix want;    // ZMREAL, ZMIMAG
};

// C1 * C2, the dipolar constant in cm^-1 for angstrom, as the routine forms it.
constexpr double kDipolar = 0x1.87a80ep-15 * 9274.009765625;

inline const std::vector<CouplematCase> &couplemat_cases() {
    const double K = kDipolar, D = (10.0 * 10.0) * 10.0;
    const double axial = (K * 2.0) / D, axial_neg = (K * -2.0) / D;
    static const std::vector<CouplematCase> table = {
        {"axial_r_along_z", {2, 2, 2}, {2, 0, 0, 0, 2, 0, 0, 0, 2}, {0, 0, 10}, 10, false,
         {{{1, 1, axial_neg}, {4, 4, axial_neg}, {2, 2, axial}, {3, 3, axial},
           {2, 3, axial}, {3, 2, axial}},
          {}}},
        {"in_plane_r_6_8_0", {2, 2, 2}, {2, 0, 0, 0, 2, 0, 0, 0, 2}, {6, 8, 0}, 10, false,
         {{{1, 1, (K * 1.0) / D}, {4, 4, (K * 1.0) / D},
           {2, 2, (K * -1.0) / D}, {3, 3, (K * -1.0) / D},
           {2, 3, (K * -1.0) / D}, {3, 2, (K * -1.0) / D},
           {1, 4, (K * 0.84) / D}, {4, 1, (K * 0.84) / D}},
          {{1, 4, (K * 2.88) / D}, {4, 1, (K * -2.88) / D}}}},
        // GB(1,2) = 0.1 is the fourth stored double; read row by row it
        // would be GB(2,1) and flip ZMIMAG(2,3) and (3,2).
        {"non_symmetric_gb_read_column_major", {2, 2, 2}, {2, 0, 0, 0.1, 2, 0, 0, 0, 2},
         {0, 0, 10}, 10, false,
         {{{1, 1, axial_neg}, {4, 4, axial_neg}, {2, 2, axial}, {3, 3, axial},
           {2, 3, axial}, {3, 2, axial}},
          {{2, 3, (K * (0.25 * 0.2)) / D}, {4, 1, (K * (0.25 * 0.2)) / D},
           {1, 4, (K * (0.25 * -0.2)) / D}, {3, 2, (K * (0.25 * -0.2)) / D}}}},
        // -R: the second term sees R*R, the prefactor (R*R)*R.
        {"negative_r_negates", {2, 2, 2}, {2, 0, 0, 0, 2, 0, 0, 0, 2}, {0, 0, 10}, -10, false,
         {{{1, 1, axial}, {4, 4, axial}, {2, 2, axial_neg}, {3, 3, axial_neg},
           {2, 3, axial_neg}, {3, 2, axial_neg}},
          {}}},
        // Division, not multiplication by a reciprocal: 3x/(R*R) with R = 3
        // and the cube 27 differ in the last bit from 3x*(1/9), x*(1/27).
        {"divisions_stay_divisions", {2.0023, 2.0023, 2.0023}, {2.0023, 0, 0, 0, 2.0023, 0, 0, 0, 2.0023},
         {0, 0, 3}, 3, false,
         {{{1, 1, (K * ((2.0023 * 2.0023) * 0.25 + -((3.0 * (((3.0 * 2.0023) * (3.0 * 2.0023)) * 0.25)) / (3.0 * 3.0)))) / ((3.0 * 3.0) * 3.0)},
           {4, 4, (K * ((2.0023 * 2.0023) * 0.25 + -((3.0 * (((3.0 * 2.0023) * (3.0 * 2.0023)) * 0.25)) / (3.0 * 3.0)))) / ((3.0 * 3.0) * 3.0)},
           {2, 2, (K * (-(2.0023 * 2.0023) * 0.25 + -((3.0 * (-((3.0 * 2.0023) * (3.0 * 2.0023)) * 0.25)) / (3.0 * 3.0)))) / ((3.0 * 3.0) * 3.0)},
           {3, 3, (K * (-(2.0023 * 2.0023) * 0.25 + -((3.0 * (-((3.0 * 2.0023) * (3.0 * 2.0023)) * 0.25)) / (3.0 * 3.0)))) / ((3.0 * 3.0) * 3.0)},
           {2, 3, (K * (((2.0023 * 2.0023) + (2.0023 * 2.0023)) * 0.25 + -((3.0 * 0.0) / (3.0 * 3.0)))) / ((3.0 * 3.0) * 3.0)},
           {3, 2, (K * (((2.0023 * 2.0023) + (2.0023 * 2.0023)) * 0.25 + -((3.0 * 0.0) / (3.0 * 3.0)))) / ((3.0 * 3.0) * 3.0)}},
          {}}},
        {"zero_distance_is_all_non_finite", {2, 2, 2}, {2, 0, 0, 0, 2, 0, 0, 0, 2}, {0, 0, 10}, 0,
         true, {}},
    };
    return table;
}

}  // namespace cases

#endif
