#include "common.h"

namespace {

class FieldmatTable : public testing::TestWithParam<cases::FieldmatCase> {};

TEST_P(FieldmatTable, Bits) { EXPECT_EQ(drivers::check_fieldmat_case(GetParam(), fieldmat), ""); }

INSTANTIATE_TEST_SUITE_P(Table, FieldmatTable, testing::ValuesIn(cases::fieldmat_cases()),
                         row_name<cases::FieldmatCase>);

TEST(Fieldmat, MatchesReferenceOnRandomAndAdversarialInputs) {
    EXPECT_EQ(drivers::compare_fieldmat(fieldmat, 0xf1e1d, random_count()), "");
}

}  // namespace
