// The four levels of the pair at one field: energies, eigenvectors and
// Hellmann-Feynman slopes dE_k/dB = <k|dH/dB|k>.
#ifndef PAIRSPEC_CORE_LEVELS_H
#define PAIRSPEC_CORE_LEVELS_H

#include <Eigen/Dense>

#include "spin/hermitian4.h"
#include "spin/spin_system.h"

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

// <v|M|v> for Hermitian M (its real part: the rest is rounding), written
// out: the pair's Hellmann-Feynman slopes and first-order shifts take
// many of these, and a general product's overhead is larger than its work.
inline double expectation(const Matrix4 &M, const Eigen::Vector4cd &v) {
    double sum = 0;
    for (int a = 0; a < 4; ++a) {
        double re = 0, im = 0;  // (M v)_a
        for (int b = 0; b < 4; ++b) {
            re += M(a, b).real() * v[b].real() - M(a, b).imag() * v[b].imag();
            im += M(a, b).real() * v[b].imag() + M(a, b).imag() * v[b].real();
        }
        sum += v[a].real() * re + v[a].imag() * im;
    }
    return sum;
}

// Energies alone, ascending.
Eigen::Vector4d energies_at(const OrientedHamiltonian &H, double B, Solver &solver);

}  // namespace pairspec

#endif
