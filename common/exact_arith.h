// Rounding helpers shared by the three libraries.
//
// The arithmetic of every routine is fixed operation by operation: each
// product, quotient, sum and difference is rounded on its own to the
// precision of its type, never fused and never held wider.  The build sets
// the flags that make the compiler keep to that (cmake/ExactFloatingPoint.cmake);
// these checks stop a translation unit that was compiled without them.
#ifndef SPINPAIR_EXACT_ARITH_H
#define SPINPAIR_EXACT_ARITH_H

#if defined(__FAST_MATH__)
#error "spinpair must not be built with -ffast-math or -Ofast"
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#error "spinpair needs float and double arithmetic without excess precision (x86: -msse2 -mfpmath=sse)"
#endif

namespace spinpair {

// Round a double to the nearest single-precision value (ties to even).
inline float to_single(double v) { return static_cast<float>(v); }

// Widen a single-precision value to double; always exact.
inline double widen(float v) { return static_cast<double>(v); }

}  // namespace spinpair

#endif
