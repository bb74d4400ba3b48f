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
//
// random_direction_scan --nodes: one node of the closed form against the
// pair's exact levels, by distance: unlike rhombic nitroxides at 9.5 GHz
// (r off every axis), the four AB lines' fields on 6 x 6 field directions
// times 5 x 4 directions of r against the roots of the same transitions'
// gaps in the eigenvalues of the whole 4 x 4 Hamiltonian (Eigen's solver,
// bisection), the largest difference against the estimated miss; and the
// time of one node (ab_lines) against one eigensolve of the pair's
// Hamiltonian (HermitianEigen4, as a node done exactly would need a few
// per line), within one run.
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
#include "lines/ab_lines.h"
#include "powder/dyad_coupling.h"
#include "spin/hermitian4.h"

using namespace pairspec;

static double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The root of one transition's gap (levels from the top: 0 -> 1, 0 -> 2,
// 1 -> 3, 2 -> 3) within 3 mT of B0; NaN where it is not bracketed.
static double exact_line_field(const SpinSystem &s, const Vector3 &n, int line, double hv, double B0) {
    const int upper[4] = {0, 0, 1, 2}, lower[4] = {1, 2, 3, 3};
    const Matrix4 Z = s.zeeman_per_gauss(n);
    auto gap = [&](double B) {
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4cd> e(s.field_free() + B * Z, Eigen::EigenvaluesOnly);
        const Eigen::Vector4d E = e.eigenvalues().reverse();
        return E[upper[line]] - E[lower[line]] - hv;
    };
    double a = B0 - 30, b = B0 + 30;
    if (!(gap(a) * gap(b) < 0)) return NAN;
    for (int it = 0; it < 80; ++it) {
        const double m = 0.5 * (a + b);
        (gap(a) * gap(m) <= 0 ? b : a) = m;
    }
    return 0.5 * (a + b);
}

static int nodes() {
    const char *pair = R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0095, 2.0058, 2.0023], "r_angstrom": [4.3, 6.8, 8.6],
        "J_MHz": 3, "mw_GHz": 9.5, "linewidth_mT": 0.3})";
    std::printf("| r | largest line-field error | in linewidths | estimated miss (linewidths) |\n|---|---|---|---|\n");
    double us_node = 0, us_eig = 0;
    for (double r0 : {5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 12.0, 16.0}) {
        Config c = parse_config(pair);
        const double scale = r0 / norm(c.r_angstrom);
        for (double &x : c.r_angstrom) x *= scale;
        const double hv = c.mw_GHz * kGHzToWavenumber;
        const ab::Couplings C = ab::couplings(c);
        const SpinSystem system(c);
        const ab::Spins spins = ab::spins_of(system);
        double worst = 0;
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                for (int q = 0; q < 5; ++q)
                    for (int az = 0; az < 4; ++az) {
                        const double z = (i + 0.5) / 6, s = std::sqrt(1 - z * z), phi = 2 * kPi * (j + 0.5) / 6;
                        const Vector3 n{s * std::cos(phi), s * std::sin(phi), z};
                        const double x = q / 4.0, rho = std::sqrt(1 - x * x), psi = 2 * kPi * (az + 0.5) / 4;
                        const Eigen::Vector3d u(rho * std::cos(psi), rho * std::sin(psi), x);
                        ab::Direction d;
                        d.n = n;
                        d.hv = hv;
                        d.temperature_kT = 0;
                        ab::one_spins(system, spins, n, hv, d.A, d.B);
                        ab::quantise(d, spins);
                        const auto w = ab::dyad_weights(u);
                        Eigen::Matrix3d T = Eigen::Matrix3d::Zero();
                        for (int m = 0; m < ab::kDyads; ++m) T += w[m] * C.at[m];
                        const ab::Coupling4 V = ab::in_product_basis(T, d.lA, d.sA, d.lB, d.sB);
                        const auto lines = ab::ab_lines(d, V, 1.0, true);
                        Config along = c;
                        along.r_angstrom = {r0 * u[0], r0 * u[1], r0 * u[2]};
                        const SpinSystem exact(along);
                        for (int k = 0; k < 4; ++k) {
                            const double e = lines[k].B > 0 ? exact_line_field(exact, n, k, hv, lines[k].B) : NAN;
                            worst = std::isnan(e) ? INFINITY : std::max(worst, std::fabs(e - lines[k].B));
                        }
                        if (r0 == 8.0 && i == 2 && j == 3 && q == 2 && az == 1) {
                            const int reps = 200000;
                            double sink = 0;
                            auto t0 = std::chrono::steady_clock::now();
                            for (int k = 0; k < reps; ++k) sink += ab::ab_lines(d, V, 1.0 + k * 1e-9, true)[0].B;
                            us_node = 1e6 * seconds_since(t0) / reps;
                            HermitianEigen4 h;
                            Matrix4 F = exact.field_free();
                            const Matrix4 Z = exact.zeeman_per_gauss(n);
                            t0 = std::chrono::steady_clock::now();
                            for (int k = 0; k < reps; ++k) {
                                F(0, 0) += 1e-15;  // a new coupling each time, as at each node
                                h.compute(F, Z, lines[0].B, true);
                                sink += h.eigenvalues()[0];
                            }
                            us_eig = 1e6 * seconds_since(t0) / reps;
                            if (sink == 0) std::printf("\n");
                        }
                    }
        std::printf("| %.0f A | %.3g G | %.3g | %.3g |\n", r0, worst, worst / (10 * c.line_fwhm_mT()),
                    random_direction_miss(c));
    }
    std::printf("\none node (four AB lines): %.3f us; one eigensolve of the 4 x 4 Hamiltonian with vectors: %.3f us "
                "(%.2f of a node)\n", us_node, us_eig, us_eig / us_node);
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == "--nodes") return nodes();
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
