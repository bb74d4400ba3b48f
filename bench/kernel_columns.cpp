// What each column of a distance kernel costs: the configuration (JSON,
// as a pairspec document) at each distance given, r along its own
// direction, r's direction random and exact nuclei resolved instead (as
// the kernel's columns are made), one spectrum each on THREADS threads.
// Prints one row per distance: seconds, each nucleus's treatment (R:
// manifolds resolved, F: first order), and the run's counts (field
// directions, lines found, projected pieces).
// Usage: kernel_columns CONFIG.json THREADS R1 [R2 ...] [--out PREFIX]
//   --out: each spectrum also written to PREFIX-R.csv (field_mT,intensity).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "config/geometry.h"
#include "config_json.h"
#include "lines/nuclear_treatment.h"
#include "powder/field_range.h"
#include "sample/simulate.h"

using namespace pairspec;

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s CONFIG.json THREADS R1 [R2 ...]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    Config base = parse_config(text.str());
    complete_field_range(base);
    const int threads = std::atoi(argv[2]);
    const double length = norm(base.r_angstrom);
    std::printf("| r (angstrom) | seconds | nuclei | field directions | lines | pieces |\n|---|---|---|---|---|---|\n");
    std::string prefix;
    for (int a = 3; a + 1 < argc; ++a)
        if (std::string(argv[a]) == "--out") prefix = argv[a + 1];
    for (int a = 3; a < argc; ++a) {
        if (std::string(argv[a]) == "--out") {
            ++a;
            continue;
        }
        const double r = std::atof(argv[a]);
        Config c = base;
        for (double &x : c.r_angstrom) x *= r / length;
        c.r_direction = RDirection::random;
        c.r_sigma_angstrom = 0;
        RunOptions run{threads};
        run.exact_nuclei = false;
        const auto t0 = std::chrono::steady_clock::now();
        const Spectrum s = simulate(c, run);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const Diagnostics &d = s.diagnostics;
        const NuclearTreatments t = choose_treatments(c);
        std::string nuclei;
        for (std::size_t k = 0; k < t.exact.size(); ++k) nuclei += t.exact[k] || t.resolved[k] ? 'R' : 'F';
        std::printf("| %.2f | %.2f | %s | %zu | %zu | %zu |\n", r, seconds, nuclei.c_str(), d.orientations, d.transitions,
                    d.triangles);
        std::fflush(stdout);
        if (!prefix.empty()) {
            std::ofstream out(prefix + "-" + argv[a] + ".csv");
            out << "field_mT,intensity\n";
            char row[64];
            for (std::size_t k = 0; k < s.intensity.size(); ++k) {
                std::snprintf(row, sizeof row, "%.6f,%.10g\n", s.field_mT[k], s.intensity[k]);
                out << row;
            }
        }
    }
    return 0;
}
