// Runs one table row, or a stretch of random and adversarial inputs, through
// any way of calling a routine (a linked function, a function pointer
// resolved from a DLL, a stack-checking thunk).  `call` has the routine's
// own signature.  Every run also checks the contract that holds for every
// input: outputs fully rewritten (they are poisoned first), inputs never
// written, and the structural properties of the results.  A run returns a
// report of everything that went wrong, empty when all is well.
#ifndef SPINPAIR_TESTS_DRIVERS_H
#define SPINPAIR_TESTS_DRIVERS_H

#include <cstring>
#include <string>

#include "couplemat_cases.h"
#include "fieldmat_cases.h"
#include "harness.h"
#include "reference.h"
#include "transamp_cases.h"

namespace drivers {

using harness::expect_same;
using harness::hex;

template <size_t N>
void poison(double (&a)[N]) {
    for (double &x : a) x = harness::poison();
}

template <size_t N>
void expect_unwritten(std::string &log, const char *name, const double (&now)[N], const double (&was)[N]) {
    if (std::memcmp(now, was, sizeof now) != 0) log += std::string(name) + " was written\n";
}

template <size_t N>
void expect_rewritten(std::string &log, const char *name, const double (&out)[N]) {
    for (size_t k = 0; k < N; ++k)
        if (harness::bits(out[k]) == harness::kPoisonBits)
            log += std::string(name) + "[" + std::to_string(k) + "] left unwritten\n";
}

// ---- transamp ----------------------------------------------------------

struct TransampArgs {
    int32_t spinb, state1, state2;
    double dircos[3], g[3], evr[16], evi[16];
};

// Calls transamp on copies and checks the invariants; returns PERP, PARL.
template <class Call>
void call_transamp(Call &&call, const TransampArgs &a, double out[2], std::string &log) {
    TransampArgs in = a;
    double res[2];
    poison(res);
    call(in.spinb, in.state1, in.state2, in.dircos, in.g, in.evr, in.evi, res);
    expect_unwritten(log, "DIRCOS", in.dircos, a.dircos);
    expect_unwritten(log, "GVALUES", in.g, a.g);
    expect_unwritten(log, "EIGENVECTORSREAL", in.evr, a.evr);
    expect_unwritten(log, "EIGENVECTORSCMPX", in.evi, a.evi);
    expect_rewritten(log, "INTENSITIES", res);
    if (harness::sign_bit(res[0])) log += "PERP has its sign bit set: " + hex(res[0]) + "\n";
    if (harness::sign_bit(res[1])) log += "PARL has its sign bit set: " + hex(res[1]) + "\n";
    out[0] = res[0];
    out[1] = res[1];
}

inline TransampArgs args_of(const cases::TransampCase &c) {
    TransampArgs a;
    a.spinb = c.spinb, a.state1 = c.state1, a.state2 = c.state2;
    std::memcpy(a.dircos, c.dircos, sizeof a.dircos);
    std::memcpy(a.g, c.g, sizeof a.g);
    std::memcpy(a.evr, c.vectors->re, sizeof a.evr);
    std::memcpy(a.evi, c.vectors->im, sizeof a.evi);
    return a;
}

template <class Call>
std::string check_transamp_case(const cases::TransampCase &c, Call &&call) {
    std::string log;
    double out[2];
    call_transamp(call, args_of(c), out, log);
    expect_same(log, "PERP", out[0], c.perp);
    expect_same(log, "PARL", out[1], c.parl);
    return log;
}

// Random and adversarial inputs with state indices in range, compared with
// the reference arithmetic.  Stops after a few mismatches.
template <class Call>
std::string compare_transamp(Call &&call, uint64_t seed, int count) {
    harness::Rng rng(seed);
    std::string log;
    for (int n = 0; n < count && log.size() < 4000; ++n) {
        TransampArgs a;
        a.spinb = rng.below(3) ? static_cast<int32_t>(rng.below(2)) : harness::any_int32(rng);
        a.state1 = 1 + static_cast<int32_t>(rng.below(4));
        a.state2 = 1 + static_cast<int32_t>(rng.below(4));
        const bool wild = rng.below(4) == 0;  // otherwise physical magnitudes
        for (double &x : a.dircos) x = wild ? harness::adversarial(rng) : rng.uniform(-1, 1);
        for (double &x : a.g) x = wild ? harness::adversarial(rng) : rng.uniform(1.9, 2.4);
        for (double &x : a.evr) x = wild && rng.below(3) == 0 ? harness::adversarial(rng) : rng.uniform(-1, 1);
        for (double &x : a.evi) x = wild && rng.below(3) == 0 ? harness::adversarial(rng) : rng.uniform(-1, 1);
        double got[2], want[2];
        std::string one;
        call_transamp(call, a, got, one);
        reference::transamp(a.spinb, a.state1, a.state2, a.dircos, a.g, a.evr, a.evi, want);
        expect_same(one, "PERP", got[0], want[0]);
        expect_same(one, "PARL", got[1], want[1]);
        if (!one.empty())
            log += "random input " + std::to_string(n) + " (seed " + std::to_string(seed) +
                   ", SPINB " + std::to_string(a.spinb) + ", states " + std::to_string(a.state1) +
                   "," + std::to_string(a.state2) + "):\n" + one;
    }
    return log;
}

// ---- couplemat ---------------------------------------------------------

struct CouplematArgs {
    double ga[3], gb[9], rvec[3], r;
};

template <class Call>
void call_couplemat(Call &&call, const CouplematArgs &a, double zr[16], double zi[16], std::string &log) {
    CouplematArgs in = a;
    double re[16], im[16];
    poison(re);
    poison(im);
    call(in.ga, in.gb, in.rvec, in.r, re, im);
    expect_unwritten(log, "GA", in.ga, a.ga);
    expect_unwritten(log, "GB", in.gb, a.gb);
    expect_unwritten(log, "RVEC", in.rvec, a.rvec);
    expect_rewritten(log, "ZMREAL", re);
    expect_rewritten(log, "ZMIMAG", im);
    std::memcpy(zr, re, sizeof re);
    std::memcpy(zi, im, sizeof im);
}

// Exact Hermitian symmetry and the (X, -X, -X, X) diagonal, for finite
// inputs and R != 0.
inline void expect_coupling_structure(std::string &log, const double zr[16], const double zi[16]) {
    for (int p = 1; p <= 4; ++p)
        for (int q = 1; q <= 4; ++q) {
            const double re_pq = zr[(q - 1) * 4 + p - 1], re_qp = zr[(p - 1) * 4 + q - 1];
            const double im_pq = zi[(q - 1) * 4 + p - 1], im_qp = zi[(p - 1) * 4 + q - 1];
            const std::string at = "(" + std::to_string(p) + "," + std::to_string(q) + ")";
            if (std::isnan(re_pq) || std::isnan(im_pq)) continue;  // overflow to inf - inf
            expect_same(log, "ZMREAL symmetric at " + at, re_qp, re_pq);
            if (p == q)
                expect_same(log, "ZMIMAG diagonal at " + at, im_pq, 0.0);
            else if (im_pq != 0.0)
                expect_same(log, "ZMIMAG antisymmetric at " + at, im_qp, -im_pq);
            else
                expect_same(log, "ZMIMAG antisymmetric at " + at, im_qp, 0.0);
        }
    const double x = zr[0];
    if (!std::isnan(x)) {
        expect_same(log, "ZMREAL(2,2) = -X", zr[5], 0.0 + -x);
        expect_same(log, "ZMREAL(3,3) = -X", zr[10], 0.0 + -x);
        expect_same(log, "ZMREAL(4,4) = X", zr[15], x);
    }
}

template <class Call>
std::string check_couplemat_case(const cases::CouplematCase &c, Call &&call) {
    std::string log;
    CouplematArgs a;
    std::memcpy(a.ga, c.ga, sizeof a.ga);
    std::memcpy(a.gb, c.gb, sizeof a.gb);
    std::memcpy(a.rvec, c.rvec, sizeof a.rvec);
    a.r = c.r;
    double zr[16], zi[16];
    call_couplemat(call, a, zr, zi, log);
    if (c.all_nonfinite) {
        for (int k = 0; k < 16; ++k) {
            if (std::isfinite(zr[k])) log += "ZMREAL[" + std::to_string(k) + "] finite: " + hex(zr[k]) + "\n";
            if (std::isfinite(zi[k])) log += "ZMIMAG[" + std::to_string(k) + "] finite: " + hex(zi[k]) + "\n";
        }
    } else {
        cases::expect_matrix(log, "ZMREAL", "ZMIMAG", zr, zi, c.want);
        expect_coupling_structure(log, zr, zi);
    }
    return log;
}

template <class Call>
std::string compare_couplemat(Call &&call, uint64_t seed, int count) {
    harness::Rng rng(seed);
    std::string log;
    for (int n = 0; n < count && log.size() < 4000; ++n) {
        CouplematArgs a;
        const bool wild = rng.below(4) == 0;
        for (double &x : a.ga) x = wild ? harness::adversarial(rng) : rng.uniform(1.9, 2.4);
        for (double &x : a.gb) x = wild ? harness::adversarial(rng) : rng.uniform(-0.3, 2.4);
        for (double &x : a.rvec) x = wild ? harness::adversarial(rng) : rng.uniform(-30, 30);
        a.r = wild ? harness::adversarial(rng)
                   : std::sqrt(a.rvec[0] * a.rvec[0] + a.rvec[1] * a.rvec[1] + a.rvec[2] * a.rvec[2]);
        double got_r[16], got_i[16], want_r[16], want_i[16];
        std::string one;
        call_couplemat(call, a, got_r, got_i, one);
        reference::couplemat(a.ga, a.gb, a.rvec, a.r, want_r, want_i);
        for (int k = 0; k < 16; ++k) {
            expect_same(one, "ZMREAL[" + std::to_string(k) + "]", got_r[k], want_r[k]);
            expect_same(one, "ZMIMAG[" + std::to_string(k) + "]", got_i[k], want_i[k]);
        }
        bool finite = std::isfinite(a.r) && a.r != 0.0;
        for (double x : a.ga) finite = finite && std::isfinite(x);
        for (double x : a.gb) finite = finite && std::isfinite(x);
        for (double x : a.rvec) finite = finite && std::isfinite(x);
        if (finite) expect_coupling_structure(one, got_r, got_i);
        if (!one.empty())
            log += "random input " + std::to_string(n) + " (seed " + std::to_string(seed) +
                   ", R " + hex(a.r) + "):\n" + one;
    }
    return log;
}

// ---- fieldmat ----------------------------------------------------------

struct FieldmatArgs {
    double f1[3], f2[3];
};

template <class Call>
void call_fieldmat(Call &&call, const FieldmatArgs &a, double br[16], double bi[16], std::string &log) {
    FieldmatArgs in = a;
    double re[16], im[16];
    poison(re);
    poison(im);
    call(in.f1, in.f2, re, im);
    expect_unwritten(log, "FACTOR1", in.f1, a.f1);
    expect_unwritten(log, "FACTOR2", in.f2, a.f2);
    expect_rewritten(log, "BREALA", re);
    expect_rewritten(log, "BIMAGA", im);
    std::memcpy(br, re, sizeof re);
    std::memcpy(bi, im, sizeof im);
}

template <class Call>
std::string check_fieldmat_case(const cases::FieldmatCase &c, Call &&call) {
    std::string log;
    FieldmatArgs a;
    std::memcpy(a.f1, c.factor1, sizeof a.f1);
    std::memcpy(a.f2, c.factor2, sizeof a.f2);
    double br[16], bi[16];
    call_fieldmat(call, a, br, bi, log);
    cases::expect_matrix(log, "BREALA", "BIMAGA", br, bi, c.want);
    return log;
}

template <class Call>
std::string compare_fieldmat(Call &&call, uint64_t seed, int count) {
    harness::Rng rng(seed);
    std::string log;
    for (int n = 0; n < count && log.size() < 4000; ++n) {
        FieldmatArgs a;
        const bool wild = rng.below(3) == 0;
        for (int k = 0; k < 3; ++k) {
            a.f1[k] = wild ? harness::adversarial(rng) : rng.uniform(1.9, 2.4);
            a.f2[k] = wild ? harness::adversarial(rng) : rng.uniform(-15000, 15000);
        }
        double got_r[16], got_i[16], want_r[16], want_i[16];
        std::string one;
        call_fieldmat(call, a, got_r, got_i, one);
        reference::fieldmat(a.f1, a.f2, want_r, want_i);
        for (int k = 0; k < 16; ++k) {
            expect_same(one, "BREALA[" + std::to_string(k) + "]", got_r[k], want_r[k]);
            expect_same(one, "BIMAGA[" + std::to_string(k) + "]", got_i[k], want_i[k]);
        }
        if (!one.empty()) log += "random input " + std::to_string(n) + " (seed " + std::to_string(seed) + "):\n" + one;
    }
    return log;
}

}  // namespace drivers

#endif
