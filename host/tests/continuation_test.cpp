// The lines of many parts along one direction, continued from a searched
// part or from a nearby direction's search grid, against every part
// searched on its own by the bracketing grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "config_json.h"
#include "config/constants.h"
#include "powder/field_range.h"
#include "spin/levels.h"
#include "lines/line_evaluator.h"
#include "lines/resonances.h"
#include "spin/spin_system.h"

namespace {

using namespace pairspec;

struct Case {
    const char *name;
    const char *json;
    double min_G, max_G;
};

// Two nitroxides, rhombic g, 20 angstrom, weak exchange.
const char kNitroxides[] = R"({"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [0, 12, 16],
    "J_MHz": 5, "nucleiA": ["nitroxide-14N"], "nucleiB": ["nitroxide-14N"], "mw_GHz": 9.5})";

const Case kCases[] = {
    {"nitroxides", kNitroxides, 3200, 3600},
    // A window that ends among the lines: roots near its end.
    {"window_end", kNitroxides, 3300, 3383},
    // Cu(II) and a nitroxide: a coupling of hundreds of MHz, lines that
    // cross the radical's.
    {"copper",
     R"({"gA": [2.05, 2.05, 2.25], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [5, 0, 10],
         "nucleiA": ["copper-63"], "nucleiB": ["nitroxide-14N"], "mw_GHz": 9.5, "temperature_K": 20})",
     2500, 3600},
    // Exchange near h nu: singlet and triplet levels cross in the window and
    // gaps turn near h nu, where continuation has to give way.
    {"crossing",
     R"({"gA": [2.0034, 2.0034, 2.0034], "gB": [2.0100, 2.0060, 2.0034], "r_angstrom": [0, 6, 8], "J_MHz": 9000,
         "nucleiA": [{"I": 1, "A_MHz": 40}], "nucleiB": [{"I": 1, "A_MHz": 60}], "mw_GHz": 9.5})",
     0, 8000},
    // A singlet-triplet anticrossing probed by a quantum of 100 MHz: the
    // gap between the two lowest levels dips through h nu for some
    // configurations of the nuclei and stays above it for others.
    {"anticrossing",
     R"({"gA": [2.0, 2.0, 2.0], "gB": [2.2, 2.2, 2.2], "r_angstrom": [0, 6, 8], "J_MHz": 9000,
         "nucleiA": [{"I": 1, "A_MHz": 150}], "nucleiB": [{"I": 1, "A_MHz": 250}], "mw_GHz": 0.1})",
     2700, 3400},
};

struct Parts {
    std::vector<SpinSystem> systems;
    std::vector<Part> parts;
    explicit Parts(const Config &c) {
        const std::vector<NuclearState> states = nuclear_states(c);
        systems.reserve(states.size());
        for (const NuclearState &s : states) systems.emplace_back(c, s);
        for (const SpinSystem &s : systems) parts.push_back({&s, 1.0 / static_cast<double>(states.size())});
    }
};

void expect_same_lines(const Node &got, const Node &want, const std::string &where) {
    ASSERT_EQ(got.lines.size(), want.lines.size()) << where;
    double strongest = 0;
    for (const Line &l : want.lines) strongest = std::max(strongest, l.weight);
    for (std::size_t k = 0; k < want.lines.size(); ++k) {
        const Line &a = got.lines[k], &b = want.lines[k];
        ASSERT_EQ(a.part, b.part) << where;
        ASSERT_EQ(a.lower, b.lower) << where;
        ASSERT_EQ(a.upper, b.upper) << where;
        ASSERT_EQ(a.rank, b.rank) << where;
        EXPECT_NEAR(a.B, b.B, 1e-6 * b.B) << where << " line " << k;
        EXPECT_NEAR(a.weight, b.weight, 1e-6 * strongest) << where << " line " << k;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.dB_dn[i], b.dB_dn[i], 1e-5 * (1 + std::fabs(b.dB_dn[i]))) << where;
    }
}

class Continuation : public ::testing::TestWithParam<Case> {};

// At directions spread over the hemisphere: every part's lines, continued
// from the part searched at the same direction, and then from a search
// grid a few degrees away, equal those of the part searched on its own.
TEST_P(Continuation, GivesTheLinesOfTheFullSearch) {
    const Case &c = GetParam();
    Config cfg = parse_config(c.json);
    complete_field_range(cfg);
    const Parts parts(cfg);
    Evaluator continued(parts.parts, c.min_G, c.max_G), searched(parts.parts, c.min_G, c.max_G);
    searched.set_continuation(false);
    Diagnostics diag;
    double strongest = 0;
    for (const Line &l : searched.evaluate(0.7, 0.3, diag).lines) strongest = std::max(strongest, l.weight);
    continued.set_threshold(1e-6 * strongest);
    searched.set_threshold(1e-6 * strongest);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 12; ++j) {
            const double theta = (i + 0.37) * (kPi / 2) / 9, phi = (j + 0.61) * (2 * kPi) / 12;
            const std::string where = std::string(c.name) + " at theta " + std::to_string(theta) + " phi " +
                                      std::to_string(phi);
            const Node want = searched.evaluate(theta, phi, diag);
            expect_same_lines(continued.evaluate(theta, phi, diag), want, where);
            // From a node 3 and 4 degrees away in the two angles, for all
            // parts and for every other one.
            const Node beside = continued.evaluate(theta + 0.05, phi - 0.07, diag);
            const std::vector<const Node *> near{&beside};
            expect_same_lines(continued.evaluate(theta, phi, diag, nullptr, &near), want, where + " from beside");
            std::vector<int> some;
            for (int p = 0; p < static_cast<int>(parts.parts.size()); p += 2) some.push_back(p);
            Node subset = want;
            subset.lines.erase(std::remove_if(subset.lines.begin(), subset.lines.end(),
                                              [](const Line &l) { return l.part % 2 != 0; }),
                               subset.lines.end());
            expect_same_lines(continued.evaluate(theta, phi, diag, &some, &near), subset, where + " some parts");
        }
}

// The resonances and the levels the search hands on with them (the last
// Newton step taken by perturbation theory in the field) against the
// levels solved at the resonance field: the gap there is h nu, and the
// energies, slopes and states are the solver's.
TEST_P(Continuation, LevelsAtTheRootsAreThoseSolvedThere) {
    const Case &c = GetParam();
    Config cfg = parse_config(c.json);
    complete_field_range(cfg);
    const double hv = cfg.mw_GHz * kGHzToWavenumber;
    const Parts parts(cfg);
    SearchWorkspace ws(kSearchCells);
    std::vector<Resonance> found(kMaxResonances);
    std::vector<Levels> levels(kMaxResonances);
    Solver solver;
    for (const Part &part : parts.parts)
        for (int d = 0; d < 6; ++d) {
            const OrientedHamiltonian H(*part.system, direction(0.1 + 0.27 * d, 0.4 + 1.1 * d));
            const SearchResult sr = find_resonances(H, hv, c.min_G, c.max_G, ws, found.data(), kMaxResonances, levels.data());
            for (int r = 0; r < sr.found; ++r) {
                Levels want;
                levels_at(H, found[r].field_G, solver, want);
                const int l = found[r].lower, u = found[r].upper;
                const double scale = std::max(std::fabs(want.energy[0]), std::fabs(want.energy[3]));
                EXPECT_NEAR(want.energy[u] - want.energy[l], hv, 1e-9 * hv);
                for (int k = 0; k < 4; ++k) {
                    EXPECT_NEAR(levels[r].energy[k], want.energy[k], 1e-8 * scale);
                    EXPECT_NEAR(levels[r].slope[k], want.slope[k], 1e-7 * kBohrWavenumberPerGauss);
                    // The same state up to its phase, where the level is apart from the others.
                    bool apart = true;
                    for (int m = 0; m < 4; ++m)
                        apart = apart && (m == k || std::fabs(want.energy[k] - want.energy[m]) > 1e-6 * scale);
                    if (apart) EXPECT_NEAR(std::abs(want.vector.col(k).dot(levels[r].vector.col(k))), 1.0, 1e-7);
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Pairs, Continuation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
