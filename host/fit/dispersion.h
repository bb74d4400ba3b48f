// The detection phase from the spectrum at phase 0.
//
// A phase phi detects cos(phi) A + sin(phi) D, D the dispersion: the
// Hilbert transform of the absorption, D(x) = (1/pi) p.v. int A(y) / (x - y) dy
// (broadening.h).  Modulation, harmonics and the convolution with the line
// are linear and shift-invariant, so they commute with the transform: the
// dispersion's spectrum is the Hilbert transform of the phase-0 spectrum.
// On the uniform grid of a simulation that is one more pair of FFTs
// (the spectrum's transform times -i sign(k), zero-padded to four times
// the length so that the wrapped-round images lie beyond the sweep), where
// the dispersion broadened for itself needs the padding of its 1/x^2
// tails, many times the sweep: what made a fit that varies the phase
// several times slower than one at phase 0.
//
// What this leaves out: the dispersion of the parts of the lines beyond
// the sweep (a derivative's tails there fall as 1/x^3 and faster), and, for
// an absorption spectrum (harmonic 0) whose ends do not fall to zero, the
// step at the ends; so it is used for harmonics 1 and 2 only.
#ifndef PAIRSPEC_FIT_DISPERSION_H
#define PAIRSPEC_FIT_DISPERSION_H

#include <vector>

namespace pairspec::fit {

// The Hilbert transform of y sampled on a uniform grid.
std::vector<double> hilbert_transform(const std::vector<double> &y);

// cos(phase) y + sin(phase) H[y].
std::vector<double> with_phase(const std::vector<double> &y, double phase_deg);

}  // namespace pairspec::fit

#endif
