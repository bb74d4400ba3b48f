// libFuzzer target for couplemat: any bit pattern in every double, R included.
#include "fuzz_common.h"
#include "spinpair.h"

namespace {
struct Args {
    double ga[3], gb[9], rvec[3], r;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Args a;
    take(data, size, a);
    const Args before = a;
    double zr[16], zi[16], zr2[16], zi2[16];
    poison(zr);
    poison(zi);
    couplemat(a.ga, a.gb, a.rvec, a.r, zr, zi);
    check_written(zr, "ZMREAL");
    check_written(zi, "ZMIMAG");
    FUZZ_CHECK(std::memcmp(&a, &before, sizeof a) == 0, "an input was written");

    // Mirrored elements come from the same value (ZMREAL) or its negation
    // (ZMIMAG) through the same operations, for every input.
    for (int p = 1; p <= 4; ++p)
        for (int q = p + 1; q <= 4; ++q) {
            const double re = zr[at(p, q)], im = zi[at(p, q)];
            FUZZ_CHECK(harness::bits(zr[at(q, p)]) == harness::bits(re) || (std::isnan(re) && std::isnan(zr[at(q, p)])),
                       "ZMREAL(%d,%d) != ZMREAL(%d,%d)", q, p, p, q);
            if (std::isnan(im))
                FUZZ_CHECK(std::isnan(zi[at(q, p)]), "ZMIMAG(%d,%d) not NaN", q, p);
            else if (im == 0.0)
                FUZZ_CHECK(harness::bits(zi[at(q, p)]) == 0 && harness::bits(im) == 0, "ZMIMAG zero not +0 at (%d,%d)", p, q);
            else
                FUZZ_CHECK(zi[at(q, p)] == -im, "ZMIMAG(%d,%d) != -ZMIMAG(%d,%d)", q, p, p, q);
        }
    // A zero, finite prefactor leaves a +0 diagonal in ZMIMAG and the
    // (X, -X, -X, X) pattern in ZMREAL.
    const double rr = a.r * a.r, rrr = rr * a.r;
    if (std::isfinite(rr) && rr != 0.0 && std::isfinite(rrr) && rrr != 0.0)
        for (int p = 1; p <= 4; ++p) FUZZ_CHECK(harness::bits(zi[at(p, p)]) == 0, "ZMIMAG(%d,%d) not +0", p, p);
    const double x = zr[at(1, 1)];
    if (!std::isnan(x)) {
        FUZZ_CHECK(harness::bits(zr[at(4, 4)]) == harness::bits(x), "ZMREAL(4,4) != ZMREAL(1,1)");
        FUZZ_CHECK(zr[at(2, 2)] == -x && zr[at(3, 3)] == -x, "ZMREAL(2,2), (3,3) != -ZMREAL(1,1)");
    }

    poison(zr2);
    poison(zi2);
    couplemat(a.ga, a.gb, a.rvec, a.r, zr2, zi2);
    FUZZ_CHECK(std::memcmp(zr, zr2, sizeof zr) == 0 && std::memcmp(zi, zi2, sizeof zi) == 0,
               "a repeated call gave other bits");
    return 0;
}
