// A scan of random directions of r against references made here: each
// case's random-direction spectrum (as the core chooses it: the closed form
// inside each field direction, the direction rules, or a blend) against a
// dense product quadrature of fixed-geometry spectra over the hemisphere of
// r's directions (Gauss-Legendre in cos(theta) on NT nodes of [0, 1] times
// NP even azimuths), both unnormalised, the difference relative to the
// reference's largest value.  Prints one row per case: the case, the
// closed form's estimated miss, seconds of the random spectrum and of one
// fixed geometry (r along the case's direction) on THREADS threads, and
// the difference.
// Usage: random_direction_scan CASES.jsonl [THREADS] [NT] [NP]
//   CASES.jsonl: one configuration per line (r_direction is set here).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/constants.h"
#include "config/geometry.h"
#include "config_json.h"
#include "powder/field_range.h"
#include "powder/geometries.h"
#include "powder/random_direction.h"
#include "sample/simulate.h"

using namespace pairspec;

static double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CASES.jsonl [THREADS] [NT] [NP]\n", argv[0]);
        return 2;
    }
    const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    const int nt = argc > 3 ? std::atoi(argv[3]) : 10, np = argc > 4 ? std::atoi(argv[4]) : 20;
    std::ifstream in(argv[1]);
    std::string line;
    std::printf("| case | miss (linewidths) | random s | fixed s | random / fixed | off the dense average |\n|---|---|---|---|---|---|\n");
    int index = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        ++index;
        Config c = parse_config(line);
        complete_field_range(c);
        const double r0 = norm(c.r_angstrom);
        c.r_direction = RDirection::random;
        auto t0 = std::chrono::steady_clock::now();
        const Spectrum random = simulate(c, {threads});
        const double t_random = seconds_since(t0);
        Config fixed = c;
        fixed.r_direction = RDirection::fixed;
        t0 = std::chrono::steady_clock::now();
        const Spectrum one = simulate(fixed, {threads});
        const double t_fixed = seconds_since(t0);
        std::vector<double> dense(random.intensity.size(), 0.0);
        for (const auto &[z, wz] : gauss_legendre_unit(nt))
            for (int j = 0; j < np; ++j) {
                const double phi = 2 * kPi * (j + 0.5) / np, s = std::sqrt(1 - z * z);
                Config g = fixed;
                g.r_angstrom = {r0 * s * std::cos(phi), r0 * s * std::sin(phi), r0 * z};
                const Spectrum sp = simulate(g, {threads});
                for (std::size_t k = 0; k < dense.size(); ++k) dense[k] += wz / np * sp.intensity[k];
            }
        double peak = 0, worst = 0;
        for (double v : dense) peak = std::max(peak, std::fabs(v));
        for (std::size_t k = 0; k < dense.size(); ++k) worst = std::max(worst, std::fabs(random.intensity[k] - dense[k]));
        std::printf("| %d: %.1f A, %.1f GHz, %.2f mT | %.4f | %.2f | %.2f | %.1fx | %.3f%% |\n", index, r0, c.mw_GHz,
                    c.line_fwhm_mT(), random_direction_miss(c), t_random, t_fixed, t_random / t_fixed,
                    100 * worst / peak);
        if (std::getenv("SCAN_DUMP")) {
            std::FILE *f = std::fopen(std::getenv("SCAN_DUMP"), "w");
            for (std::size_t k = 0; k < dense.size(); ++k) std::fprintf(f, "%.5f %.6g %.6g\n", random.field_mT[k], random.intensity[k] / peak, dense[k] / peak);
            std::fclose(f);
        }
        std::fflush(stdout);
    }
    return 0;
}
