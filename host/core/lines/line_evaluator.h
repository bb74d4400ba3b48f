// The lines of the pair along one field direction: every resonance in the
// search window with its weight (intensity over the gap's field slope,
// times the population difference) and the gradient of its field with
// respect to the direction, which the powder average's interpolation
// uses.  One evaluator per thread: it keeps the search's scratch.
//
// A spectrum may be a weighted sum of parts that share the field
// directions: the configurations of the nuclei (each a set of local fields
// on the electrons), or any other list of spin systems.  The evaluator
// gives the lines of every part at once, each line labelled with its part
// and carrying its weight.  Where two parts differ only by a field-
// independent term (the same Zeeman operator) one part is searched in full
// and the others are continued from its grid (continue_resonances),
// starting from the roots of the part nearest to each, along a tree that
// links every part to the one it differs least from.  At a direction that
// refines a cell, even that part is continued, from the grid of the
// nearest corner.
#ifndef PAIRSPEC_CORE_LINE_EVALUATOR_H
#define PAIRSPEC_CORE_LINE_EVALUATOR_H

#include <array>
#include <vector>

#include "config/constants.h"

#include "config/geometry.h"
#include "spin/levels.h"
#include "lines/resonances.h"
#include "config/run.h"
#include "spin/spin_system.h"
#include "lineshape/strain.h"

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
    int part = 0;
    double strain_fwhm2 = 0;
    // The weight before its configuration's share along this direction
    // (SpinSystem::share), which may vanish at some: lines are kept or
    // dropped by this, so that neighbouring directions keep the same lines.
    double unshared_weight = 0;  // squared FWHM (mT^2) of its spread over the centres (strain.h)
};

// Where a part was searched in full at a node: the energies on its search
// grid and its Hamiltonian there, from which parts at this node and at
// nearby directions are continued.
struct SearchGrid {
    int part;
    std::vector<Eigen::Vector4d> energies;
    Matrix4 field_free, slope;
};

struct Node {
    double theta, phi;
    std::vector<Line> lines;
    bool truncated = false;
    std::vector<SearchGrid> grids;
};

// The same levels of the same parts, in the same order, at two nodes.
bool same_lines(const Node &a, const Node &b);
// The same number of lines of each part at two nodes.
bool same_counts(const Node &a, const Node &b);


// The unit vector of polar angles (theta, phi).
Vector3 direction(double theta, double phi);

class Evaluator {
public:
    // One spin system, of weight 1.
    Evaluator(const SpinSystem &system, double min_G, double max_G) : Evaluator({{&system, 1.0}}, min_G, max_G) {}
    // Parts of one frequency (the first part's).
    Evaluator(const std::vector<Part> &parts, double min_G, double max_G);

    // Every part's lines, or those of the parts listed.  Nodes `near` (at
    // nearby directions, holding lines of the same parts) let the parts be
    // continued from the nearest one's grid where no part is searched here.
    Node evaluate(double theta, double phi, Diagnostics &diag, const std::vector<int> *parts = nullptr,
                  const std::vector<const Node *> *near = nullptr);

    const SpinSystem &system() const { return *parts_[0].system; }

    // The Boltzmann population difference of the transition's levels at its
    // field, relative to the high-temperature limit (h nu / 4kT), so that
    // it tends to 1 as T grows; 1 when no temperature is given.
    double population_factor(const Levels &L, int lower, int upper) const;

    // Every part searched on its own (no continuation): for comparison.
    void set_continuation(bool on) { continuation_ = on; }

    // Lines far too weak to matter (forbidden ones, such as singlet-
    // triplet lines of like spins) are left out, so that they cannot be
    // confused with allowed lines that they cross, nor make cells look
    // mismatched where their weight passes through the threshold.  The
    // threshold is 1e-5 of the strongest line over the knots, so the
    // weight left out is far below what a spectrum shows.
    void set_threshold(double weight) { threshold_ = weight; }
    void drop_weak(Node &node) const;

private:
    // The lines of part p from its resonances.
    void add_lines(int p, const OrientedHamiltonian &H, const Vector3 &n, int found, Node &node) const;

    double threshold_ = 0;
    std::vector<Part> parts_;
    double hv_, min_G_, max_G_;
    bool continuation_ = true;
    // The tree over the parts (Prim's order: every part after its parent_;
    // parent_ -1 starts a group of parts of one Zeeman operator, root_ its
    // first part), evaluated in this order at every direction.
    std::vector<int> order_, parent_, root_;
    SearchWorkspace ws_, own_;
    std::vector<Resonance> scratch_found_;  // kMaxResonances, for the search
    std::vector<Levels> scratch_levels_;
    std::vector<std::vector<Resonance>> found_;  // per part, at the current direction
    std::vector<std::vector<Levels>> levels_;
    std::vector<int> count_;
    std::vector<Matrix4> field_free_;  // per part, at the current direction
    std::vector<char> wanted_, done_;  // per part, at the current direction
    std::vector<Resonance> starts_;
    std::vector<std::array<Matrix4, 3>> axis_;  // per part: Zeeman operator per gauss along each axis
    std::vector<StrainModel> strain_;          // per part
};


}  // namespace pairspec

#endif
