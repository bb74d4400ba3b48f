// All three routines called from many threads at once, each thread with its
// own arrays, give the bits of serial calls.
#include <thread>
#include <vector>

#include "common.h"

namespace {

struct Work {
    drivers::TransampArgs t;
    drivers::CouplematArgs c;
    drivers::FieldmatArgs f;
    double intens[2], zr[16], zi[16], br[16], bi[16];
};

void run(Work &w) {
    transamp(w.t.spinb, w.t.state1, w.t.state2, w.t.dircos, w.t.g, w.t.evr, w.t.evi, w.intens);
    couplemat(w.c.ga, w.c.gb, w.c.rvec, w.c.r, w.zr, w.zi);
    fieldmat(w.f.f1, w.f.f2, w.br, w.bi);
}

TEST(Concurrency, ThreadsGiveTheBitsOfSerialCalls) {
    constexpr int kThreads = 8, kPerThread = 400, kRounds = 20;
    harness::Rng rng(42);
    std::vector<Work> serial(kThreads * kPerThread);
    for (Work &w : serial) {
        w.t.spinb = static_cast<int32_t>(rng.below(2));
        w.t.state1 = 1 + static_cast<int32_t>(rng.below(4));
        w.t.state2 = 1 + static_cast<int32_t>(rng.below(4));
        for (double &x : w.t.dircos) x = rng.uniform(-1, 1);
        for (double &x : w.t.g) x = rng.uniform(1.9, 2.4);
        for (double &x : w.t.evr) x = rng.uniform(-1, 1);
        for (double &x : w.t.evi) x = rng.uniform(-1, 1);
        for (double &x : w.c.ga) x = rng.uniform(1.9, 2.4);
        for (double &x : w.c.gb) x = rng.uniform(-0.3, 2.4);
        for (double &x : w.c.rvec) x = rng.uniform(-20, 20);
        w.c.r = rng.uniform(1, 40);
        for (double &x : w.f.f1) x = rng.uniform(1.9, 2.4);
        for (double &x : w.f.f2) x = rng.uniform(-15000, 15000);
        run(w);
    }
    std::vector<Work> parallel = serial;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&parallel, t] {
            for (int round = 0; round < kRounds; ++round)
                for (int k = 0; k < kPerThread; ++k) run(parallel[t * kPerThread + k]);
        });
    for (std::thread &th : threads) th.join();
    for (size_t k = 0; k < serial.size(); ++k) {
        ASSERT_EQ(std::memcmp(serial[k].intens, parallel[k].intens, sizeof serial[k].intens), 0) << k;
        ASSERT_EQ(std::memcmp(serial[k].zr, parallel[k].zr, sizeof serial[k].zr), 0) << k;
        ASSERT_EQ(std::memcmp(serial[k].zi, parallel[k].zi, sizeof serial[k].zi), 0) << k;
        ASSERT_EQ(std::memcmp(serial[k].br, parallel[k].br, sizeof serial[k].br), 0) << k;
        ASSERT_EQ(std::memcmp(serial[k].bi, parallel[k].bi, sizeof serial[k].bi), 0) << k;
    }
}

}  // namespace
