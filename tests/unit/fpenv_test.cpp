// The routines leave the caller's floating-point environment alone: the
// rounding mode, the exception masks and (on x86 and aarch64) the control
// registers are the same after each call as before, also when a call is
// made under a non-default rounding mode (whose results are unspecified).
#include <cfenv>
#include <csignal>
#include <cstdint>

#include "common.h"

namespace {

struct ControlState {
    int rounding;
#if defined(__GLIBC__)
    int enabled_traps;
#endif
    uint64_t control;  // x87 control word and MXCSR control bits, or FPCR
};

ControlState control_state() {
    ControlState s{};
    s.rounding = std::fegetround();
#if defined(__GLIBC__)
    s.enabled_traps = fegetexcept();
#endif
#if defined(__x86_64__) || defined(__i386__)
    uint16_t cw;
    uint32_t mxcsr;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    s.control = (static_cast<uint64_t>(cw) << 32) | (mxcsr & ~0x3fu);  // not the sticky flags
#elif defined(__aarch64__)
    uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    s.control = fpcr;
#endif
    return s;
}

void call_all(double R) {
    const cases::TransampCase &t = cases::transamp_cases().front();
    double out[2], zr[16], zi[16];
    transamp(1, 2, 4, t.dircos, t.g, t.vectors->re, t.vectors->im, out);
    const double ga[3] = {2.0023, 2.05, 2.2}, gb[9] = {2, 0.1, 0, 0, 2, 0, 0, 0, 2.1}, r[3] = {3, 4, 5};
    couplemat(ga, gb, r, R, zr, zi);
    const double field[3] = {1e300, -3e-310, 3400};
    fieldmat(ga, field, zr, zi);
}

TEST(FloatingPointEnvironment, ControlStateUnchangedUnderEveryRoundingMode) {
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        const ControlState before = control_state();
        for (double R : {7.0710678118654755, 0.0, -1e-200})  // R = 0 divides by zero
            call_all(R);
        const ControlState after = control_state();
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(after.rounding, mode);
        EXPECT_EQ(after.control, before.control) << "rounding mode " << mode;
#if defined(__GLIBC__)
        EXPECT_EQ(after.enabled_traps, before.enabled_traps);
#endif
    }
}

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__))
// A host that unmasks the division-by-zero or invalid exception gets SIGFPE
// from couplemat when R = 0 (0/0 and x/0 in the second term); with the
// default masks the outputs are infinite or NaN and nothing traps.
TEST(FloatingPointEnvironment, UnmaskedExceptionsTrapOnZeroDistance) {
#if defined(SPINPAIR_UNDER_EMULATOR)
    GTEST_SKIP() << "qemu-user does not raise floating-point traps";
#endif
    // SIGFPE kills the process; under AddressSanitizer its handler reports
    // the FPE and exits instead.  Either way the call does not return.
    EXPECT_DEATH(
        {
            feenableexcept(FE_DIVBYZERO | FE_INVALID);
            call_all(0.0);
            std::exit(0);
        },
        "");
}
#endif

}  // namespace
