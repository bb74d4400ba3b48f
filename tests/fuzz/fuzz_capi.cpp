// libFuzzer target for the C interface's JSON entry points.  The first byte
// picks the call (even: pairspec_capi_simulate, odd: pairspec_capi_fit); the
// rest is the configuration, and for a fit the data after the first NUL
// byte.  Each call must return one of the three statuses with exactly the
// text that status promises (a JSON document for success, one line of
// message otherwise).
//
// Each input should run in well under a second, so the harness passes on
// only small jobs: few field points, a small explicit orientation grid
// (given, so never the refined interpolated one), r in one direction, one
// nucleus at most, one or two varied parameters with a short global stage,
// and a few points of data as arrays rather than a file.  Anything larger is left out (the
// reader's handling of large values is the configuration target's part).
// FUZZ_CAPI_PRINT=1 prints each call's status and text.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_host.h"
#include "pairspec_capi.h"

namespace {

using nlohmann::json;

bool number_at_most(const json &doc, const char *key, double most, bool required) {
    if (!doc.contains(key)) return !required;
    const json &v = doc[key];
    return !v.is_number() || v.get<double>() <= most;
}

// Elements of every array and members of every object, added up.
std::size_t items(const json &v) {
    std::size_t n = 1;
    if (v.is_array() || v.is_object())
        for (const json &e : v) n += items(e);
    return n;
}

std::size_t count(const json &doc, const char *key) {
    return doc.contains(key) && doc[key].is_array() ? doc[key].size() : 0;
}

bool small_job(const json &doc) {
    if (!doc.is_object()) return true;  // refused at once
    if (items(doc) > 120 || count(doc, "nucleiA") + count(doc, "nucleiB") > 1) return false;
    return number_at_most(doc, "points", 96, true) && number_at_most(doc, "orientations", 40, true) &&
           // a distance distribution, or r in random directions, multiplies
           // the work by its samples
           number_at_most(doc, "r_sigma_angstrom", 0, false) &&
           !(doc.contains("r_direction") && doc["r_direction"] != "fixed");
}

bool small_fit(const json &doc) {
    if (!doc.is_object() || !doc.contains("fit")) return true;
    const json &fit = doc["fit"];
    if (!fit.is_object()) return true;
    if (fit.contains("vary") && fit["vary"].is_object() && fit["vary"].size() > 2) return false;
    return number_at_most(doc, "orientations", 10, true) && number_at_most(fit, "global_evaluations", 6, true) &&
           !(fit["global_evaluations"].is_number() && fit["global_evaluations"].get<double>() == 0);
}

bool small_data(const json &d) {
    return !(d.is_object() && d.contains("file")) && items(d) <= 60;
}

void check_call(int status, char *result, char *error) {
    if (std::getenv("FUZZ_CAPI_PRINT"))
        std::fprintf(stderr, "status %d: %.300s\n", status, result ? result : error ? error : "(no text)");
    HOST_FUZZ_CHECK(status == PAIRSPEC_CAPI_OK || status == PAIRSPEC_CAPI_FAILED || status == PAIRSPEC_CAPI_BAD_INPUT,
                    "status %d", status);
    if (status == PAIRSPEC_CAPI_OK) {
        HOST_FUZZ_CHECK(result && !error, "success without a result or with an error");
        HOST_FUZZ_CHECK(json::accept(result), "the result is not JSON: %.200s", result);
    } else {
        HOST_FUZZ_CHECK(error && !result, "status %d without a message or with a result", status);
        const std::string message(error);
        HOST_FUZZ_CHECK(!message.empty() && message.find('\n') == std::string::npos, "message \"%s\"", error);
    }
    pairspec_capi_free(result);
    pairspec_capi_free(error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool fit = data[0] & 1;
    const Split parts = split_at(std::string(reinterpret_cast<const char *>(data + 1), size - 1), std::string(1, '\0'));
    const json doc = json::parse(parts.first, nullptr, false);
    if (!doc.is_discarded() && !small_job(doc)) return 0;
    char *result = nullptr, *error = nullptr;
    if (!fit) {
        check_call(pairspec_capi_simulate(parts.first.c_str(), 1, &result, &error), result, error);
        return 0;
    }
    if (!doc.is_discarded() && !small_fit(doc)) return 0;
    const json d = json::parse(parts.second, nullptr, false);
    if (!d.is_discarded() && !small_data(d)) return 0;
    check_call(pairspec_capi_fit(parts.first.c_str(), parts.second.c_str(), 1, &result, &error), result, error);
    return 0;
}
