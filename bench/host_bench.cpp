// The host: orientations per second for the default system and a Cu(II)-
// radical pair over 1, 2, 4, ... threads, the growth of the time with the
// number of orientations and of field points, and a brute-force host (an
// eigen-decomposition at every field point of every orientation, summing
// frequency-domain line shapes) in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "brute_force.h"
#include "config/config.h"
#include "powder/field_range.h"
#include "sample/simulate.h"

namespace {

pairspec::Config default_system() {
    pairspec::Config c;
    pairspec::complete_field_range(c);
    return c;
}

pairspec::Config cu_radical() {
    pairspec::Config c;
    c.gA = {2.05, 2.05, 2.25};
    c.gB = {{{2.0023, 0, 0}, {0, 2.0023, 0}, {0, 0, 2.0023}}};
    c.r_angstrom = {4, 0, 6};
    c.field_min_mT = 290;
    c.field_max_mT = 350;
    c.points = 4096;
    c.linewidth_mT = 0.5;
    pairspec::complete_field_range(c);
    return c;
}

void run(benchmark::State &state, const pairspec::Config &c, int threads) {
    size_t orientations = 0;
    for (auto _ : state) {
        const pairspec::Spectrum s = pairspec::simulate(c, {threads});
        benchmark::DoNotOptimize(s.intensity.data());
        orientations += s.diagnostics.orientations;
    }
    state.counters["orientations_per_s"] = benchmark::Counter(static_cast<double>(orientations), benchmark::Counter::kIsRate);
    state.counters["threads"] = threads;
}

void Host_default_threads(benchmark::State &state) { run(state, default_system(), static_cast<int>(state.range(0))); }
void Host_cu_radical_threads(benchmark::State &state) { run(state, cu_radical(), static_cast<int>(state.range(0))); }
void Host_cu_radical_knots(benchmark::State &state) {
    pairspec::Config c = cu_radical();
    c.knots = static_cast<int>(state.range(0));
    run(state, c, 1);
}
void Host_cu_radical_points(benchmark::State &state) {
    pairspec::Config c = cu_radical();
    c.points = static_cast<int>(state.range(0));
    run(state, c, 1);
}
void Host_default_points(benchmark::State &state) {
    pairspec::Config c = default_system();
    c.points = static_cast<int>(state.range(0));
    run(state, c, 1);
}
void BruteForce_default(benchmark::State &state) {
    pairspec::Config c = default_system();
    c.orientations = 4000;
    const int threads = static_cast<int>(state.range(0));
    size_t orientations = 0;
    for (auto _ : state) {
        const pairspec::Spectrum s = pairspec::brute_force(c, threads);
        benchmark::DoNotOptimize(s.intensity.data());
        orientations += s.diagnostics.orientations;
    }
    state.counters["orientations_per_s"] = benchmark::Counter(static_cast<double>(orientations), benchmark::Counter::kIsRate);
    state.counters["threads"] = threads;
}

void thread_counts(benchmark::internal::Benchmark *b) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int t = 1; t < cores; t *= 2) b->Arg(t);
    b->Arg(cores);
}

BENCHMARK(Host_default_threads)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Host_cu_radical_threads)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Host_cu_radical_knots)->DenseRange(6, 30, 6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Host_cu_radical_points)->RangeMultiplier(4)->Range(1024, 65536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Host_default_points)->RangeMultiplier(2)->Range(512, 8192)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BruteForce_default)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The brute-force host gives the same converged spectrum.
bool brute_force_agrees() {
    pairspec::Config c = default_system(), sampled = c;
    sampled.orientations = 4000;
    const double worst = pairspec::max_difference(pairspec::simulate(c, {4}), pairspec::brute_force(sampled, 4));
    std::printf("pairspec and the brute-force host differ by at most %.4f of the largest value\n", worst);
    return worst <= 0.03;
}

}  // namespace

int main(int argc, char **argv) {
    // --quick: leave out the comparison with the brute-force host.
    bool quick = false;
    for (int k = 1; k < argc; ++k)
        if (std::string(argv[k]) == "--quick") {
            quick = true;
            for (int m = k; m + 1 < argc; ++m) argv[m] = argv[m + 1];
            --argc;
            break;
        }
    if (!quick && !brute_force_agrees()) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
