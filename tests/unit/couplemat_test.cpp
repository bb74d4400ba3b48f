#include "common.h"

namespace {

class CouplematTable : public testing::TestWithParam<cases::CouplematCase> {};

TEST_P(CouplematTable, Bits) { EXPECT_EQ(drivers::check_couplemat_case(GetParam(), couplemat), ""); }

INSTANTIATE_TEST_SUITE_P(Table, CouplematTable, testing::ValuesIn(cases::couplemat_cases()),
                         row_name<cases::CouplematCase>);

TEST(Couplemat, MatchesReferenceOnRandomAndAdversarialInputs) {
    EXPECT_EQ(drivers::compare_couplemat(couplemat, 0xc0de, random_count()), "");
}

// -R gives the exact negation, element by element, for any inputs.
TEST(Couplemat, NegativeDistanceNegatesExactly) {
    harness::Rng rng(5);
    for (int n = 0; n < 2000; ++n) {
        double ga[3], gb[9], rvec[3];
        for (double &x : ga) x = rng.uniform(1.9, 2.4);
        for (double &x : gb) x = rng.uniform(-0.5, 2.4);
        for (double &x : rvec) x = rng.uniform(-20, 20);
        const double r = rng.uniform(0.5, 40);
        double pr[16], pi[16], nr[16], ni[16];
        couplemat(ga, gb, rvec, r, pr, pi);
        couplemat(ga, gb, rvec, -r, nr, ni);
        std::string log;
        for (int k = 0; k < 16; ++k) {
            harness::expect_same(log, "ZMREAL[" + std::to_string(k) + "]", nr[k], 0.0 + -pr[k]);
            harness::expect_same(log, "ZMIMAG[" + std::to_string(k) + "]", ni[k], 0.0 + -pi[k]);
        }
        ASSERT_EQ(log, "") << "R = " << harness::hex(r);
    }
}

// No result depends on an earlier call.
TEST(Couplemat, NoMemoryOfEarlierCalls) {
    const cases::CouplematCase &first = cases::couplemat_cases().front();
    const double wild[3] = {NAN, 1e308, -0.0}, wild_gb[9] = {NAN, 1, 2, 3, INFINITY, 5, 6, 7, 8};
    double zr[16], zi[16];
    couplemat(wild, wild_gb, wild, 0.0, zr, zi);
    EXPECT_EQ(drivers::check_couplemat_case(first, couplemat), "");
}

}  // namespace
