// Shared pieces of the libFuzzer targets of the host's readers: splitting
// one input into the parts of a call, and the checks on what a reader gives.
#ifndef SPINPAIR_FUZZ_HOST_H
#define SPINPAIR_FUZZ_HOST_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define HOST_FUZZ_CHECK(cond, ...)                                        \
    do {                                                                  \
        if (!(cond)) {                                                    \
            std::fprintf(stderr, "check failed: %s: ", #cond);            \
            std::fprintf(stderr, __VA_ARGS__);                            \
            std::fputc('\n', stderr);                                     \
            std::abort();                                                 \
        }                                                                 \
    } while (0)

// The text before the first `mark` in `input` and the text after it; no
// mark: all of it is the first part and `found` is false.
struct Split {
    std::string first, second;
    bool found = false;
};

inline Split split_at(const std::string &input, const std::string &mark) {
    Split s;
    const std::size_t at = input.find(mark);
    if (at == std::string::npos) {
        s.first = input;
        return s;
    }
    s.first = input.substr(0, at);
    s.second = input.substr(at + mark.size());
    s.found = true;
    return s;
}

// What every reader of measured spectra promises (measured_spectrum.h): as
// many intensities as fields, at least two points, finite fields rising
// strictly; optional frequency and modulation finite when present.
template <class Spectrum>
void check_spectrum(const Spectrum &s) {
    HOST_FUZZ_CHECK(s.field_mT.size() == s.intensity.size(), "%zu fields, %zu intensities", s.field_mT.size(),
                    s.intensity.size());
    HOST_FUZZ_CHECK(s.field_mT.size() >= 2, "%zu points", s.field_mT.size());
    for (std::size_t k = 0; k < s.field_mT.size(); ++k) {
        HOST_FUZZ_CHECK(std::isfinite(s.field_mT[k]), "field %zu is %g", k, s.field_mT[k]);
        if (k > 0) HOST_FUZZ_CHECK(s.field_mT[k] > s.field_mT[k - 1], "field %zu does not rise", k);
    }
    if (s.mw_GHz) HOST_FUZZ_CHECK(std::isfinite(*s.mw_GHz), "frequency %g", *s.mw_GHz);
    if (s.modulation_mT) HOST_FUZZ_CHECK(std::isfinite(*s.modulation_mT), "modulation %g", *s.modulation_mT);
}

#endif
