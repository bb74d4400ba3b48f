// Expected split complex matrices, written as the elements that carry a
// value; every other element must be +0.0.
#ifndef SPINPAIR_TESTS_SPLIT_MATRIX_H
#define SPINPAIR_TESTS_SPLIT_MATRIX_H

#include <string>
#include <vector>

#include "harness.h"

namespace cases {

struct Element {
    int row, col;  // 1..4
    double value;
};

struct SplitMatrix {
    std::vector<Element> re;  // unlisted elements: +0.0
    std::vector<Element> im;
};

inline void expand(const std::vector<Element> &elements, double out[16]) {
    for (int k = 0; k < 16; ++k) out[k] = 0.0;
    for (const Element &e : elements) out[(e.col - 1) * 4 + (e.row - 1)] = e.value;
}

// Compares 16 + 16 outputs with the expected matrix, element by element.
inline void expect_matrix(std::string &log, const char *re_name, const char *im_name,
                          const double got_re[16], const double got_im[16],
                          const SplitMatrix &want) {
    double want_re[16], want_im[16];
    expand(want.re, want_re);
    expand(want.im, want_im);
    for (int c = 1; c <= 4; ++c)
        for (int r = 1; r <= 4; ++r) {
            const int k = (c - 1) * 4 + (r - 1);
            const std::string at = "(" + std::to_string(r) + "," + std::to_string(c) + ")";
            harness::expect_same(log, re_name + at, got_re[k], want_re[k]);
            harness::expect_same(log, im_name + at, got_im[k], want_im[k]);
        }
}

}  // namespace cases

#endif
