// Shared pieces of the libFuzzer targets: arguments from raw bytes, and a
// check that aborts (so that libFuzzer keeps the input) on any violation.
#ifndef SPINPAIR_FUZZ_COMMON_H
#define SPINPAIR_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness.h"

// Fills `out` from the input bytes; missing bytes are zero.
template <class T>
void take(const uint8_t *&data, size_t &size, T &out) {
    std::memset(&out, 0, sizeof out);
    const size_t n = size < sizeof out ? size : sizeof out;
    std::memcpy(&out, data, n);
    data += n;
    size -= n;
}

#define FUZZ_CHECK(cond, ...)                                             \
    do {                                                                  \
        if (!(cond)) {                                                    \
            std::fprintf(stdout, "check failed: %s: ", #cond);            \
            std::fprintf(stdout, __VA_ARGS__);                            \
            std::fputc('\n', stdout);                                     \
            std::fflush(stdout);                                          \
            std::abort();                                                 \
        }                                                                 \
    } while (0)

// Element (p,q) of a column-major 4x4 array, p and q from 1.
inline int at(int p, int q) { return (q - 1) * 4 + (p - 1); }

template <size_t N>
void poison(double (&a)[N]) {
    for (double &x : a) x = harness::poison();
}

template <size_t N>
void check_written(const double (&a)[N], const char *name) {
    for (size_t k = 0; k < N; ++k)
        FUZZ_CHECK(harness::bits(a[k]) != harness::kPoisonBits, "%s[%zu] unwritten", name, k);
}

#endif
