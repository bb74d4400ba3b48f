// The four levels of the pair at one field: energies, eigenvectors and
// Hellmann-Feynman slopes dE_k/dB = <k|dH/dB|k>.
#ifndef PAIRSPEC_CORE_LEVELS_H
#define PAIRSPEC_CORE_LEVELS_H

#include <Eigen/Dense>

#include "hermitian4.h"
#include "spin_system.h"

namespace pairspec {

using Solver = HermitianEigen4;

struct Levels {
    Eigen::Vector4d energy;   // ascending, cm^-1
    Eigen::Vector4d slope;    // cm^-1 per gauss
    Eigen::Matrix4cd vector;  // column k: eigenvector k
};

// Where levels are degenerate (within a few rounding errors of the
// Hamiltonian's scale) any basis of their eigenspace is an eigenbasis, and
// the solver's choice is arbitrary.  The states that continue smoothly
// through the degeneracy as B changes are those that also diagonalise
// dH/dB inside the eigenspace; choosing them makes slopes and intensities
// well defined (degenerate perturbation theory in B).
void levels_at(const OrientedHamiltonian &H, double B, Solver &solver, Levels &out);
// The same for H(B) = F + B Z given as matrices.
void levels_of(const Matrix4 &F, const Matrix4 &Z, double B, Solver &solver, Levels &out);

// Energies alone, ascending.
Eigen::Vector4d energies_at(const OrientedHamiltonian &H, double B, Solver &solver);

}  // namespace pairspec

#endif
