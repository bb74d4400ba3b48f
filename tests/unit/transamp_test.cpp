#include <climits>
#include <string>

#include "common.h"

namespace {

class TransampTable : public testing::TestWithParam<cases::TransampCase> {};

TEST_P(TransampTable, BitsAndReport) {
    const cases::TransampCase &c = GetParam();
    testing::internal::CaptureStderr();
    const std::string failures = drivers::check_transamp_case(c, transamp);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures, "");
    EXPECT_EQ(report, c.report);
}

INSTANTIATE_TEST_SUITE_P(Table, TransampTable, testing::ValuesIn(cases::transamp_cases()),
                         row_name<cases::TransampCase>);

TEST(Transamp, MatchesReferenceOnRandomAndAdversarialInputs) {
    EXPECT_EQ(drivers::compare_transamp(transamp, 0x7a11, random_count()), "");
}

// Every out-of-range index across the 32-bit range: one line per bad index,
// NaN results, and the eigenvector arrays never read (they are null here,
// so reading them would crash).
TEST(Transamp, BadIndicesAcrossTheIntegerRange) {
    const int32_t bad[] = {INT32_MIN, INT32_MIN + 1, -65536, -2, -1, 0, 5, 6, 1 << 20, INT32_MAX - 1, INT32_MAX};
    const double dircos[3] = {0, 0, 1}, g[3] = {2, 2, 2};
    for (int32_t k : bad) {
        for (int which = 0; which < 2; ++which) {
            const int32_t s1 = which == 0 ? k : 2, s2 = which == 0 ? 3 : k;
            double out[2] = {1.0, 1.0};
            testing::internal::CaptureStderr();
            transamp(0, s1, s2, dircos, g, nullptr, nullptr, out);
            const std::string report = testing::internal::GetCapturedStderr();
            const std::string want = "transamp: subscript 2 of array CM is " + std::to_string(k) +
                                     (k < 1 ? ", below its lower bound 1\n" : ", above its upper bound 4\n");
            EXPECT_EQ(report, want) << "STATE1 " << s1 << ", STATE2 " << s2;
            EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]) && !std::signbit(out[0]) && !std::signbit(out[1]))
                << "STATE1 " << s1 << ", STATE2 " << s2 << ": " << harness::hex(out[0]) << " " << harness::hex(out[1]);
        }
    }
}

TEST(Transamp, ValidCallsPrintNothing) {
    testing::internal::CaptureStderr();
    drivers::compare_transamp(transamp, 99, 500);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
