// The lines of the pair along one field direction: every resonance in the
// search window with its weight (intensity over the gap's field slope,
// times the population difference) and the gradient of its field with
// respect to the direction, which the powder average's interpolation
// uses.  One evaluator per thread: it keeps the search's scratch.
#ifndef PAIRSPEC_CORE_LINE_EVALUATOR_H
#define PAIRSPEC_CORE_LINE_EVALUATOR_H

#include <vector>

#include "constants.h"

#include "geometry.h"
#include "levels.h"
#include "resonances.h"
#include "simulate.h"
#include "spin_system.h"
#include "strain.h"

namespace pairspec {

constexpr int kSearchCells = 32;
constexpr int kMaxResonances = 64;  // per direction; 6 level pairs, rarely more than 2 roots each

// One line at one direction: its field, the gradient of that field with
// respect to the direction vector, and its weight (intensity over
// |d(gap)/dB| in units of C per gauss).  Labelled by its levels and by its
// rank among the roots of the same pair, in field order.
struct Line {
    double B, weight;
    double dB_dn[3];
    int lower, upper, rank;
    double strain_fwhm2 = 0;  // squared FWHM (mT^2) of its spread over the centres (strain.h)
};

struct Node {
    double theta, phi;
    std::vector<Line> lines;
    bool truncated = false;
};

// The same levels, in the same order, at two nodes.
bool same_lines(const Node &a, const Node &b);

// The unit vector of polar angles (theta, phi).
Vector3 direction(double theta, double phi);

class Evaluator {
public:
    Evaluator(const SpinSystem &system, double min_G, double max_G)
        : system_(system), hv_(system.config().mw_GHz * kGHzToWavenumber), min_G_(min_G), max_G_(max_G),
          ws_(kSearchCells), strain_(system) {
        for (int i = 0; i < 3; ++i) {
            Vector3 e{0, 0, 0};
            e[i] = 1;
            axis_[i] = system.zeeman_per_gauss(e);
        }
    }

    Node evaluate(double theta, double phi, Diagnostics &diag);

    const SpinSystem &system() const { return system_; }

    // The Boltzmann population difference of the transition's levels at its
    // field, relative to the high-temperature limit (h nu / 4kT), so that
    // it tends to 1 as T grows; 1 when no temperature is given.
    double population_factor(const Levels &L, int lower, int upper) const;

    // Lines far too weak to matter (forbidden ones, such as singlet-
    // triplet lines of like spins) are left out, so that they cannot be
    // confused with allowed lines that they cross, nor make cells look
    // mismatched where their weight passes through the threshold.  The
    // threshold is 1e-5 of the strongest line over the knots, so the
    // weight left out is far below what a spectrum shows.
    void set_threshold(double weight) { threshold_ = weight; }
    void drop_weak(Node &node) const;

private:
    double threshold_ = 0;
    const SpinSystem &system_;
    double hv_, min_G_, max_G_;
    SearchWorkspace ws_;
    Resonance found_[kMaxResonances];
    Matrix4 axis_[3];
    StrainModel strain_;
};


}  // namespace pairspec

#endif
