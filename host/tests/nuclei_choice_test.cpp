// The automatic choice of each nucleus's treatment against the
// electron-nuclear brute force with every term, nuclear Zeeman included,
// on the same point-sampled directions: representative pairs where the
// estimates alone left a nucleus to a first order that misses (the
// nuclear Zeeman term of 14N at X band with narrow lines; like spins,
// whose flip-flop leaves the nuclei to their own Zeeman term).  Each is
// within 0.5%, or within 1% with a warning, or warned of.  The scan of 50
// random pairs behind this is bench/nuclei_scan (BENCHMARKS.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "brute_force.h"
#include "config_json.h"
#include "lines/nuclear_treatment.h"
#include "powder/field_range.h"
#include "sample/simulate.h"

namespace {

using namespace pairspec;

struct Case {
    const char *name, *json;
    double within;  // the largest difference allowed without a warning
};

TEST(NucleiChoice, AutomaticChoiceIsWithinItsWarningOfTheBruteForce) {
    const Case cases[] = {
        // 14N at 9.6 GHz with 0.25 mT lines: first order 0.8% off, its
        // manifolds resolved 0.1%.
        {"nitroxide", R"({"spins": 1, "gA": [2.0089, 2.0061, 2.0027], "nucleiA": ["nitroxide-14N"], "mw_GHz": 9.6,
                          "points": 1024, "linewidth_mT": 0.25, "orientations": 100})", 0.005},
        // A nitroxide biradical with J = 40 MHz: one nitrogen exact, the
        // other resolved, 0.7% (both first order 1.7%); warned of.
        {"biradical", R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [0, 12, 16],
                          "J_MHz": 40, "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"], "mw_GHz": 9.5,
                          "points": 1024, "linewidth_mT": 0.3, "orientations": 40})", 0.01},
        // Like spins with 15N at 34 GHz: one exact, the other resolved by
        // the estimate and still 1.8% off: warned of.
        {"15N pair", R"({"gA": [2.0035, 2.0071, 2.0052], "gB": [2.0035, 2.0071, 2.0052], "r_angstrom": [9, -13, 17],
                         "J_MHz": 44, "nucleiA": ["nitroxide-15N"], "nucleiB": ["nitroxide-15N"], "mw_GHz": 34,
                         "points": 1024, "linewidth_mT": 0.37, "orientations": 30})", 0.01},
        // The like-spin pair of the page (isotropic g = 2.0034, 15
        // angstrom, 0.1 mT lines, two 14N).
        {"like spins", R"({"gA": [2.0034, 2.0034, 2.0034], "gB": [2.0034, 2.0034, 2.0034], "r_angstrom": [0, 0, 15],
                           "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"], "points": 1024,
                           "linewidth_mT": 0.1, "orientations": 40})", 0.01},
    };
    for (const Case &k : cases) {
        Config c = parse_config(k.json);
        complete_field_range(c);
        const NuclearTreatments t = choose_treatments(c);
        const double off = max_difference(simulate(c, {4}), brute_force_nuclear(c, 8, 0.5));
        RecordProperty(std::string(k.name) + "_off", std::to_string(off));
        RecordProperty(std::string(k.name) + "_warned", std::to_string(t.miss.error));
        EXPECT_TRUE(off <= k.within || t.miss.error > 0.005) << k.name << ": " << off << " off, warned " << t.miss.error;
        // What a warning says is near what is missed: within a factor 2.
        if (t.miss.error > 0.005) EXPECT_LT(t.miss.error, 2 * std::max(off, 0.005)) << k.name;
        if (off > 0.005) EXPECT_GT(t.miss.error, 0.5 * off) << k.name;
    }
}

}  // namespace

namespace {

using namespace pairspec;

// A run chooses its nuclei's treatments once, the error estimate's second
// run on the coarser grid included, and hands on what the choice warns of,
// so that a caller (the command line) need not check again.
TEST(NucleiChoice, ARunChoosesItsTreatmentsOnceAndReportsTheirMiss) {
    // Like spins with two 14N at 94 GHz: one exact, the other resolved and
    // warned of.
    Config c = parse_config(R"({"gA": [2.0043, 2.0035, 2.0086], "gB": [2.0043, 2.0035, 2.0086],
                                "r_angstrom": [-5.947, 6.952, -10.029], "mw_GHz": 94, "linewidth_mT": 0.338,
                                "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"], "points": 256,
                                "orientations": 8})");
    complete_field_range(c);
    const FirstOrderMiss expected = choose_treatments(c).miss;
    ASSERT_GT(expected.error, 0.005);  // a pair whose choice warns
    RunOptions o;
    o.threads = 2;
    o.estimate_error = true;
    const Diagnostics d = simulate(c, o).diagnostics;
    EXPECT_EQ(d.treatment_checks, 1u);
    EXPECT_EQ(d.treatment_miss.error, expected.error);
    EXPECT_EQ(d.treatment_miss.on_spin_b, expected.on_spin_b);
    EXPECT_EQ(d.treatment_miss.nucleus, expected.nucleus - (expected.on_spin_b ? c.nucleiA.size() : 0));
    o.preview = true;
    EXPECT_EQ(simulate(c, o).diagnostics.treatment_checks, 0u);  // a preview skips the check
}

}  // namespace
