// Resonance fields along one direction: where the gap between two levels
// equals the microwave quantum h nu.
#ifndef PAIRSPEC_CORE_RESONANCES_H
#define PAIRSPEC_CORE_RESONANCES_H

#include <Eigen/Dense>
#include <vector>

#include "spin/levels.h"
#include "spin/spin_system.h"

namespace pairspec {

struct Resonance {
    double field_G;
    int lower, upper;  // levels, 0-based, in ascending energy
};

// Scratch of one thread: the energies at the nodes of the search grid (kept
// after a search, so that a neighbouring Hamiltonian can start from them).
struct SearchWorkspace {
    explicit SearchWorkspace(int cells) : cells(cells), energies(cells + 1) {}
    int cells;
    std::vector<Eigen::Vector4d> energies;
    Solver solver;
};

struct SearchResult {
    int found = 0;           // resonances written
    bool truncated = false;  // more existed than `capacity`
};

// All resonances in [min_G, max_G]: the gaps between the ordered levels are
// bracketed on a grid of `cells` intervals (energies only), where a sign
// change of gap - h nu marks a root and a turn of the gap between two
// cells an extremum that may dip through h nu and back (located by
// bisection on the Hellmann-Feynman slope of the gap).  Each root is then
// refined by Newton steps on the slope, kept inside its bracket.  Writes
// at most `capacity` resonances; where `levels` is given, levels[r] are the
// levels at resonance r (carried to it from the last Newton iterate by
// perturbation theory in the field, or solved at an iterate within 1e-8 of
// it relative to the field).
SearchResult find_resonances(const OrientedHamiltonian &H, double hv, double min_G, double max_G, SearchWorkspace &ws,
                             Resonance *out, int capacity, Levels *levels = nullptr);

// The root of gap(B) - hv for levels (i, j) inside [a, b], where fa, the
// value at a (only its sign is used), and the value at b have opposite
// signs; Newton steps start at `start` when it lies inside (a, b), else at
// the middle.  Newton stops where its step is under 1e-8 of the field, or
// takes its last step by perturbation theory where that moves the states
// by under 1e-3 of every level spacing.  Where `at` is given it receives
// the levels at the root so found (or at the last iterate).
double refine_resonance(const OrientedHamiltonian &H, int i, int j, double hv, double a, double fa, double b,
                        Solver &solver, double start = -1, Levels *at = nullptr);

// What a search of a neighbouring Hamiltonian H0 leaves for the next one:
// the energies on its grid, and how far the next one's gaps can be from
// H0's: by Weyl's inequality |gap(B) - gap0(B)| <= 2 ||H(B) - H0(B)|| <=
// field_free_bound + |B| slope_bound, with the two bounds twice the
// spectral norms of the differences of the field-free parts and of the
// Zeeman operators (zero along the same direction).  `starts`: where the
// roots are expected (pair and field), from a nearer Hamiltonian.
struct Neighbour {
    const std::vector<Eigen::Vector4d> *grid;
    double field_free_bound, slope_bound;
    const std::vector<Resonance> *starts;
};

// The resonances of H from a neighbour's grid.  A root of H can lie only in
// the runs of grid cells where H0's gap comes within the bound of h nu (or
// crosses it); outside them the sign of H's gap - h nu is H0's.  Each run
// is bracketed by nodes whose signs are thus known (or computed, at the
// ends of the window), and where H0's gap is monotone there, as the grid
// search itself assumes between its nodes, it holds one root if the signs
// differ and none if not.  That root is found by safeguarded Newton steps
// from the expected root in the run (the run's middle if there is not
// exactly one).  Returns false, having written nothing of use, where it
// cannot vouch for the roots (a gap that turns near h nu, where two roots
// may appear or vanish; more roots than `capacity`): the caller then
// searches H on its own.
bool continue_resonances(const OrientedHamiltonian &H, double hv, double min_G, double max_G, const Neighbour &from,
                         Solver &solver, Resonance *out, Levels *levels, int capacity, SearchResult &result);

}  // namespace pairspec

#endif
