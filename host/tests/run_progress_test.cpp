// The run's progress and its cancellation (config/run.h): a run of several
// parts (geometries of a distance distribution, components of a mixture)
// moves with the directions done inside each part, and a cancel set from
// another thread stops it at its next direction.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "config_json.h"
#include "powder/field_range.h"
#include "sample/simulate.h"

namespace pairspec {
#include "parsed_config.h"

namespace {

const char *const kPair = R"("gA": [2.0089, 2.0061, 2.0027], "gB": [2.0034, 2.0034, 2.0034], "mw_GHz": 9.4,
                              "linewidth_mT": 0.4, "points": 256)";

TEST(RunProgress, APartMovesItsWholeByItsShare) {
    Progress whole;
    whole.total = 3 * kPartSteps;
    Progress part(&whole, kPartSteps, kPartSteps);
    part.total = 10;
    for (int k = 0; k < 5; ++k) part.step();
    EXPECT_EQ(whole.done.load(), kPartSteps + kPartSteps / 2);
    part.reach(3);  // never back
    EXPECT_EQ(part.done.load(), 5u);
    EXPECT_EQ(whole.done.load(), kPartSteps + kPartSteps / 2);
    EXPECT_FALSE(part.cancelled());
    whole.cancel = true;
    EXPECT_TRUE(part.cancelled());
}

TEST(RunProgress, RunsOfSeveralPartsCountTheirDirections) {
    // Several passes over the directions (81 configurations of the nuclei,
    // 64 to a pass), a distance distribution (several geometries) and a
    // mixture: the whole counts kPartSteps per part and ends complete.
    const std::string n = R"({"I": 1, "A_MHz": 20})";
    for (const std::string rest : std::vector<std::string>{R"("r_angstrom": [0, 0, 15], "hyperfine": "first-order", "nucleiA": [)" + n + ", " +
                                       n + ", " + n + ", " + n + "]",
                                   R"("r_angstrom": [0, 0, 15], "r_sigma_angstrom": 2)",
                                   R"("components": [{"r_angstrom": [0, 0, 15]}, {"r_angstrom": [0, 9, 9]}])"}) {
        SCOPED_TRACE(rest);
        const Config c = parsed(std::string("{") + kPair + ", " + rest + "}");
        Progress p;
        simulate(c, {2, &p});
        EXPECT_GE(p.total.load(), 2 * kPartSteps);
        EXPECT_EQ(p.total.load() % kPartSteps, 0u);
        EXPECT_EQ(p.done.load(), p.total.load());
    }
}

TEST(RunProgress, CancelStopsTheRun) {
    const Config c = parsed(std::string("{") + kPair + R"(, "r_angstrom": [0, 0, 15], "orientations": 200000})");
    {
        Progress p;
        p.cancel = true;
        EXPECT_THROW(simulate(c, {2, &p}), Cancelled);
        EXPECT_EQ(p.done.load(), 0u);
    }
    // From another thread, once the work has begun.
    Progress p;
    bool cancelled = false;
    std::thread run([&] {
        try {
            simulate(c, {2, &p});
        } catch (const Cancelled &) {
            cancelled = true;
        }
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (p.done.load() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    p.cancel = true;
    run.join();
    EXPECT_TRUE(cancelled);
    EXPECT_LT(p.done.load(), p.total.load());
}

}  // namespace
}  // namespace pairspec
