// Bit-level comparison and adversarial inputs shared by every test runner:
// the GoogleTest suites (native, sanitizers, cross builds under qemu) and the
// Win32 host under wine.
#ifndef SPINPAIR_TESTS_HARNESS_H
#define SPINPAIR_TESTS_HARNESS_H

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace harness {

inline uint64_t bits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
inline double from_bits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}
inline bool sign_bit(double x) { return (bits(x) >> 63) != 0; }

inline std::string hex(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a [%016llx]", x, static_cast<unsigned long long>(bits(x)));
    return buf;
}

// Appends a line to `log` unless got and want are the same bits.  A NaN
// wanted is met by any NaN: the sign and payload of a NaN that arithmetic
// produces differ between processors, and the results' contract leaves them
// open (where it fixes the sign, the caller checks it separately).
inline void expect_same(std::string &log, const std::string &what, double got, double want) {
    const bool ok = std::isnan(want) ? std::isnan(got) : bits(got) == bits(want);
    if (!ok) log += what + ": got " + hex(got) + ", want " + hex(want) + "\n";
}

// Poison for output arrays: a NaN pattern that no routine produces.
constexpr uint64_t kPoisonBits = 0x7ff4dead0000beefULL;
inline double poison() { return from_bits(kPoisonBits); }

// Small, portable generator (xorshift64*), so that every platform draws
// the same inputs from the same seed.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed ? seed : 0x9e3779b97f4a7c15ULL) {}
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545f4914f6cdd1dULL;
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * (static_cast<double>(next() >> 11) * 0x1p-53);
    }
};

// A double drawn to stress the arithmetic: mostly ordinary magnitudes, with
// signed zeros, infinities, NaNs, subnormals of both precisions, values
// beyond single range, single-precision halfway points and raw bit patterns.
inline double adversarial(Rng &rng) {
    static const double special[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, 2.0, INFINITY, -INFINITY, NAN, -NAN,
        DBL_MAX, -DBL_MAX, DBL_MIN, 0x1p-1074, -0x1p-1074, 0x1p-1060,
        FLT_MAX, static_cast<double>(FLT_MAX) * 2.0, -static_cast<double>(FLT_MAX) * 1.0000001,
        static_cast<double>(FLT_MIN), 0x1p-149, 0x1p-150, 0x1.8p-149, 1e-45, 1e39, -1e300, 1e-300,
        1.0 + 0x1p-24, 1.0 + 0x1.8p-23, 0.1, 0.7071067811865476, 4.668909e-5, 3.0e38, 3.5e38};
    switch (rng.below(8)) {
        case 0: return special[rng.below(sizeof special / sizeof special[0])];
        case 1: return from_bits(rng.next());
        case 2: {  // a value halfway between two adjacent floats
            const float f = static_cast<float>(rng.uniform(-4.0, 4.0));
            const float g = std::nextafter(f, INFINITY);
            return (static_cast<double>(f) + static_cast<double>(g)) * 0.5;
        }
        case 3: return rng.uniform(-1e6, 1e6) * std::ldexp(1.0, static_cast<int>(rng.below(600)) - 300);
        default: return rng.uniform(-2.5, 2.5);
    }
}

// A 32-bit integer from the whole range, with the boundaries well represented.
inline int32_t any_int32(Rng &rng) {
    static const int32_t special[] = {INT32_MIN, INT32_MIN + 1, -7, -1, 0, 1, 2, 3, 4, 5, INT32_MAX};
    if (rng.below(2)) return special[rng.below(sizeof special / sizeof special[0])];
    return static_cast<int32_t>(static_cast<uint32_t>(rng.next()));
}

}  // namespace harness

#endif
