// Resonance fields along one direction: where the gap between two levels
// equals the microwave quantum h nu.
#ifndef PAIRSPEC_CORE_RESONANCES_H
#define PAIRSPEC_CORE_RESONANCES_H

#include <Eigen/Dense>
#include <vector>

#include "levels.h"
#include "spin_system.h"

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
// levels at resonance r (at the last Newton iterate, within 1e-11 of the
// field relative to it).
SearchResult find_resonances(const OrientedHamiltonian &H, double hv, double min_G, double max_G, SearchWorkspace &ws,
                             Resonance *out, int capacity, Levels *levels = nullptr);

// The root of gap(B) - hv for levels (i, j) inside [a, b], where fa, the
// value at a (only its sign is used), and the value at b have opposite
// signs; Newton steps start at `start` when it lies inside (a, b), else at
// the middle.  Where `at` is given it receives the levels at the last
// iterate.
double refine_resonance(const OrientedHamiltonian &H, int i, int j, double hv, double a, double fa, double b,
                        Solver &solver, double start = -1, Levels *at = nullptr);

// What a search of a neighbouring Hamiltonian leaves for the next one: the
// energies on its grid, which the continuation compares against, and the
// roots of a nearer Hamiltonian with their levels, from which it starts.
struct Neighbour {
    const std::vector<Eigen::Vector4d> *grid;  // energies of the searched Hamiltonian H0 on its grid
    double gap_bound;                          // 2 ||H - H0||: no gap of H is farther than this from H0's
    const Resonance *roots;                    // resonances of a Hamiltonian H1 near H (may be H0)
    const Levels *levels;                      // their levels
    int count;
    const Matrix4 *shift;                      // H - H1, independent of the field
};

// The resonances of H, which differs from a searched H0 by a field-
// independent term, from H0's grid.  By Weyl's inequality every gap of H is
// within gap_bound of H0's at every field, so a root of H can lie only in
// the runs of grid cells where H0's gap comes within that bound of h nu (or
// crosses it); outside them the sign of H's gap - h nu is H0's.  Each run is
// bracketed by nodes whose signs are thus known (or computed, at the ends of
// the window), and where H0's gap is monotone there, as the grid search
// itself assumes between its nodes, it holds one root if the signs differ
// and none if not.  That root is found by safeguarded Newton steps started
// from the nearest root of H1 moved by its first-order shift
// (<u|H - H1|u> - <l|H - H1|l> over the gap's slope).  Returns false, having
// written nothing of use, where it cannot vouch for the roots: a gap that
// turns near h nu (two roots may appear or vanish), more roots than
// `capacity`; the caller then searches H on its own.
bool continue_resonances(const OrientedHamiltonian &H, double hv, double min_G, double max_G, const Neighbour &from,
                         Solver &solver, Resonance *out, Levels *levels, int capacity, SearchResult &result);

}  // namespace pairspec

#endif
