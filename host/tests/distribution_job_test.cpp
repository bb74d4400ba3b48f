// The distance distribution through the C interface's job: its progress
// (the kernel's spectra, then the resamples) and its cancel, from another
// thread, as a caller of the shared library sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pairspec_capi.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Two spins of one isotropic g: a cheap kernel (one geometry per distance).
const json kPair = {{"gA", {2.0034, 2.0034, 2.0034}}, {"gB", {2.0034, 2.0034, 2.0034}}, {"mw_GHz", 9.5},
                    {"linewidth_mT", 0.3}, {"r_direction", "random"}};

// The data: the pair at 12 angstrom from the library itself, as arrays,
// with 2% noise.
std::string data_at_12() {
    json c = kPair;
    c["r_angstrom"] = {0, 0, 12};
    c["field_mT"] = {322.8, 354.8};
    c["points"] = 256;
    char *result = nullptr, *error = nullptr;
    EXPECT_EQ(pairspec_capi_simulate(c.dump().c_str(), 2, &result, &error), PAIRSPEC_CAPI_OK);
    const json s = json::parse(result);
    pairspec_capi_free(result);
    std::vector<double> y = s["intensity"];
    std::mt19937_64 random(5);
    std::normal_distribution<double> noise(0.0, 0.02);
    for (double &v : y) v += noise(random);
    return json{{"field_mT", s["field_mT"]}, {"intensity", y}}.dump();
}

struct Seen {
    int stage;
    double done, total;
};

struct Call {
    int status = -1;
    std::string text;
    std::vector<Seen> seen;   // the progress as polled, every millisecond
    double after_cancel = 0;  // seconds from the cancel to the return
};

// The call on a thread of its own, polled from this one; cancelled once
// `when` says so (never when it is empty).
Call run(const json &config, const std::string &data, const std::function<bool(const Seen &, double)> &when) {
    pairspec_capi_job *job = pairspec_capi_job_new();
    Call call;
    std::atomic<bool> returned{false};
    char *result = nullptr, *error = nullptr;
    std::thread worker([&] {
        call.status = pairspec_capi_distribution_job(config.dump().c_str(), data.c_str(), 2, job, &result, &error);
        returned = true;
    });
    const auto start = Clock::now();
    Clock::time_point cancelled{};
    while (!returned) {
        Seen s{};
        pairspec_capi_job_progress(job, &s.stage, &s.done, &s.total, nullptr);
        call.seen.push_back(s);
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        if (when && cancelled == Clock::time_point{} && when(s, t)) {
            pairspec_capi_job_cancel(job);
            cancelled = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    if (cancelled != Clock::time_point{}) call.after_cancel = std::chrono::duration<double>(Clock::now() - cancelled).count();
    Seen last{};
    pairspec_capi_job_progress(job, &last.stage, &last.done, &last.total, nullptr);
    call.seen.push_back(last);
    call.text = result ? result : error ? error : "";
    if (call.status == PAIRSPEC_CAPI_OK) EXPECT_EQ(error, nullptr);
    else EXPECT_EQ(result, nullptr);
    pairspec_capi_free(result);
    pairspec_capi_free(error);
    pairspec_capi_job_free(job);
    return call;
}

// The stages in order; in the kernel's stage the spectra counted up to the
// number the result reports simulated; then the resamples, all of them.
TEST(DistributionJob, ProgressCountsTheKernelsSpectraThenTheResamples) {
    json config = kPair;
    config["distribution"] = {{"range_angstrom", {8, 20}}, {"step_angstrom", 0.5}, {"bootstrap", 100}, {"cache", false}};
    const Call call = run(config, data_at_12(), {});
    ASSERT_EQ(call.status, PAIRSPEC_CAPI_OK) << call.text;
    const json result = json::parse(call.text);
    const double spectra = result["distribution"]["kernel"]["spectra"].get<double>();
    int stage = 0;
    bool kernel_seen = false;
    for (const Seen &s : call.seen) {
        EXPECT_GE(s.stage, stage);
        stage = s.stage;
        if (s.stage == 1) {
            kernel_seen = true;
            EXPECT_EQ(s.total, spectra);
            EXPECT_LE(s.done, s.total);
        }
        if (s.stage == 3) EXPECT_EQ(s.total, 100);
    }
    EXPECT_TRUE(kernel_seen);
    const Seen &last = call.seen.back();
    EXPECT_EQ(last.stage, 4);
    EXPECT_EQ(last.done, 100);
    EXPECT_EQ(last.total, 100);
    EXPECT_NEAR(result["distribution"]["mean_angstrom"]["value"].get<double>(), 12, 0.5);
}

// Cancelled in the kernel (two nitroxides with their 14N, rhombic g: many
// seconds a distance) and in the resampling (10000 resamples): each call
// returns within a second, cancelled, with no result.  (Stage 4 once the
// call has returned, as for a fit.)
TEST(DistributionJob, CancelStopsTheKernelAndTheResamplingWithinASecond) {
    json slow = {{"gA", {2.0089, 2.0061, 2.0027}}, {"gB", {2.0089, 2.0061, 2.0027}},
                 {"nucleiA", {"nitroxide-14N"}}, {"nucleiB", {"nitroxide-14N"}}, {"mw_GHz", 9.5},
                 {"linewidth_mT", 0.3}, {"distribution", {{"cache", false}}}};
    json many = kPair;
    many["distribution"] = {{"bootstrap", 10000}, {"cache", false}};
    const std::string data = data_at_12();
    for (const auto &[config, stage] : std::vector<std::pair<json, int>>{{slow, 1}, {many, 3}}) {
        const Call call = run(config, data, [stage = stage](const Seen &s, double t) { return s.stage == stage && t > 0.3; });
        SCOPED_TRACE("cancelled in stage " + std::to_string(stage));
        EXPECT_EQ(call.status, PAIRSPEC_CAPI_CANCELLED) << call.text;
        EXPECT_NE(call.text.find("distance distribution was cancelled"), std::string::npos) << call.text;
        EXPECT_LT(call.after_cancel, 1.0);
        EXPECT_EQ(call.seen[call.seen.size() - 2].stage, stage);  // the last seen while it ran
    }
}

}  // namespace
