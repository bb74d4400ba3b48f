// libFuzzer target for fieldmat: any bit pattern in every double.
#include "fuzz_common.h"
#include "spinpair.h"

namespace {
struct Args {
    double f1[3], f2[3];
};
bool same(double a, double b) { return harness::bits(a) == harness::bits(b); }
bool negated(double a, double b) { return harness::bits(a) == (harness::bits(b) ^ 0x8000000000000000ULL); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Args a;
    take(data, size, a);
    const Args before = a;
    double br[16], bi[16], br2[16], bi2[16];
    poison(br);
    poison(bi);
    fieldmat(a.f1, a.f2, br, bi);
    check_written(br, "BREALA");
    check_written(bi, "BIMAGA");
    FUZZ_CHECK(std::memcmp(&a, &before, sizeof a) == 0, "an input was written");

    // Copies are the same bits and negations flip the sign bit alone, NaN or not.
    const double hz = br[at(1, 1)], hx = br[at(1, 3)], mhy = bi[at(1, 3)];
    FUZZ_CHECK(same(br[at(2, 2)], hz) && negated(br[at(3, 3)], hz) && negated(br[at(4, 4)], hz), "BREALA diagonal");
    FUZZ_CHECK(same(br[at(2, 4)], hx) && same(br[at(3, 1)], hx) && same(br[at(4, 2)], hx), "BREALA off-diagonal");
    FUZZ_CHECK(same(bi[at(2, 4)], mhy) && negated(bi[at(3, 1)], mhy) && negated(bi[at(4, 2)], mhy), "BIMAGA");
    static const int carried_re[8][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {1, 3}, {2, 4}, {3, 1}, {4, 2}};
    static const int carried_im[4][2] = {{1, 3}, {2, 4}, {3, 1}, {4, 2}};
    for (int p = 1; p <= 4; ++p)
        for (int q = 1; q <= 4; ++q) {
            bool in_re = false, in_im = false;
            for (const auto &e : carried_re) in_re |= e[0] == p && e[1] == q;
            for (const auto &e : carried_im) in_im |= e[0] == p && e[1] == q;
            if (!in_re) FUZZ_CHECK(harness::bits(br[at(p, q)]) == 0, "BREALA(%d,%d) not +0", p, q);
            if (!in_im) FUZZ_CHECK(harness::bits(bi[at(p, q)]) == 0, "BIMAGA(%d,%d) not +0", p, q);
        }

    poison(br2);
    poison(bi2);
    fieldmat(a.f1, a.f2, br2, bi2);
    FUZZ_CHECK(std::memcmp(br, br2, sizeof br) == 0 && std::memcmp(bi, bi2, sizeof bi) == 0,
               "a repeated call gave other bits");
    return 0;
}
