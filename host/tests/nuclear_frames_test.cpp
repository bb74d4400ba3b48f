// Two things about nuclei that a spectrum's shape alone can hide: the
// first-order treatment's hyperfine frame, against the electron-nuclear
// brute force, and the field gradient dB/dn that the powder grid
// interpolates lines with, against finite differences of the lines' own
// fields, for the exact and the first-order paths.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brute_force.h"
#include "config_json.h"
#include "lines/electron_nuclear.h"
#include "lines/line_source.h"
#include "lines/nuclear_treatment.h"
#include "powder/field_range.h"
#include "sample/simulate.h"

#include "parsed_config.h"

namespace {

using namespace pairspec;

// A rhombic centre with an I = 1/2 coupling tilted by the z-y-z angles
// (30, 60, 20) from its g-frame, small enough against the electron
// Zeeman energy (and without a nuclear Zeeman term) that the first order
// is exact to well under 1%: against the brute force that builds the
// tilted tensor itself, on the same point-sampled directions.  The same
// angles applied in the transposed order, (-20, -60, -30), give a
// spectrum several percent away, which a first-order frame applied the
// wrong way round would be.
TEST(NuclearFrames, FirstOrderTiltedFrameAgreesWithTheBruteForce) {
    Config c = parsed(R"({"spins": 1, "gA": [2.02, 2.06, 2.12], "mw_GHz": 9.5,
                          "nucleiA": [{"I": 0.5, "A_MHz": [20, 40, 150], "euler_deg": [30, 60, 20]}],
                          "points": 1024, "linewidth_mT": 0.4, "orientations": 300, "hyperfine": "first-order"})");
    const Spectrum reference = brute_force_nuclear(c, 8, 0.5, false);
    const double tilted = max_difference(simulate(c, {4}), reference);
    c.nucleiA[0].euler_deg = {-20, -60, -30};
    const double transposed = max_difference(simulate(c, {4}), reference);
    RecordProperty("tilted", std::to_string(tilted));
    RecordProperty("transposed", std::to_string(transposed));
    EXPECT_LT(tilted, 0.01);
    EXPECT_GT(transposed, 0.05);
}

// dB/dn against the lines' fields at nearby directions: along theta and
// phi, the line's field moves by dB/dn . dn/dtheta (and dn/dphi), which
// central differences of the fields over +-1e-4 rad give to about 1e-8
// of the field.  Each line is matched by its levels and rank.  Cases: a
// Cu(II)-nitroxide pair with the copper exact (16 levels; 14N on the
// radical to first order) and the same pair to first order.
TEST(NuclearFrames, FieldGradientOfLinesAgreesWithFiniteDifferences) {
    const Config c = parsed(R"({"gA": [2.05, 2.1, 2.25], "gB": [2.0089, 2.0061, 2.0027], "r_angstrom": [5, 3, 10],
                                "J_MHz": 20, "nucleiA": [{"I": 1.5, "A_MHz": [40, 80, 450], "euler_deg": [30, 60, 20],
                                "g_n": 1.4824}], "nucleiB": ["nitroxide-14N"], "mw_GHz": 9.5, "linewidth_mT": 1})");
    const double min_G = 10 * c.field_min_mT, max_G = 10 * c.field_max_mT;
    const std::vector<bool> copper{true, false};
    const FirstOrderStates others = first_order_states(c, copper, {false, false});
    const ElectronNuclearModel exact(c, copper, others.states[0]);
    const FirstOrderStates all = first_order_states(c, {false, false}, {false, false});
    std::vector<SpinSystem> systems;
    systems.reserve(all.states.size());
    for (const NuclearState &s : all.states) systems.emplace_back(c, s);
    std::vector<Part> parts;
    for (const SpinSystem &s : systems) parts.push_back({&s, all.weight});
    const PairModel first(parts);
    for (const LineModel *model : {static_cast<const LineModel *>(&exact), static_cast<const LineModel *>(&first)}) {
        const auto source = model->source(min_G, max_G);
        Diagnostics d;
        std::size_t compared = 0;
        for (const auto &[theta, phi] : {std::pair{0.7, 0.4}, std::pair{1.2, 2.3}, std::pair{0.3, 4.0}}) {
            const double h = 1e-4;
            const Node at = source->evaluate(theta, phi, d);
            const Node t0 = source->evaluate(theta - h, phi, d), t1 = source->evaluate(theta + h, phi, d);
            const Node p0 = source->evaluate(theta, phi - h, d), p1 = source->evaluate(theta, phi + h, d);
            const double dn_dtheta[3] = {std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi), -std::sin(theta)};
            const double dn_dphi[3] = {-std::sin(theta) * std::sin(phi), std::sin(theta) * std::cos(phi), 0};
            auto field_of = [](const Node &n, const Line &l, double &B) {
                for (const Line &m : n.lines)
                    if (m.part == l.part && m.lower == l.lower && m.upper == l.upper && m.rank == l.rank) {
                        B = m.B;
                        return true;
                    }
                return false;
            };
            for (const Line &l : at.lines) {
                if (!(l.weight > 1e-3)) continue;  // the allowed lines
                double a, b, e, f;
                if (!field_of(t0, l, a) || !field_of(t1, l, b) || !field_of(p0, l, e) || !field_of(p1, l, f)) continue;
                double along_theta = 0, along_phi = 0;
                for (int i = 0; i < 3; ++i) {
                    along_theta += l.dB_dn[i] * dn_dtheta[i];
                    along_phi += l.dB_dn[i] * dn_dphi[i];
                }
                const double scale = 1e-3 * std::max(1.0, std::fabs((b - a) / (2 * h)));
                EXPECT_NEAR(along_theta, (b - a) / (2 * h), scale) << model << " line " << l.lower << "-" << l.upper;
                const double scale_phi = 1e-3 * std::max(1.0, std::fabs((f - e) / (2 * h)));
                EXPECT_NEAR(along_phi, (f - e) / (2 * h), scale_phi) << model << " line " << l.lower << "-" << l.upper;
                ++compared;
            }
        }
        EXPECT_GT(compared, 12u);
    }
}

}  // namespace
