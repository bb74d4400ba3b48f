// The table of fieldmat cases, shared by every build and runner.
#ifndef SPINPAIR_TESTS_FIELDMAT_CASES_H
#define SPINPAIR_TESTS_FIELDMAT_CASES_H

#include <cmath>
#include <vector>

#include "split_matrix.h"

namespace cases {

struct FieldmatCase {
    const char *name;
    double factor1[3];
    double factor2[3];
    SplitMatrix want;  // BREALA, BIMAGA
};

// muB/hc in cm^-1/G: the single-precision 4.668909e-5, widened.
constexpr double kC = 0x1.87a80ep-15;
static_assert(kC == 4.668908877647482e-05, "C is the widened single-precision literal");

inline const std::vector<FieldmatCase> &fieldmat_cases() {
    const double h500 = ((kC * 500.0) * 2.0) * 0.5;  // field 500 G along one axis, g = 2
    static const std::vector<FieldmatCase> table = {
        {"field_along_z", {2, 2, 2}, {0, 0, 500},
         {{{1, 1, h500}, {2, 2, h500}, {3, 3, -h500}, {4, 4, -h500}},
          {{1, 3, -0.0}, {2, 4, -0.0}}}},
        {"field_along_y", {2, 2, 2}, {0, 500, 0},
         {{{3, 3, -0.0}, {4, 4, -0.0}},
          {{1, 3, -h500}, {2, 4, -h500}, {3, 1, h500}, {4, 2, h500}}}},
        {"field_along_x", {2, 2, 2}, {500, 0, 0},
         {{{1, 3, h500}, {2, 4, h500}, {3, 1, h500}, {4, 2, h500}, {3, 3, -0.0}, {4, 4, -0.0}},
          {{1, 3, -0.0}, {2, 4, -0.0}}}},
        {"g_first_rounds_as_C_times_field_then_g", {0, 0, 2.01}, {0, 0, 500},
         {{{1, 1, ((kC * 500.0) * 2.01) * 0.5}, {2, 2, ((kC * 500.0) * 2.01) * 0.5},
           {3, 3, -(((kC * 500.0) * 2.01) * 0.5)}, {4, 4, -(((kC * 500.0) * 2.01) * 0.5)}},
          {{1, 3, -0.0}, {2, 4, -0.0}}}},
        {"field_first_rounds_one_ulp_higher", {0, 0, 500}, {0, 0, 2.01},
         {{{1, 1, 0x1.8063afbd80000p-6}, {2, 2, 0x1.8063afbd80000p-6},
           {3, 3, -0x1.8063afbd80000p-6}, {4, 4, -0x1.8063afbd80000p-6}},
          {{1, 3, -0.0}, {2, 4, -0.0}}}},
        {"nan_in_y_reaches_only_the_y_elements", {2, NAN, 2}, {500, 500, 500},
         {{{1, 1, h500}, {2, 2, h500}, {3, 3, -h500}, {4, 4, -h500},
           {1, 3, h500}, {2, 4, h500}, {3, 1, h500}, {4, 2, h500}},
          {{1, 3, NAN}, {2, 4, NAN}, {3, 1, NAN}, {4, 2, NAN}}}},
        {"infinite_field_and_negative_g", {-2, 0, 1}, {INFINITY, INFINITY, -1e300},
         {{{1, 1, ((kC * -1e300) * 1.0) * 0.5}, {2, 2, ((kC * -1e300) * 1.0) * 0.5},
           {3, 3, -(((kC * -1e300) * 1.0) * 0.5)}, {4, 4, -(((kC * -1e300) * 1.0) * 0.5)},
           {1, 3, -INFINITY}, {2, 4, -INFINITY}, {3, 1, -INFINITY}, {4, 2, -INFINITY}},
          {{1, 3, NAN}, {2, 4, NAN}, {3, 1, NAN}, {4, 2, NAN}}}},
    };
    return table;
}

}  // namespace cases

#endif
