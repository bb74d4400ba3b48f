// A dense quadrature of fixed-geometry spectra, for bench/averages.sh: the
// average over a distance distribution or a random direction of r taken
// here, not by the core's own rules.  Distances: the trapezoidal rule in r
// over r0 +- 5 sigma at steps of sigma/5, weighted by the Gaussian (51
// distances).  Directions: a 12 x 12 Gauss-Legendre product rule in
// cos(theta) and phi over the octant (144 directions; the pair must have
// every tensor diagonal in A's frame, so that the octant is the whole).
// Writes field_mT,intensity, normalised to a largest magnitude of 1.
// Usage: averages_dense CONFIG.json sigma|random OUT.csv [THREADS]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config_json.h"
#include "config/constants.h"
#include "powder/field_range.h"
#include "powder/geometries.h"
#include "config/geometry.h"
#include "sample/simulate.h"

using namespace pairspec;

static std::vector<std::pair<double, double>> gauss_legendre(int n) { return gauss_legendre_unit(n); }  // on [0, 1]

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s CONFIG.json sigma|random OUT.csv [THREADS]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    Config c = parse_config(text.str());
    complete_field_range(c);
    const std::string mode = argv[2];
    const int threads = argc > 4 ? std::atoi(argv[4]) : 4;
    const double r0 = norm(c.r_angstrom), sigma = c.r_sigma_angstrom;
    const Vector3 u0{c.r_angstrom[0] / r0, c.r_angstrom[1] / r0, c.r_angstrom[2] / r0};
    c.r_sigma_angstrom = 0;
    c.r_direction = RDirection::fixed;
    std::vector<std::pair<Vector3, double>> geometries;
    if (mode == "sigma") {
        for (int k = -25; k <= 25; ++k) {
            const double x = k / 5.0, r = r0 + sigma * x;
            geometries.push_back({{r * u0[0], r * u0[1], r * u0[2]}, std::exp(-0.5 * x * x) * (std::abs(k) == 25 ? 0.5 : 1.0)});
        }
    } else {
        for (const auto &[z, wz] : gauss_legendre(12))
            for (const auto &[t, wt] : gauss_legendre(12)) {
                const double phi = 0.5 * kPi * t, s = std::sqrt(1 - z * z);
                geometries.push_back({{r0 * s * std::cos(phi), r0 * s * std::sin(phi), r0 * z}, wz * wt});
            }
    }
    Spectrum average;
    double total = 0;
    for (const auto &[r, w] : geometries) {
        Config one = c;
        one.r_angstrom = r;
        const Spectrum s = simulate(one, {threads});
        if (average.intensity.empty()) average = s, average.intensity.assign(s.intensity.size(), 0.0);
        for (std::size_t k = 0; k < s.intensity.size(); ++k) average.intensity[k] += w * s.intensity[k];
        total += w;
    }
    double peak = 0;
    for (double v : average.intensity) peak = std::max(peak, std::fabs(v / total));
    std::FILE *out = std::fopen(argv[3], "w");
    if (!out) return 1;
    std::fprintf(out, "field_mT,intensity\n");
    for (std::size_t k = 0; k < average.intensity.size(); ++k)
        std::fprintf(out, "%.6f,%.9g\n", average.field_mT[k], average.intensity[k] / total / peak);
    return std::fclose(out) == 0 ? 0 : 1;
}
