// libFuzzer target for transamp: any SPINB, STATE1, STATE2 and any bit
// pattern in every double.
#include <fcntl.h>
#include <unistd.h>

#include "fuzz_common.h"
#include "spinpair.h"

namespace {

struct Args {
    int32_t spinb, state1, state2;
    double dircos[3], g[3], evr[16], evi[16];
};

// transamp reports a bad index on standard error; keep the fuzzer's own
// output readable by sending those lines to /dev/null.
void call_quietly(const Args &a, double out[2], bool bad_index) {
    int saved = -1;
    if (bad_index) {
        saved = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    transamp(a.spinb, a.state1, a.state2, a.dircos, a.g, a.evr, a.evi, out);
    if (bad_index) {
        dup2(saved, 2);
        close(saved);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Args a;
    take(data, size, a);
    // Steer half of the inputs into range, so that the arithmetic is fuzzed
    // and not only the index check.
    if (a.spinb & 0x100) {
        a.state1 = 1 + (a.state1 & 3);
        a.state2 = 1 + (a.state2 & 3);
    }
    const bool bad = a.state1 < 1 || a.state1 > 4 || a.state2 < 1 || a.state2 > 4;
    const Args before = a;
    double out[2], again[2];
    poison(out);
    call_quietly(a, out, bad);
    check_written(out, "INTENSITIES");
    FUZZ_CHECK(std::memcmp(&a, &before, sizeof a) == 0, "an input was written");
    FUZZ_CHECK(!harness::sign_bit(out[0]) && !harness::sign_bit(out[1]), "PERP or PARL negative");
    if (bad) FUZZ_CHECK(std::isnan(out[0]) && std::isnan(out[1]), "bad index without NaN results");
    poison(again);
    call_quietly(a, again, bad);
    FUZZ_CHECK(std::memcmp(out, again, sizeof out) == 0, "a repeated call gave other bits");
    return 0;
}
