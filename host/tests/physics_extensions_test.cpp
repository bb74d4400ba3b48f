// Populations, distance distributions, random inter-spin directions, Voigt
// lines and harmonics at the level of whole spectra, each against an
// answer the core does not compute: the Bleaney-Bowers law, averages of
// fixed-geometry spectra taken here by other quadratures, the pure limits.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brute_force.h"
#include "config_json.h"
#include "config/constants.h"
#include "powder/field_range.h"
#include "powder/geometries.h"
#include "sample/simulate.h"

namespace {

using namespace pairspec;

Config parsed(const char *json) {
    Config c = parse_config(json);
    complete_field_range(c);
    return c;
}

double area(const Spectrum &s) {
    double sum = 0;
    for (std::size_t k = 0; k + 1 < s.intensity.size(); ++k)
        sum += 0.5 * (s.intensity[k] + s.intensity[k + 1]) * (s.field_mT[k + 1] - s.field_mT[k]);
    return sum;
}

// An exchange-coupled pair with the singlet lowest (J = 20 cm^-1): the
// triplet's integrated absorption follows the Bleaney-Bowers law,
// I(T) ~ (1/T) / (3 + exp(J/kT)) when h nu << kT.  The core weights each
// line by its population difference over the high-temperature value
// h nu/4kT, so its area times 1/T follows the law.
TEST(Temperature, TripletSignalFollowsBleaneyBowers) {
    const double J_cm = 20.0;
    auto triplet_area = [&](double T) {
        char json[512];
        std::snprintf(json, sizeof json,
                      R"({"gA": [2.0, 2.0, 2.0], "gB": [2.0, 2.0, 2.0], "r_angstrom": [0, 0, 8], "J_MHz": %.10g,
                          "field_mT": [300, 380], "linewidth_mT": 1.0, "harmonic": 0, "temperature_K": %.10g})",
                      J_cm * 29979.2458, T);
        return area(simulate(parsed(json), {4}));
    };
    auto bleaney_bowers = [&](double T) {
        const double kT = kBoltzmannWavenumberPerKelvin * T;
        return 1.0 / (T * (3.0 + std::exp(J_cm / kT)));
    };
    const double T0 = 300;
    for (double T : {10.0, 20.0, 40.0, 100.0}) {
        const double measured = (triplet_area(T) / T) / (triplet_area(T0) / T0);
        EXPECT_NEAR(measured / (bleaney_bowers(T) / bleaney_bowers(T0)), 1.0, 0.01) << T << " K";
    }
}

// A triplet (like spins, J = 0) at 94 GHz and 5 K: in the outer wings of
// the Pake pattern, |B - B0| between 3d/4 and 3d/2, only one of the two
// Delta Ms = 1 branches absorbs on each side (only directions near r put a
// line there), so the wings' areas are in the ratio of the branches'
// population differences: low over high is exp(h nu/kT) to the accuracy
// of the high-field limit (here D/h nu ~ 1e-3), and its inverse if the
// dipolar coupling had the wrong sign.
TEST(Temperature, TripletBranchesAtHighFieldAndLowTemperature) {
    const double g = 2.0023, r = 8, GHz = 94, T = 5;
    const double B0 = GHz * kGHzToWavenumber / (g * kBohrWavenumberPerGauss) / 10.0;
    const double d = kDipolarConstant * g * g / (r * r * r) / (g * kBohrWavenumberPerGauss) / 10.0;  // mT
    char json[512];
    std::snprintf(json, sizeof json,
                  R"({"gA": [%g, %g, %g], "gB": [%g, %g, %g], "r_angstrom": [0, 0, %g], "mw_GHz": %g,
                      "field_mT": [%.6f, %.6f], "points": 4001, "linewidth_mT": 0.1, "harmonic": 0, "temperature_K": %g})",
                  g, g, g, g, g, g, r, GHz, B0 - 2.2 * d, B0 + 2.2 * d, T);
    const Spectrum s = simulate(parsed(json), {4});
    double low = 0, high = 0;
    for (std::size_t k = 0; k < s.field_mT.size(); ++k) {
        const double x = s.field_mT[k] - B0;
        if (std::fabs(x) > 0.9 * d && std::fabs(x) < 1.7 * d) (x < 0 ? low : high) += s.intensity[k];
    }
    const double x = GHz * kGHzToWavenumber / (kBoltzmannWavenumberPerKelvin * T);
    // d > 0: along r the lowest level T- lies d/2 lower and T0 d higher, so
    // the T- -> T0 line, the most populated, is the low-field wing.
    EXPECT_NEAR(low / high / std::exp(x), 1.0, 0.02);
}

// A high temperature reproduces the high-temperature limit.
TEST(Temperature, HighTemperatureIsTheLimit) {
    const Spectrum hot = simulate(parsed(R"({"gA": [2.0, 2.0, 2.0], "gB": [2.05, 2.05, 2.05], "r_angstrom": [0, 0, 12],
                                            "temperature_K": 1000})"), {4});
    const Spectrum limit = simulate(parsed(R"({"gA": [2.0, 2.0, 2.0], "gB": [2.05, 2.05, 2.05], "r_angstrom": [0, 0, 12]})"), {4});
    EXPECT_LT(max_difference(hot, limit), 1e-3);
}

// A distance distribution: a very narrow one is the fixed distance; a
// broad one equals the Simpson average (121 nodes, taken here) of
// fixed-distance spectra, and smooths the Pake horns.
TEST(DistanceDistribution, NarrowIsFixedAndBroadIsTheAverage) {
    const char *fixed_json = R"({"gA": [2.0034, 2.0034, 2.0034], "gB": [2.0034, 2.0034, 2.0034], "r_angstrom": [0, 0, 15],
                                 "field_mT": [334, 344], "linewidth_mT": 0.3})";
    const Config fixed = parsed(fixed_json);
    Config narrow = fixed;
    narrow.r_sigma_angstrom = 1e-4;
    EXPECT_LT(max_difference(simulate(narrow, {4}), simulate(fixed, {4})), 1e-3);

    Config broad = fixed;
    broad.r_sigma_angstrom = 1.5;
    const Spectrum distributed = simulate(broad, {4});
    // Simpson's rule on 121 nodes over r0 +- 4 sigma, weighted by the
    // Gaussian.
    Spectrum average = simulate(fixed, {4});
    std::fill(average.intensity.begin(), average.intensity.end(), 0.0);
    double total = 0;
    for (int k = 0; k <= 120; ++k) {
        const double x = -4 + 8.0 * k / 120, w = std::exp(-0.5 * x * x) * (k == 0 || k == 120 ? 1 : k % 2 ? 4 : 2);
        Config one = fixed;
        one.r_angstrom = {0, 0, 15 + 1.5 * x};
        const Spectrum s = simulate(one, {4});
        for (std::size_t i = 0; i < s.intensity.size(); ++i) average.intensity[i] += w * s.intensity[i];
        total += w;
    }
    for (double &v : average.intensity) v /= total;
    EXPECT_LT(max_difference(distributed, average), 0.01);
    // The horns smooth out: at equal total weight the largest magnitude of
    // the derivative drops.
    double fixed_peak = 0, broad_peak = 0;
    const Spectrum f = simulate(fixed, {4});
    for (std::size_t i = 0; i < f.intensity.size(); ++i) {
        fixed_peak = std::max(fixed_peak, std::fabs(f.intensity[i]));
        broad_peak = std::max(broad_peak, std::fabs(distributed.intensity[i]));
    }
    EXPECT_LT(broad_peak, 0.8 * fixed_peak);
}

// A random direction of r relative to the g-frames equals the average of
// fixed-direction spectra over directions.  With gA axial about z and gB
// isotropic only the polar angle of r matters; the average is taken here
// by Simpson's rule over its cosine on 41 nodes.
TEST(RandomDirection, EqualsTheAverageOverDirections) {
    Config fixed = parsed(R"({"gA": [2.0, 2.0, 2.1], "gB": [2.0023, 2.0023, 2.0023], "r_angstrom": [0, 0, 12],
                             "field_mT": [315, 345], "linewidth_mT": 0.5})");
    Config random = fixed;
    random.r_direction = RDirection::random;
    const Spectrum s = simulate(random, {8});
    Spectrum average = s;
    std::fill(average.intensity.begin(), average.intensity.end(), 0.0);
    double total = 0;
    for (int k = 0; k <= 40; ++k) {
        const double z = k / 40.0, w = k == 0 || k == 40 ? 1 : k % 2 ? 4 : 2;
        Config one = fixed;
        one.r_angstrom = {12 * std::sqrt(1 - z * z), 0, 12 * z};
        const Spectrum part = simulate(one, {8});
        for (std::size_t i = 0; i < part.intensity.size(); ++i) average.intensity[i] += w * part.intensity[i];
        total += w;
    }
    for (double &v : average.intensity) v /= total;
    EXPECT_LT(max_difference(s, average), 0.01);
}

// Voigt lines: zero Lorentzian or zero Gaussian width is the pure line;
// second harmonic of a single line: the second derivative of a Gaussian,
// whose zeros lie at +-sigma from the centre.
TEST(LineShapes, VoigtLimitsAndSecondHarmonic) {
    const char *base = R"({"gA": [2.0, 2.0, 2.0], "gB": [4.0, 4.0, 4.0], "r_angstrom": [0, 0, 500], "field_mT": [330, 350]})";
    Config g = parsed(base), v = g, l = g, vl = g;
    g.linewidth_mT = 0.5;
    v.lineshape = Lineshape::voigt;
    v.linewidth_mT = 0.5;
    v.lorentzian_fwhm_mT = 0;
    EXPECT_LT(max_difference(simulate(g), simulate(v)), 1e-12);
    l.lineshape = Lineshape::lorentzian;
    l.linewidth_mT = 0.5;
    vl.lineshape = Lineshape::voigt;
    vl.linewidth_mT = 0;
    vl.lorentzian_fwhm_mT = 0.5;
    EXPECT_LT(max_difference(simulate(l), simulate(vl)), 1e-12);

    Config second = g;
    second.harmonic = 2;
    second.points = 20001;
    const Spectrum s = simulate(second);
    const double centre = 9.5 * kGHzToWavenumber / (2.0 * kBohrWavenumberPerGauss) / 10.0;
    const double sigma = 0.5 / (2 * std::sqrt(2 * std::log(2.0)));
    std::vector<double> zeros;
    for (std::size_t k = 0; k + 1 < s.intensity.size(); ++k)
        if ((s.intensity[k] < 0) != (s.intensity[k + 1] < 0) && std::fabs(s.field_mT[k] - centre) < 3 * sigma)
            zeros.push_back(s.field_mT[k]);
    ASSERT_EQ(zeros.size(), 2u);
    EXPECT_NEAR(zeros[0], centre - sigma, 0.002);
    EXPECT_NEAR(zeros[1], centre + sigma, 0.002);
}

}  // namespace

namespace {

// A configuration written back as a document parses to the same
// configuration, every key included (written again, the same document),
// with the values given.
TEST(ConfigDocument, ParsesBackToTheSameConfiguration) {
    const pairspec::Config c = pairspec::parse_config(R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [[2.0, 0.01, 0], [0.01, 2.01, 0], [0, 0, 2.02]],
        "r_angstrom": [3, 4, 12], "J_MHz": 7, "mw_GHz": 9.4, "field_mT": [326, 342], "points": 1024,
        "linewidth_mT": [0.2, 0.1], "mode": "parallel", "harmonic": 2, "modulation_mT": 0.05, "temperature_K": 40,
        "r_sigma_angstrom": 0.05, "nucleiA": ["nitroxide-14N"], "nucleiB": [{"I": 0.5, "A_MHz": [5, 5, 20], "euler_deg": [10, 20, 30]}],
        "knots": 4})");
    const pairspec::Config d = pairspec::parse_config(pairspec::config_document(c));
    EXPECT_EQ(pairspec::config_document(c), pairspec::config_document(d));
    EXPECT_EQ(d.lineshape, pairspec::Lineshape::voigt);
    EXPECT_EQ(d.lorentzian_fwhm_mT, 0.1);
    EXPECT_EQ(d.temperature_K, 40);
    EXPECT_EQ(d.r_sigma_angstrom, 0.05);
    EXPECT_EQ(d.modulation_mT, 0.05);
    ASSERT_EQ(d.nucleiB.size(), 1u);
    EXPECT_EQ(d.nucleiB[0].euler_deg[2], 30);
    EXPECT_EQ(d.nucleiA[0].A_MHz[2], 98.1);
    EXPECT_EQ(d.gB[0][1], 0.01);
}

// Gauss-Legendre nodes and weights on [0, 1], the core's (checked for
// exactness on polynomials in GeometryRules.IntegratePolynomialsExactly).
std::vector<std::pair<double, double>> gauss_legendre(int n) { return pairspec::gauss_legendre_unit(n); }

// The average of fixed-direction spectra with the weights given.
Spectrum average_over(const Config &fixed, const std::vector<std::pair<Vector3, double>> &directions) {
    Spectrum average;
    double total = 0;
    for (const auto &[u, w] : directions) {
        Config one = fixed;
        const double r = std::sqrt(fixed.r_angstrom[0] * fixed.r_angstrom[0] + fixed.r_angstrom[1] * fixed.r_angstrom[1] +
                                   fixed.r_angstrom[2] * fixed.r_angstrom[2]);
        one.r_angstrom = {r * u[0], r * u[1], r * u[2]};
        const Spectrum part = simulate(one, {8});
        if (average.intensity.empty()) average = part, std::fill(average.intensity.begin(), average.intensity.end(), 0.0);
        for (std::size_t i = 0; i < part.intensity.size(); ++i) average.intensity[i] += w * part.intensity[i];
        total += w;
    }
    for (double &v : average.intensity) v /= total;
    return average;
}

// With rhombic g every angle of r matters: the random direction against a
// midpoint product rule over the octant that the pair's mirror planes
// leave distinct (6 slices of cos theta, 6 of phi); a coarse powder grid on
// both sides, as only the average over r's direction is compared.
TEST(RandomDirection, RhombicEqualsTheAverageOverTheOctant) {
    Config fixed = parsed(R"({"gA": [2.0, 2.05, 2.1], "gB": [2.0023, 2.0023, 2.0023], "r_angstrom": [0, 0, 12],
                             "field_mT": [315, 345], "points": 256, "linewidth_mT": 1.0, "knots": 3})");
    Config random = fixed;
    random.r_direction = RDirection::random;
    std::vector<std::pair<Vector3, double>> directions;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            const double z = (i + 0.5) / 6, phi = 0.5 * kPi * (j + 0.5) / 6, s = std::sqrt(1 - z * z);
            directions.push_back({{s * std::cos(phi), s * std::sin(phi), z}, 1.0});
        }
    const double miss = max_difference(simulate(random, {8}), average_over(fixed, directions));
    std::printf("rhombic: %.2e\n", miss);
    EXPECT_LT(miss, 0.01);
}

// Nuclei take part in the symmetry that r's direction sees: with
// isotropic g but a hyperfine tensor axial about z on spin A, the polar
// angle of r matters (Gauss-Legendre over its cosine, 12 nodes), and with
// the tensor tilted the azimuth too.
TEST(RandomDirection, NucleiBreakTheIsotropyOfG) {
    Config fixed = parsed(R"({"gA": [2.0034, 2.0034, 2.0034], "gB": [2.0034, 2.0034, 2.0034], "r_angstrom": [0, 0, 15],
                             "nucleiA": [{"I": 0.5, "A_MHz": [15, 15, 95]}], "field_mT": [330, 346], "points": 512,
                             "linewidth_mT": 0.4, "knots": 6})");
    Config random = fixed;
    random.r_direction = RDirection::random;
    std::vector<std::pair<Vector3, double>> directions;
    for (const auto &[z, w] : gauss_legendre(12)) directions.push_back({{std::sqrt(1 - z * z), 0, z}, w});
    const double miss = max_difference(simulate(random, {8}), average_over(fixed, directions));
    std::printf("nuclei: %.2e\n", miss);
    EXPECT_LT(miss, 0.01);
}

}  // namespace

namespace {

using namespace pairspec;

// A nitroxide-like biradical whose spectrum changes fast with the distance
// and the direction of r: rhombic g (like spins), 20 angstrom, lines of
// 0.3 mT (the dipolar splitting moves by about a linewidth over 2 angstrom),
// coarse in field and in the powder grid, since only the averages over r
// are compared.
Config biradical() {
    return parsed(R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [0, 12, 16],
                      "J_MHz": 5, "field_mT": [334, 342], "points": 400, "linewidth_mT": 0.3, "knots": 4})");
}

// The distance distribution against the trapezoidal rule in r over
// r0 +- 5 sigma at steps of sigma/5, weighted by the Gaussian (51 fixed
// distances), for spreads that take different rules.
TEST(DistanceDistribution, EqualsADenseAverageOverDistances) {
    for (double sigma : {0.5, 2.0}) {
        const Config fixed = biradical();
        Config spread = fixed;
        spread.r_sigma_angstrom = sigma;
        Spectrum average = simulate(fixed, {4});
        std::fill(average.intensity.begin(), average.intensity.end(), 0.0);
        double total = 0;
        for (int k = -25; k <= 25; ++k) {
            const double x = k / 5.0, w = std::exp(-0.5 * x * x) * (std::abs(k) == 25 ? 0.5 : 1.0), r = 20 + sigma * x;
            Config one = fixed;
            one.r_angstrom = {0, 0.6 * r, 0.8 * r};
            const Spectrum s = simulate(one, {4});
            for (std::size_t i = 0; i < s.intensity.size(); ++i) average.intensity[i] += w * s.intensity[i];
            total += w;
        }
        for (double &v : average.intensity) v /= total;
        const double miss = max_difference(simulate(spread, {4}), average);
        std::printf("sigma %.1f angstrom: %.2e\n", sigma, miss);
        EXPECT_LT(miss, 0.005) << sigma << " angstrom";
    }
}

// A random direction of r against a Gauss-Legendre product rule over the
// octant that the mirror planes leave distinct, 12 nodes in cos(theta) by 12
// in phi (144 fixed directions), at a distance where the direction matters
// much (20 angstrom) and one where it matters less (30 angstrom).
TEST(RandomDirection, EqualsADenseAverageOverTheOctant) {
    for (double r : {20.0, 30.0}) {
        Config fixed = biradical();
        fixed.r_angstrom = {0, 0, r};
        Config random = fixed;
        random.r_direction = RDirection::random;
        std::vector<std::pair<Vector3, double>> directions;
        for (const auto &[z, wz] : gauss_legendre(12))
            for (const auto &[t, wt] : gauss_legendre(12)) {
                const double phi = 0.5 * kPi * t, s = std::sqrt(1 - z * z);
                directions.push_back({{s * std::cos(phi), s * std::sin(phi), z}, wz * wt});
            }
        const double miss = max_difference(simulate(random, {8}), average_over(fixed, directions));
        std::printf("%.0f angstrom: %.2e\n", r, miss);
        EXPECT_LT(miss, 0.005) << r << " angstrom";
    }
}

// The average is continuous in the spread, through the spreads where the
// rule changes (here from 9 distances to the trapezoidal rule, near 2.3
// angstrom): the second differences of the spectra over sigma = 1.5, 1.6,
// ..., 3.0 angstrom stay small (1.1e-3 of the peak), where a step from one
// rule to the next leaves one of about its error (4e-3).
TEST(DistanceDistribution, ContinuousInTheSpread) {
    std::vector<std::vector<double>> spectra;
    for (int k = 0; k <= 15; ++k) {
        Config c = biradical();
        c.r_sigma_angstrom = 1.5 + 0.1 * k;
        spectra.push_back(normalised(simulate(c, {4}).intensity));
    }
    double worst = 0;
    for (std::size_t k = 1; k + 1 < spectra.size(); ++k)
        for (std::size_t i = 0; i < spectra[k].size(); ++i)
            worst = std::max(worst, std::fabs(spectra[k + 1][i] - 2 * spectra[k][i] + spectra[k - 1][i]));
    std::printf("largest second difference over sigma: %.2e\n", worst);
    EXPECT_LT(worst, 2e-3);
}

// The rules' nodes and weights against closed forms: each distance rule
// integrates (r - r0)^k against the Gaussian exactly up to its degree
// (moments sigma^k (k - 1)!!), each direction rule the even monomials
// x^a y^b z^c over the sphere ((a-1)!! (b-1)!! (c-1)!! / (a+b+c+1)!!) up to
// its degree once folded onto the octant.
TEST(GeometryRules, IntegratePolynomialsExactly) {
    auto double_factorial = [](int n) {
        double f = 1;
        for (; n > 1; n -= 2) f *= n;
        return f;
    };
    Config c = biradical();
    c.r_sigma_angstrom = 1.5;
    const DistanceRule d = distance_rule(c);
    ASSERT_GE(d.levels(), 3u);
    const int distance_degree[] = {1, 5, 15};
    for (std::size_t level = 0; level < 3; ++level)
        for (int k = 0; k <= distance_degree[level]; ++k) {
            double sum = 0;
            for (std::size_t i = 0; i < d.r.size(); ++i) sum += d.weights[level][i] * std::pow((d.r[i] - 20) / 1.5, k);
            EXPECT_NEAR(sum, k % 2 ? 0.0 : double_factorial(k - 1), 1e-9 * double_factorial(k)) << level << " " << k;
        }
    c.r_direction = RDirection::random;
    const DirectionRule u = direction_rule(c);
    ASSERT_GE(u.levels(), 3u);
    const int direction_degree[] = {5, 7, 11};
    for (std::size_t level = 0; level < 3; ++level)
        for (int a = 0; a <= 12; a += 2)
            for (int b = 0; a + b <= 12; b += 2)
                for (int e = 0; a + b + e <= direction_degree[level]; e += 2) {
                    double sum = 0;
                    for (std::size_t i = 0; i < u.u.size(); ++i)
                        sum += u.weights[level][i] * std::pow(u.u[i][0], a) * std::pow(u.u[i][1], b) * std::pow(u.u[i][2], e);
                    const double exact = double_factorial(a - 1) * double_factorial(b - 1) * double_factorial(e - 1) /
                                         double_factorial(a + b + e + 1);
                    EXPECT_NEAR(sum, exact, 1e-13) << level << ": " << a << " " << b << " " << e;
                }
    // Gauss-Legendre on [0, 1]: n nodes integrate x^k exactly to k = 2n - 1.
    for (int n : {3, 8, 12, 24})
        for (int k = 0; k < 2 * n; ++k) {
            double sum = 0;
            for (const auto &[x, w] : gauss_legendre_unit(n)) sum += w * std::pow(x, k);
            EXPECT_NEAR(sum, 1.0 / (k + 1), 1e-14) << n << " nodes, x^" << k;
        }
}

}  // namespace
