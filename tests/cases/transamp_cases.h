// The table of transamp cases, shared by every build and runner.
#ifndef SPINPAIR_TESTS_TRANSAMP_CASES_H
#define SPINPAIR_TESTS_TRANSAMP_CASES_H

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace cases {

// An eigenvector matrix, column-major, column k = eigenstate k.
struct Eigenvectors {
    double re[16];
    double im[16];
};

// Each eigenstate a basis state.
inline const Eigenvectors kIdentity = {
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}};

// Eigenvector 1 multiplied by i.
inline const Eigenvectors kFirstTimesI = {
    {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {1, 0, 0, 0}};

// Columns 1 and 3 mix states 1 and 3 with h = 1/sqrt(2) given as a double;
// in single precision h*h + h*h is 1 - 2^-24, in double it is 1 within 1e-16.
constexpr double kH = 0.7071067811865476;
inline const Eigenvectors kMixed13 = {
    {kH, 0, kH, 0, 0, 1, 0, 0, kH, 0, -kH, 0, 0, 0, 0, 1}, {}};

// Column 1 = (1, 0, 2, 0): with g = (0.4, 0, 0.4) the moment of state 1 with
// itself is SX = 0.8, SZ = -0.6, nearly perpendicular to (0.6, 0, 0.8).
inline const Eigenvectors kCancelling = {
    {1, 0, 2, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}};

// A complex matrix that is not symmetric: reading CM by rows instead of
// columns, dividing by -i instead of i, or keeping the vectors in double
// changes every result below.
inline const Eigenvectors kGeneral = {
    {0.6, 0, 0.8, 0.1, 0, 1, 0, 0.2, -0.8, 0.3, 0, 0, 0, 0, 0.1, 1},
    {0.1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.6, 0, 0, 0, 0, 0}};

// Columns 2 and 4 hold values beyond single range, a NaN and a subnormal:
// all 16 elements are converted, but only columns 1 and 3 reach a 1-3 result.
inline const Eigenvectors kWildUnusedColumns = {
    {1, 0, 0, 0, 1e300, NAN, -1e39, 0x1p-1074, 0, 0, 1, 0, 3.5e38, 0, 0, 1},
    {0, 0, 0, 0, -INFINITY, 0, 0, 0, 0, 0, 0, 0, 0, 1e-310, 0, 0}};

struct TransampCase {
    const char *name;
    int32_t spinb, state1, state2;
    double dircos[3];
    double g[3];
    const Eigenvectors *vectors;
    double perp, parl;  // NaN: a quiet NaN with the sign bit clear
    const char *report; // expected standard error, "" for a valid call
};

inline const std::vector<TransampCase> &transamp_cases() {
    static const std::vector<TransampCase> table = {
        {"A_1_3_field_z", 0, 1, 3, {0, 0, 1}, {2, 2, 2}, &kIdentity, 1.0, 0.0, ""},
        {"A_1_3_field_x", 0, 1, 3, {1, 0, 0}, {2, 2, 2}, &kIdentity, 0.5, 1.0, ""},
        {"B_1_3_is_a_spin_A_transition", 1, 1, 3, {0, 0, 1}, {2, 2, 2}, &kIdentity, 0.0, 0.0, ""},
        {"B_1_2", 1, 1, 2, {0, 0, 1}, {2, 2, 2}, &kIdentity, 1.0, 0.0, ""},
        {"A_2_4", 0, 2, 4, {0, 0, 1}, {2, 2, 2}, &kIdentity, 1.0, 0.0, ""},
        {"B_minus7_3_4", -7, 3, 4, {0, 0, 1}, {2, 2, 2}, &kIdentity, 1.0, 0.0, ""},
        {"B_INT_MIN_1_2", INT32_MIN, 1, 2, {0, 0, 1}, {2, 2, 2}, &kIdentity, 1.0, 0.0, ""},
        {"A_1_2_is_a_spin_B_transition", 0, 1, 2, {0, 0, 1}, {2, 2, 2}, &kIdentity, 0.0, 0.0, ""},
        {"A_1_1_diagonal", 0, 1, 1, {0, 0, 1}, {2, 2, 2}, &kIdentity, 0.0, 1.0, ""},
        {"A_3_1_states_exchanged", 0, 3, 1, {0, 0, 1}, {2, 2, 2}, &kIdentity, 1.0, 0.0, ""},
        {"A_1_3_first_vector_times_i", 0, 1, 3, {0, 0, 1}, {2, 2, 2}, &kFirstTimesI, 1.0, 0.0, ""},
        {"single_precision_1_1", 0, 1, 1, {0, 0, 1}, {2, 2, 2}, &kMixed13, 0x1.fffffcp-2, 0.0, ""},
        {"single_precision_1_3", 0, 1, 3, {0, 0, 1}, {2, 2, 2}, &kMixed13, 0x1.fffffcp-2, 0x1.fffffcp-1, ""},
        // SX = single(0.5 * 0.2) = 0.1f alone: PARL = single(0.1f * 0.1f formed in double).
        {"single_sum_field_x", 0, 1, 3, {1, 0, 0}, {0.2, 0, 2}, &kIdentity, 0.0,
         static_cast<double>(static_cast<float>(static_cast<double>(0.1f) * static_cast<double>(0.1f))), ""},
        {"single_sum_field_y", 0, 1, 3, {0, 1, 0}, {0.2, 0, 2}, &kIdentity,
         0.5 * static_cast<double>(static_cast<float>(static_cast<double>(0.1f) * static_cast<double>(0.1f))), 0.0, ""},
        // Residue of the single-precision sums; double sums give another value.
        {"cancellation_residue", 0, 1, 1, {0.6, 0, 0.8}, {0.4, 0, 0.4}, &kCancelling, 0.5, 0x1.eb852p-29, ""},
        // Directions used as passed: not normalised.
        {"zero_direction", 0, 1, 3, {0, 0, 0}, {2, 2, 2}, &kIdentity, 1.0, 0.0, ""},
        {"direction_of_length_2", 0, 1, 1, {0, 0, 2}, {2, 2, 2}, &kIdentity, 1.5, 4.0, ""},
        {"general_A_1_3", 0, 1, 3, {0.48, 0.6, 0.64}, {2.0023, 2.0031, 1.9987}, &kGeneral,
         0x1.0aa6eap-1, 0x1.725a4cp-2, ""},
        {"general_B_1_3", 1, 1, 3, {0.48, 0.6, 0.64}, {2.0023, 2.0031, 1.9987}, &kGeneral,
         0x1.e34f6cp-3, 0x1.2999bp-3, ""},
        {"general_A_2_4", 0, 2, 4, {0.48, 0.6, 0.64}, {2.0023, 2.0031, 1.9987}, &kGeneral,
         0x1.8f5484p-1, 0x1.f11ea2p-2, ""},
        {"general_B_3_1", 5, 3, 1, {0.48, 0.6, 0.64}, {2.0023, 2.0031, 1.9987}, &kGeneral,
         0x1.e34f6cp-3, 0x1.2999bp-3, ""},
        {"general_A_1_1", 0, 1, 1, {0.48, 0.6, 0.64}, {2.0023, 2.0031, 1.9987}, &kGeneral,
         0x1.fc732ep-2, 0x1.1bb538p-5, ""},
        {"non_finite_g_gives_nan", 0, 1, 3, {0, 0, 1}, {INFINITY, 2, 0}, &kIdentity, NAN, NAN, ""},
        {"wild_values_in_unused_columns", 0, 1, 3, {0, 0, 1}, {2, 2, 2}, &kWildUnusedColumns, 1.0, 0.0, ""},
        // 3.5e38 rounds to single infinity: inf * 0 makes the moment NaN.
        {"used_column_beyond_single_range", 0, 4, 2, {0, 0, 1}, {2, 2, 2}, &kWildUnusedColumns, NAN, NAN, ""},
        // State indices outside 1..4: report, NaN results, nothing read.
        {"state1_zero", 0, 0, 3, {0, 0, 1}, {2, 2, 2}, &kIdentity, NAN, NAN,
         "transamp: subscript 2 of array CM is 0, below its lower bound 1\n"},
        {"state2_five", 0, 1, 5, {0, 0, 1}, {2, 2, 2}, &kIdentity, NAN, NAN,
         "transamp: subscript 2 of array CM is 5, above its upper bound 4\n"},
        {"both_out_of_range_extremes", 1, INT32_MIN, INT32_MAX, {0, 0, 1}, {2, 2, 2}, &kIdentity, NAN, NAN,
         "transamp: subscript 2 of array CM is -2147483648, below its lower bound 1\n"
         "transamp: subscript 2 of array CM is 2147483647, above its upper bound 4\n"},
        {"state1_minus_one", 0, -1, 1, {0, 0, 1}, {2, 2, 2}, &kIdentity, NAN, NAN,
         "transamp: subscript 2 of array CM is -1, below its lower bound 1\n"},
    };
    return table;
}

}  // namespace cases

#endif
