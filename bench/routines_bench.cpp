// Per-call cost of each routine through its shared library, beside the
// textbook form a user would write and the floor (the unavoidable memory
// traffic).  Inputs change from call to call; results are consumed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "harness.h"
#include "spinpair.h"
#include "textbook.h"

namespace {

constexpr int kInputs = 1024;  // cycled through, so no call sees the last one's inputs

struct Inputs {
    double g[3], field[3], gb[9], r[3], R, dircos[3], evr[16], evi[16];
    int spinb, s1, s2;
};

const std::vector<Inputs> &inputs() {
    static const std::vector<Inputs> all = [] {
        harness::Rng rng(2026);
        std::vector<Inputs> v(kInputs);
        for (Inputs &in : v) {
            for (double &x : in.g) x = rng.uniform(1.95, 2.3);
            for (double &x : in.field) x = rng.uniform(-3500, 3500);
            for (double &x : in.gb) x = rng.uniform(-0.1, 2.3);
            for (double &x : in.r) x = rng.uniform(-20, 20);
            in.R = std::sqrt(in.r[0] * in.r[0] + in.r[1] * in.r[1] + in.r[2] * in.r[2]);
            const double t = rng.uniform(0, 3.14159), p = rng.uniform(0, 6.28318);
            in.dircos[0] = std::sin(t) * std::cos(p), in.dircos[1] = std::sin(t) * std::sin(p), in.dircos[2] = std::cos(t);
            for (double &x : in.evr) x = rng.uniform(-1, 1);
            for (double &x : in.evi) x = rng.uniform(-1, 1);
            in.spinb = static_cast<int>(rng.below(2));
            in.s1 = 1 + static_cast<int>(rng.below(4));
            in.s2 = 1 + static_cast<int>(rng.below(4));
        }
        return v;
    }();
    return all;
}

// The textbook forms give the same physics within rounding (single
// precision for transamp's moments).
void check_textbook_forms() {
    auto close = [](const double *a, const double *b, int n, double rel) {
        double scale = 0;
        for (int k = 0; k < n; ++k) scale = std::max(scale, std::fabs(b[k]));
        for (int k = 0; k < n; ++k)
            if (std::fabs(a[k] - b[k]) > rel * scale) return false;
        return true;
    };
    for (const Inputs &in : inputs()) {
        double a[32], b[32];
        fieldmat(in.g, in.field, a, a + 16);
        textbook::fieldmat(in.g, in.field, b, b + 16);
        bool ok = close(a, b, 32, 1e-14);
        couplemat(in.g, in.gb, in.r, in.R, a, a + 16);
        textbook::couplemat(in.g, in.gb, in.r, in.R, b, b + 16);
        ok = ok && close(a, b, 32, 1e-12);
        transamp(in.spinb, in.s1, in.s2, in.dircos, in.g, in.evr, in.evi, a);
        textbook::transamp(in.spinb, in.s1, in.s2, in.dircos, in.g, in.evr, in.evi, b);
        ok = ok && std::fabs(a[0] - b[0]) <= 1e-5 * (1 + b[0]) && std::fabs(a[1] - b[1]) <= 1e-5 * (1 + b[1]);
        if (!ok) {
            std::fprintf(stderr, "a textbook form disagrees with its library beyond rounding\n");
            std::exit(1);
        }
    }
}

// One timed loop: `call` gets the next inputs and a buffer of 32 doubles,
// whose contents are then treated as used.
template <class Call>
void timed(benchmark::State &state, Call &&call) {
    double out[32];
    const Inputs *all = inputs().data();
    size_t k = 0;
    for (auto _ : state) {
        call(all[k++ & (kInputs - 1)], out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void Fieldmat_library(benchmark::State &state) {
    timed(state, [](const Inputs &in, double *out) { fieldmat(in.g, in.field, out, out + 16); });
}
void Fieldmat_textbook(benchmark::State &state) {
    timed(state, [](const Inputs &in, double *out) { textbook::fieldmat(in.g, in.field, out, out + 16); });
}
// The floor of both matrix routines: 32 doubles written, two at a time
// where the target can, one of them depending on the call's input.
void Matrix_floor(benchmark::State &state) {
    timed(state, [](const Inputs &in, double *out) {
#if defined(__SSE2__)
        const __m128d zero = _mm_setzero_pd();
        for (int i = 0; i < 32; i += 2) _mm_storeu_pd(out + i, zero);
#else
        for (int i = 0; i < 32; ++i) out[i] = 0.0;
#endif
        out[0] = in.field[2];
    });
}
void Couplemat_library(benchmark::State &state) {
    timed(state, [](const Inputs &in, double *out) { couplemat(in.g, in.gb, in.r, in.R, out, out + 16); });
}
void Couplemat_textbook(benchmark::State &state) {
    timed(state, [](const Inputs &in, double *out) { textbook::couplemat(in.g, in.gb, in.r, in.R, out, out + 16); });
}
void Transamp_library(benchmark::State &state) {
    timed(state, [](const Inputs &in, double *out) {
        transamp(in.spinb, in.s1, in.s2, in.dircos, in.g, in.evr, in.evi, out);
    });
}
void Transamp_textbook(benchmark::State &state) {
    timed(state, [](const Inputs &in, double *out) {
        textbook::transamp(in.spinb, in.s1, in.s2, in.dircos, in.g, in.evr, in.evi, out);
    });
}
// The floor of transamp: the eigenvector matrix rounded to single precision.
void Transamp_floor(benchmark::State &state) {
    timed(state, [](const Inputs &in, double *out) {
        float *cm = reinterpret_cast<float *>(out);  // 32 floats fit in the first 16 doubles
        for (int i = 0; i < 16; ++i) cm[2 * i] = static_cast<float>(in.evr[i]), cm[2 * i + 1] = static_cast<float>(in.evi[i]);
    });
}

BENCHMARK(Fieldmat_library);
BENCHMARK(Fieldmat_textbook);
BENCHMARK(Matrix_floor);
BENCHMARK(Couplemat_library);
BENCHMARK(Couplemat_textbook);
BENCHMARK(Transamp_library);
BENCHMARK(Transamp_textbook);
BENCHMARK(Transamp_floor);

}  // namespace

int main(int argc, char **argv) {
    check_textbook_forms();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
