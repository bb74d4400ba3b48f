// The geometries of the inter-spin vector that a spectrum averages over:
// a distance distribution and a random direction of r, each as a sequence
// of quadratures of fixed geometries of rising accuracy, and the average
// that climbs them only as far as the spectra ask.
#ifndef PAIRSPEC_CORE_GEOMETRIES_H
#define PAIRSPEC_CORE_GEOMETRIES_H

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/geometry.h"
#include "powder/powder.h"

namespace pairspec {

// Quadrature rules of rising accuracy over one coordinate of the geometry,
// on shared nodes: weights[k][i] is node i's weight in rule k (0 where rule
// k leaves it out; each rule's weights sum to 1).  Every rule but the last
// holds the nodes of the one before it, so that the difference of two
// neighbours estimates the error of the coarser one at no extra cost.
// accept[k] (k >= 1): rule k is taken alone where it differs from rule k - 1
// by at most this, relative to the largest value of the broadened
// spectrum; the next rule is taken where the difference is twice that, and
// the two are blended smoothly in between.  The last rule is taken without
// a check.
struct RuleSequence {
    std::vector<std::vector<double>> weights;
    std::vector<double> accept;
    std::size_t levels() const { return weights.size(); }
};

// The distance |r|: one node without a spread.  With a Gaussian spread
// sigma, Gauss-Hermite on 3 nodes (r0, r0 +- sqrt(3) sigma, exact for
// polynomials in r of degree 5) checked against the middle node alone, then
// the 9-node Genz-Keister extension (degree 15) checked against the 3
// nodes, then the trapezoidal rule on nodes close enough that the widest
// dipolar splitting moves by under half a linewidth between them.  Where
// the cut at the shortest distance allowed lies within reach of the Gauss
// nodes, the trapezoidal rule alone, on the Gaussian cut there and at 4
// sigma.
struct DistanceRule : RuleSequence {
    std::vector<double> r;  // angstrom
};
DistanceRule distance_rule(const Config &cfg);

// The direction of r: one node when fixed, and one when every tensor is
// isotropic.  Random: Lebedev's rules on the sphere of degree 5, 7 and 11
// (14, 26 and 50 directions, each holding the one before), folded onto the
// part of the sphere that the pair's symmetry leaves distinct (r and -r
// always give the same coupling; where every tensor is diagonal in A's frame
// so do its mirror images, and the 50 directions fold onto 10 of the
// octant), then 8 x 8 Gauss-Legendre nodes over the octant or 256 equal-area
// directions of the hemisphere.  Where every tensor is axial about z only
// the polar angle counts: Gauss-Legendre in its cosine on 3, 6, 12 and 24
// nodes of [0, 1].
struct DirectionRule : RuleSequence {
    std::vector<Vector3> u;  // unit vectors
};
DirectionRule direction_rule(const Config &cfg);

// What the average chose.
struct GeometryChoice {
    std::size_t distance_level = 0, direction_level = 0;  // the finest rules that took part
    std::size_t geometries = 0;                           // fixed geometries computed
};

// The average over r of the powder densities part(r, coarseness) of fixed
// geometries; coarse (coarseness 1): the most the geometry can weigh in the result is so
// small (under kCoarseShare) that a coarser powder grid keeps its share of
// the error far below the quadrature's.  That weight is its largest in any
// rule times the blend weights that lead to the rule where it is first
// needed: a rule blended in at a small weight (its embedded rule only just
// missed its threshold) has its new geometries coarse.  On the powder grid
// the program chooses (12 knots or more), a spread's Gauss nodes off the
// middle distance take the coarse grid at any weight (but faint), plus the
// middle node's difference between its own grid and the coarse one at the
// same direction (the coarse grid's error moves little across a spread).  Each coordinate
// starts at its rule 1 (where it has one) and climbs its rules as far as
// their differences from the embedded ones ask (RuleSequence), the
// directions checked on the distances' rule 1.  The result is continuous in
// the pair's parameters, but for steps where a geometry turns coarse or
// fine, of its weight (under kCoarseShare) times the coarse grid's error.  difference(a, b): the largest difference of the
// two densities broadened, relative to the largest value.  planned(n) is
// told of n more calls of part() before they are made (a geometry blended
// between its coarse and fine grids makes two; for a progress count).  The sums run in a fixed order, so the result does not depend on
// threads inside part().
//
// part(r, coarseness): coarseness 0 fine, 1 coarse (under kCoarseShare),
// 2 faint: under kFaintShare, where even the knots' cells alone, unrefined,
// keep the geometry's share of the error (its weight times some percent)
// under 1e-4 of the result.  The last rule blended in at a small weight
// (a random direction whose degree-11 rule only just misses its threshold:
// 128 to 256 directions at a reach of 1e-3) is then nearly free.  A
// geometry passing kFaintShare moves the result by a step of at most that
// share times the difference of the two grids' errors.
constexpr double kCoarseShare = 0.02;
constexpr double kFaintShare = kCoarseShare / 16;
PowderResult average_geometries(const Config &cfg, const std::function<PowderResult(const Vector3 &r, int coarseness)> &part,
                                const std::function<double(const PowderResult &, const PowderResult &)> &difference,
                                const std::function<void(std::size_t)> &planned = {}, GeometryChoice *choice = nullptr);

// Adds w times p's densities (every width channel) to sum, sizing sum's on
// first use.
void add_weighted(PowderResult &sum, const PowderResult &p, double w);

// Gauss-Legendre nodes and weights on [0, 1]; the weights sum to 1.
std::vector<std::pair<double, double>> gauss_legendre_unit(int n);

}  // namespace pairspec

#endif
