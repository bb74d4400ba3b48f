// The quadratures of the random-direction average: the field-direction
// grid, r's directions as x (cosine to the secular axis) at even steps and
// an azimuth about it, and the blends that keep the spectrum continuous.
//
// The secular coupling d(u) = 4 <0|V(u)|0> of a direction u of r is a
// quadratic form u^T Q u (linear in the dyad u u^T); where the two spins'
// dipolar axes are parallel it is axial about Q's distinct eigenvector and
// depends on u through x alone, so x is taken along that axis.  The form
// moves with the azimuth psi about the axis through its cos psi and
// cos 2 psi parts, 2 |(a.Q u1, a.Q u2)| + |(u1.Q u1 - u2.Q u2, 2 u1.Q u2)|;
// that spread, and the flip-flop element's, set the azimuths: the midpoint
// rules of 1, 3, 9, 27 nodes (nested: the coarser holds the middle node of
// each three), blended by a smooth step between neighbours.  x is taken
// adaptively (random_direction.cpp), to the bends below.  The direction
// grid's rings are as many as keep the error of its cells under
// kGridError (below).
//
#ifndef PAIRSPEC_CORE_RANDOM_DIRECTION_RULES_H
#define PAIRSPEC_CORE_RANDOM_DIRECTION_RULES_H

#include <array>
#include <vector>

#include "lines/ab_spins.h"
#include "powder/dyad_coupling.h"
#include "spin/spin_system.h"

namespace pairspec::ab {

// The direction grid's error: a line's field at the cell's centre spread
// by its gradient there keeps the field's spread over the cell, and its
// mean once moved by the spins' curvature (random_direction.cpp); what the
// cell still misses is the curvature's spread and, where the two spins'
// lines mix, the mixing's own curvature.  The spectrum is off by about
// K G / (rings^2 linewidth) of its largest value, G the field's largest
// gradient over the directions (mT per radian).  K was measured against
// the same average on grids up to 8 times as fine (BENCHMARKS.md), before
// the mean was kept: 0.11 for rhombic unlike nitroxides with 14N, 0.2 for
// like nitroxides with 14N and for 94 GHz, 0.65 for a like pair without
// nuclei (whose powder edges are the sharpest); with the mean kept, at
// most 0.25 (unlike pairs without nuclei), under 0.1 with nuclei.  The
// rule with the largest K before is the most rings a run takes for an
// error of kGridError; random_direction_grid.h takes the pair's own.
constexpr double kGridCurvature = 0.65, kGridError = 1e-3;
// r's directions in x: an interval is halved until its lines' fields leave
// their chords at the midpoint by at most kXFieldBend linewidths and their
// weights by kXWeightBend of the heaviest line's, at most kXMaxDepth times
// (intervals of 1/2048).  Against x converged (even steps of 1/24 of a
// linewidth), rhombic nitroxides at 6-30 angstrom, 0.3 mT: 0.01-0.1%,
// where 0.05 and 0.02 gave up to 0.6%.
constexpr double kXFieldBend = 0.01, kXWeightBend = 0.004;
constexpr int kXMaxDepth = 11;

// An energy in cm^-1 as a field in mT at g = 2.
double as_mT(double cm);

double smooth_step(double t);

// The secular coupling's axis over the six dyads' couplings Vm, and the
// largest spread (cm^-1) over the azimuth of it (as the half that moves a
// line) and of the flip-flop element.
struct SecularAxis {
    V3 axis;
    double spread;
};
SecularAxis secular_axis(const std::array<Coupling4, kDyads> &Vm);

// A first look over a coarse grid: the largest field gradient over the
// directions (mT per radian, for the grid) and the largest spread of the
// coupling over the azimuth (cm^-1, for the azimuths).
struct Look {
    double gradient_mT = 0, spread_cm = 0;
};
Look first_look(const std::vector<Part> &parts, const std::vector<Spins> &spins, const Couplings &C, double hv);

// The azimuths' level (rules of 1, 3, 9, 27 midpoints) and the blend t
// towards it, by the coupling's spread over the azimuth in linewidths.
void azimuth_level(double wobble, int &level, double &t);

// The blended azimuth rule: its nodes psi = 2 pi (k + 1/2) / n and weights.
std::vector<double> azimuth_weights(double wobble);

// The rings of the equal-area direction grid (each of twice as many
// cells): grid_rings continuous in the pair's parameters (for the cost),
// direction_rings that rounded up, from kLeastRings to 400.
constexpr int kLeastRings = 16;
double grid_rings(double gradient_mT, double linewidth_mT);
int direction_rings(double gradient_mT, double linewidth_mT);

}  // namespace pairspec::ab

#endif
