// GoogleTest glue for the shared tables and drivers.
#ifndef SPINPAIR_TESTS_UNIT_COMMON_H
#define SPINPAIR_TESTS_UNIT_COMMON_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "drivers.h"
#include "spinpair.h"

// How many random inputs each comparison draws (SPINPAIR_RANDOM_COUNT).
inline int random_count() {
    const char *s = std::getenv("SPINPAIR_RANDOM_COUNT");
    return s ? std::atoi(s) : 40000;
}

// Test names and failure messages show a row by its name alone.
namespace cases {
inline void PrintTo(const TransampCase &c, std::ostream *os) { *os << c.name; }
inline void PrintTo(const CouplematCase &c, std::ostream *os) { *os << c.name; }
inline void PrintTo(const FieldmatCase &c, std::ostream *os) { *os << c.name; }
}  // namespace cases

template <class Row>
std::string row_name(const testing::TestParamInfo<Row> &info) {
    return info.param.name;
}

#endif
