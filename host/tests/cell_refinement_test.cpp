// The refinement of one powder cell where two lines coincide in field and
// share their intensity in proportions that jump with the direction (like
// spins with like nuclei: levels equal to rounding, whose common intensity
// the solver splits arbitrarily).  The spectrum sees only the sum, smooth
// over the cell: the cell must not be refined for the split, and what it
// projects must be the one line of the summed weight.  Lines half a
// linewidth apart, sharing the same way, are told apart and refined.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "config/run.h"
#include "lines/line_source.h"
#include "powder/cell.h"
#include "powder/cell_refinement.h"
#include "powder/histogram.h"

namespace {

using namespace pairspec;

// Two lines along n of the field 3400 + 20 n_z (gauss) and that plus
// `apart`, weights s and 1 - s with s jumping between 0.8 and 0.2 over the
// direction; or one line of weight 1.
class TwoCoincidentLines : public LineSource {
public:
    TwoCoincidentLines(double apart_G, bool one) : apart_(apart_G), one_(one) {}
    Node evaluate(double theta, double phi, Diagnostics &diag, const std::vector<int> * = nullptr,
                  const std::vector<const Node *> * = nullptr) override {
        ++diag.orientations;
        Node node;
        node.theta = theta;
        node.phi = phi;
        const double B = 3400 + 20 * std::cos(theta);
        const double s = std::sin(40 * theta + 7 * phi) > 0 ? 0.8 : 0.2;
        auto line = [&](double field, double weight, int lower) {
            Line L{};
            L.B = field;
            L.weight = weight;
            L.dB_dn[2] = 20;
            L.lower = lower;
            L.upper = 3;
            node.lines.push_back(L);
        };
        if (one_) {
            line(B, 1, 0);
        } else {
            line(B, s, 0);
            line(B + apart_, 1 - s, 1);
        }
        return node;
    }
    void set_threshold(double) override {}
    void drop_weak(Node &) const override {}

private:
    double apart_;
    bool one_;
};

// The projected density's mass, its mean field (mT) and its mass over
// windows of a linewidth (15 bins), of one cell.
struct Projected {
    double mass = 0, mean = 0;
    std::vector<double> windows;
    std::size_t refined = 0;
};

Projected project(double apart_G, bool one) {
    TwoCoincidentLines source(apart_G, one);
    const Bins bins{335.0, 0.02, 510};
    Histogram histogram(bins);
    Diagnostics diag;
    const double t0 = 0.9, t1 = 1.1, p0 = 0.2, p1 = 0.4, linewidth_mT = 0.3;
    const Node c00 = source.evaluate(t0, p0, diag), c10 = source.evaluate(t1, p0, diag),
               c01 = source.evaluate(t0, p1, diag), c11 = source.evaluate(t1, p1, diag);
    CellRefinement refinement(source, histogram, 2 * M_PI, linewidth_mT, PowderGrid{}, diag);
    refinement.process({{&c00, &c10, &c01, &c11}, t0, t1, p0, p1}, 0, {0});
    PowderResult r;
    r.mass.assign(bins.count, 0.0);
    r.first = r.second = r.mass;
    histogram.add_to(r);
    Projected out;
    out.refined = diag.refined_cells;
    out.windows.assign(bins.count / 15, 0.0);
    for (int k = 0; k < bins.count; ++k) {
        out.mass += r.mass[k];
        out.mean += r.mass[k] * (bins.first_mT + k * bins.step_mT) + r.first[k];
        out.windows[k / 15] += r.mass[k];
    }
    out.mean /= out.mass;
    return out;
}

TEST(CellRefinement, CoincidentLinesAreCheckedByTheirSummedWeight) {
    const Projected shared = project(0, false), single = project(0, true);
    EXPECT_EQ(shared.refined, 0u);
    EXPECT_EQ(single.refined, 0u);
    // The same mass at the same mean field; spread alike over the field
    // (each line's triangles are moved to its own mass's mean, so only the
    // spread within a bin differs).
    ASSERT_GT(single.mass, 0);
    EXPECT_NEAR(shared.mass, single.mass, 1e-12 * single.mass);
    EXPECT_NEAR(shared.mean, single.mean, 1e-12 * single.mean);
    double largest = 0, worst = 0;
    for (std::size_t k = 0; k < single.windows.size(); ++k) {
        largest = std::max(largest, single.windows[k]);
        worst = std::max(worst, std::fabs(shared.windows[k] - single.windows[k]));
    }
    EXPECT_LT(worst, 1e-3 * largest);
    // Half a linewidth apart the split shows in the spectrum: refined.
    EXPECT_GT(project(1.5, false).refined, 0u);
}

}  // namespace
