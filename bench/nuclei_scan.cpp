// The choice of each nucleus's treatment against the electron-nuclear
// brute force with every term (host/tests/brute_force.h), on the same
// point-sampled directions so that only the treatment of the nuclei
// differs.  Each pair: the treatments chosen, the error a run warns of,
// and the largest difference of the automatic spectrum from the brute
// force (of the largest value); with --variants also of each nucleus to
// first order, resolved and (one at a time) exact.
//   nuclei_scan cases [--variants] [THREADS]    the representative pairs
//   nuclei_scan choice CONFIG.json...           the choice alone, and its time
//   nuclei_scan json CONFIG.json [THREADS]      one pair, with every variant
//   nuclei_scan dump CONFIG.json                the brute force, every nucleus
//       exact and the first exact beside each other, a row a field point
//   nuclei_scan pair COUNT SEED K              the K-th (from 1) random pair's
//       configuration, for json
//   nuclei_scan scan COUNT SEED [THREADS]      random pairs: like and
//       unlike spins, 8-25 angstrom, 9.5-94 GHz, 0.1-1 mT lines, 14N, 15N, 63Cu
// A pair fails where it is more than 1% off without a warning.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "brute_force.h"
#include "config_json.h"
#include "lines/nuclear_treatment.h"
#include "powder/field_range.h"
#include "sample/simulate.h"

using namespace pairspec;

namespace {

struct Case {
    std::string name, json;
};

std::vector<Case> representative() {
    return {
        {"nitroxide 9.6 GHz 0.25 mT",
         R"({"spins": 1, "gA": [2.0089, 2.0061, 2.0027], "nucleiA": ["nitroxide-14N"], "mw_GHz": 9.6,
             "points": 1024, "linewidth_mT": 0.25, "orientations": 100})"},
        {"biradical J 40 MHz 0.3 mT",
         R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [0, 12, 16], "J_MHz": 40,
             "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"], "mw_GHz": 9.5, "points": 1024,
             "linewidth_mT": 0.3, "orientations": 40})"},
        {"like spins 15 A 0.1 mT",
         R"({"gA": [2.0034, 2.0034, 2.0034], "gB": [2.0034, 2.0034, 2.0034], "r_angstrom": [0, 0, 15],
             "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"], "points": 2048, "linewidth_mT": 0.1,
             "orientations": 40})"},
        {"Cu-nitroxide 9.5 GHz",
         R"({"gA": [2.05, 2.05, 2.25], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [5, 0, 10],
             "nucleiA": ["copper-63"], "linewidth_mT": 0.8, "mw_GHz": 9.5, "points": 1024, "orientations": 60})"},
        {"nitroxide 94 GHz 0.5 mT 15N",
         R"({"spins": 1, "gA": [2.0089, 2.0061, 2.0027], "nucleiA": ["nitroxide-15N"], "mw_GHz": 94,
             "points": 2048, "linewidth_mT": 0.5, "orientations": 100})"},
    };
}

std::string triple(std::mt19937_64 &rng, double lo, double hi) {
    std::uniform_real_distribution<double> u(lo, hi);
    char t[96];
    std::snprintf(t, sizeof t, "[%.4f, %.4f, %.4f]", u(rng), u(rng), u(rng));
    return t;
}

std::vector<Case> random_pairs(int count, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Case> out;
    const char *sets[] = {"14N", "14N+14N", "15N+15N", "Cu", "Cu+14N", "14N+15N"};
    for (int i = 0; i < count; ++i) {
        const std::string set = sets[static_cast<int>(u(rng) * 6) % 6];
        const bool copper = set[0] == 'C';
        const bool like = !copper && u(rng) < 0.6;
        const double r = 8 + 17 * u(rng);
        const double theta = std::acos(2 * u(rng) - 1), phi = 2 * 3.14159265358979 * u(rng);
        const double bands[] = {9.5, 9.5, 34, 94};
        const double GHz = bands[static_cast<int>(u(rng) * 4) % 4];
        const double width = 0.1 * std::pow(10.0, u(rng));
        const double J = u(rng) < 0.5 ? 0.0 : 100 * (2 * u(rng) - 1);
        const std::string gN = triple(rng, 2.002, 2.009);
        const std::string gA = copper ? triple(rng, 2.04, 2.07).replace(17, 6, "2.2500") : gN;
        const std::string gB = like ? gN : triple(rng, 2.002, 2.009);
        auto name = [](const std::string &n) {
            return n == "14N" ? "\"nitroxide-14N\"" : n == "15N" ? "\"nitroxide-15N\"" : "\"copper-63\"";
        };
        const std::size_t plus = set.find('+');
        const std::string a = plus == std::string::npos ? set : set.substr(0, plus);
        const std::string b = plus == std::string::npos ? "" : set.substr(plus + 1);
        const int levels = 4 * (a == "Cu" ? 4 : a == "14N" ? 3 : 2) * (b.empty() ? 1 : b == "14N" ? 3 : 2);
        char json[1024];
        std::snprintf(json, sizeof json,
                      R"({"gA": %s, "gB": %s, "r_angstrom": [%.3f, %.3f, %.3f], "J_MHz": %.2f, "mw_GHz": %g,
                          "linewidth_mT": %.3f, "points": 2048, "orientations": %d, "nucleiA": [%s], "nucleiB": [%s]})",
                      gA.c_str(), gB.c_str(), r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi),
                      r * std::cos(theta), J, GHz, width, levels > 16 ? 30 : 60, name(a),
                      b.empty() ? "" : name(b));
        char label[160];
        std::snprintf(label, sizeof label, "%s %s %.1f A %g GHz %.2f mT J %.0f", set.c_str(),
                      copper ? "unlike(Cu)" : like ? "like" : "unlike", r, GHz, width, J);
        out.push_back({label, json});
    }
    return out;
}

std::string treatments(const NuclearTreatments &t) {
    std::string s;
    for (std::size_t k = 0; k < t.exact.size(); ++k) s += t.exact[k] ? 'E' : t.resolved[k] ? 'R' : 'F';
    return s;
}

}  // namespace

// The whole of a text file; false where it cannot be opened.
bool read_text(const char *path, std::string &text) {
    std::FILE *f = std::fopen(path, "r");
    if (!f) return false;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return true;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s cases [--variants] [THREADS] | scan COUNT SEED [THREADS]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "choice") {
        // nuclei_scan choice CONFIG.json...: the treatments chosen, the
        // error warned of and the time the choice took.
        for (int i = 2; i < argc; ++i) {
            std::FILE *f = std::fopen(argv[i], "r");
            if (!f) return 2;
            std::string text;
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
            std::fclose(f);
            Config c = parse_config(text);
            complete_field_range(c);
            const auto t0 = std::chrono::steady_clock::now();
            const NuclearTreatments t = choose_treatments(c);
            const auto t1 = std::chrono::steady_clock::now();
            std::printf("%s: %s, warned %.2f%%, %.3f s\n", argv[i], treatments(t).c_str(), 100 * t.miss.error,
                        std::chrono::duration<double>(t1 - t0).count());
        }
        return 0;
    }
    if (mode == "pair" && argc > 4) {
        const auto pairs = random_pairs(std::atoi(argv[2]), static_cast<unsigned>(std::atoi(argv[3])));
        const std::size_t k = static_cast<std::size_t>(std::atoi(argv[4]));
        if (k < 1 || k > pairs.size()) return 2;
        std::printf("%s\n", pairs[k - 1].json.c_str());
        return 0;
    }
    if (mode == "dump") {
        // nuclei_scan dump CONFIG.json: field, brute force, every nucleus
        // exact, the first exact and the rest resolved (columns).
        std::string text;
        if (!read_text(argv[2], text)) return 2;
        Config c = parse_config(text);
        complete_field_range(c);
        c.points = std::max(c.points, static_cast<int>(std::ceil(5 * (c.field_max_mT - c.field_min_mT) / c.linewidth_mT)));
        RunOptions o;
        o.threads = 4;
        const std::size_t n = c.nucleiA.size() + c.nucleiB.size();
        o.treatments.assign(n, NuclearTreatment::exact);
        const Spectrum all = simulate(c, o);
        o.treatments.assign(n, NuclearTreatment::resolved);
        o.treatments[0] = NuclearTreatment::exact;
        const Spectrum one = simulate(c, o);
        const Spectrum reference = brute_force_nuclear(c, 4, 0.5);
        const auto x = normalised(all.intensity), y = normalised(one.intensity), r = normalised(reference.intensity);
        for (std::size_t k = 0; k < r.size(); ++k)
            std::printf("%.5f %.6f %.6f %.6f\n", reference.field_mT[k], r[k], x[k], y[k]);
        return 0;
    }
    bool variants = false;
    int threads = 4;
    std::vector<Case> cases;
    if (mode == "json") {
        // nuclei_scan json CONFIG.json [THREADS]: one pair, with every variant.
        std::string text;
        if (!read_text(argv[2], text)) return 2;
        cases = {{argv[2], text}};
        variants = true;
        if (argc > 3) threads = std::atoi(argv[3]);
    } else if (mode == "cases") {
        cases = representative();
        for (int i = 2; i < argc; ++i) {
            if (std::string(argv[i]) == "--variants") variants = true;
            else threads = std::atoi(argv[i]);
        }
    } else {
        if (argc < 4) return 2;
        cases = random_pairs(std::atoi(argv[2]), static_cast<unsigned>(std::atoi(argv[3])));
        if (argc > 4) threads = std::atoi(argv[4]);
    }
    int failures = 0;
    std::printf("| pair | chosen | warned | off the brute force | choice time | run time |%s\n",
                variants ? " all first order | all resolved | each exact | all exact, run time |" : "");
    std::printf("|---|---|---|---|---|---|%s\n", variants ? "---|---|---|---|" : "");
    for (const Case &k : cases) {
        Config c = parse_config(k.json);
        complete_field_range(c);
        // Five points a linewidth at least, so that the brute force's
        // point-sampled lines are lines.
        c.points = std::max(c.points, static_cast<int>(std::ceil(5 * (c.field_max_mT - c.field_min_mT) / c.linewidth_mT)));
        const auto t0 = std::chrono::steady_clock::now();
        const NuclearTreatments t = choose_treatments(c);
        const auto t1 = std::chrono::steady_clock::now();
        RunOptions o;
        o.threads = threads;
        const Spectrum automatic = simulate(c, o);
        const auto t2 = std::chrono::steady_clock::now();
        const Spectrum reference = brute_force_nuclear(c, threads, 0.5);
        const double off = max_difference(automatic, reference);
        const bool fail = off > 0.01 && !(t.miss.error > 0.005);
        failures += fail;
        if (fail) std::fprintf(stderr, "unwarned: %s\n", k.json.c_str());
        std::printf("| %s | %s | %.2f%% | %.2f%%%s | %.3f s | %.3f s |", k.name.c_str(), treatments(t).c_str(),
                    100 * t.miss.error, 100 * off, fail ? " **unwarned**" : "",
                    std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count());
        if (variants) {
            const std::size_t n = t.exact.size();
            for (NuclearTreatment all : {NuclearTreatment::first_order, NuclearTreatment::resolved}) {
                RunOptions v = o;
                v.treatments.assign(n, all);
                std::printf(" %.2f%% |", 100 * max_difference(simulate(c, v), reference));
            }
            std::string each;
            for (std::size_t e = 0; e < n; ++e) {
                RunOptions v = o;
                v.treatments.assign(n, NuclearTreatment::resolved);
                v.treatments[e] = NuclearTreatment::exact;
                char part[32];
                std::snprintf(part, sizeof part, "%s%.2f%%", e ? ", " : "", 100 * max_difference(simulate(c, v), reference));
                each += part;
            }
            std::printf(" %s |", each.c_str());
            // Every nucleus exact (36 levels for two 14N), and its time.
            RunOptions v = o;
            v.treatments.assign(n, NuclearTreatment::exact);
            const auto e0 = std::chrono::steady_clock::now();
            const Spectrum all_exact = simulate(c, v);
            const auto e1 = std::chrono::steady_clock::now();
            std::printf(" %.2f%%, %.3f s |", 100 * max_difference(all_exact, reference),
                        std::chrono::duration<double>(e1 - e0).count());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("\n%d of %zu more than 1%% off without a warning\n", failures, cases.size());
    return failures ? 1 : 0;
}
