// The host a user writes first, as a reference for the core: at every
// field point of every orientation, diagonalise H and add every
// transition's intensity times a Gaussian line in the energy (frequency)
// domain, whose width is the field linewidth times g C for the mean g of
// the pair.  The derivative, when asked for, is taken by central
// differences along the field.  No resonance search, no interpolation:
// nothing of the core's powder machinery is shared, only the Hamiltonian
// and the intensity of one transition.
#ifndef PAIRSPEC_TESTS_BRUTE_FORCE_H
#define PAIRSPEC_TESTS_BRUTE_FORCE_H

#include <vector>

#include "sample/simulate.h"

namespace pairspec {

// The spectrum normalised to a largest magnitude of 1.  A share
// `energy_share` of the linewidth (in the sense of added variances) is
// applied in energy as above; the rest is applied as a Gaussian in field,
// by direct numerical convolution of the absorption, so that with a small
// share the lines are Gaussians in field as a field-swept spectrometer
// sees them.
Spectrum brute_force(const Config &config, int threads, double energy_share = 1.0);

// The same with the nuclei as quantum spins of their own: the full
// electron-nuclear Hamiltonian (dimension 4 prod(2I+1), hyperfine tensors
// in their frames given by z-y-z Euler angles (the principal axes the
// columns of Rz Ry Rz, built here from the angles), tilted ones on B only
// with a diagonal gB, and each nucleus's Zeeman term -g_n muN B.I unless
// `nuclear_zeeman` is false), diagonalised at every field point, every
// transition.
Spectrum brute_force_nuclear(const Config &config, int threads, double energy_share = 1.0, bool nuclear_zeeman = true);

// A copy scaled to a largest magnitude of 1 (NaN everywhere if it holds a
// NaN or is zero, so that no comparison with it can pass).
std::vector<double> normalised(const std::vector<double> &y);

// The largest difference between two spectra on the same grid, each
// normalised to a largest magnitude of 1.  Infinite when the grids differ
// in size or either spectrum holds a non-finite value or is all zero.
double max_difference(const Spectrum &a, const Spectrum &b);

}  // namespace pairspec

#endif
