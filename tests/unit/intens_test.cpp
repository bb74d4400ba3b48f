// INTENS on its own: the projections of a given moment, including the
// rounding residues of its single-precision sums.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "harness.h"
#include "intens.h"

namespace {

using spinpair::SCOMPLEX;

struct IntensCase {
    const char *name;
    SCOMPLEX sx, sy, sz;
    double dir[3];
    double perp, parl;
};

constexpr double kR2 = 0.7071067811865476;  // the double nearest sqrt(0.5)

const std::vector<IntensCase> kCases = {
    {"moment_1_minus_i_field_z", {1, 0}, {0, -1}, {0, 0}, {0, 0, 1}, 1.0, 0.0},
    {"moment_1_minus_i_field_x", {1, 0}, {0, -1}, {0, 0}, {1, 0, 0}, 0.5, 1.0},
    {"moment_1_minus_i_field_y", {1, 0}, {0, -1}, {0, 0}, {0, 1, 0}, 0.5, 1.0},
    {"moment_z_field_z", {0, 0}, {0, 0}, {1, 0}, {0, 0, 1}, 0.0, 1.0},
    {"moment_z_field_x", {0, 0}, {0, 0}, {1, 0}, {1, 0, 0}, 0.5, 0.0},
    {"zero_moment", {0, 0}, {0, 0}, {0, 0}, {0.48, 0.6, 0.64}, 0.0, 0.0},
    {"mixed_moment_field_z", {1, 1}, {0, 2}, {-1, 0}, {0, 0, 1}, 3.0, 1.0},
    // Nearest singles to 3.3 and 0.4.
    {"mixed_moment_field_xz", {1, 1}, {0, 2}, {-1, 0}, {0.6, 0, 0.8}, 0x1.a66666p+1, 0x1.99999ap-2},
    {"single_square_field_x", {0.1f, 0}, {0, 0}, {0, 0}, {1, 0, 0}, 0.0, 0x1.47ae16p-7},
    {"single_square_field_y", {0.1f, 0}, {0, 0}, {0, 0}, {0, 1, 0}, 0x1.47ae16p-8, 0.0},
    // Single-precision cross terms and sums leave this residue.
    {"cancellation", {0.8f, 0}, {0, 0}, {-0.6f, 0}, {0.6, 0, 0.8}, 0.5, 0x1.eb852p-29},
    // Residues are returned with the sign cleared.
    {"negative_parallel_residue", {1, 0}, {-1, 0}, {0, 0}, {kR2, kR2, 0}, 1.0, 0x1p-52},
    {"negative_perpendicular_residue", {1, 0}, {1, 0}, {0, 0}, {kR2, kR2, 0}, 0x1p-53, 2.0},
    // k*(re^2 + im^2) would give a PARL one single step lower.
    {"square_term_order", {1.5f, 0.7f}, {0.7f, 0.5f}, {-0.5f, 1.5f}, {0.5, 0.5, kR2}, 0x1.551f8ep+0, 0x1.a85118p+1},
    {"zero_direction", {1, 0}, {0, -1}, {0.5f, 0}, {0, 0, 0}, 1.125, 0.0},
    {"direction_of_length_2", {1, 0}, {0, 0}, {0, 0}, {2, 0, 0}, 1.5, 4.0},
    {"sum_beyond_single_range", {3e38f, 0}, {0, 0}, {0, 0}, {1, 0, 0}, 0.0, INFINITY},
};

inline void PrintTo(const IntensCase &c, std::ostream *os) { *os << c.name; }

class IntensTable : public testing::TestWithParam<IntensCase> {};

TEST_P(IntensTable, Bits) {
    const IntensCase &c = GetParam();
    const SCOMPLEX sx = c.sx, sy = c.sy, sz = c.sz;
    const double xl = c.dir[0], yl = c.dir[1], zl = c.dir[2];
    double perp = harness::poison(), parl = harness::poison();
    spinpair::INTENS(sx, sy, sz, xl, yl, zl, perp, parl);
    std::string log;
    harness::expect_same(log, "PERP", perp, c.perp);
    harness::expect_same(log, "PARL", parl, c.parl);
    EXPECT_EQ(log, "");
}

INSTANTIATE_TEST_SUITE_P(Table, IntensTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<IntensCase> &info) { return info.param.name; });

}  // namespace
