// Powder cw-EPR spectrum of the pair, swept in field at a fixed frequency.
#ifndef PAIRSPEC_SIMULATE_H
#define PAIRSPEC_SIMULATE_H

#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

#include "config.h"
#include "physics.h"

namespace pairspec {

// One field direction of the powder grid and its quadrature weight.
struct Orientation {
    std::array<double, 3> n;
    double weight;
};

// Equal-area grid over the hemisphere z >= 0 (the spectrum of -n is that
// of n): cos(theta) at the midpoints of n_theta equal slices of [0, 1],
// phi at the midpoints of n_phi = ~2 n_theta equal slices of [0, 2 pi),
// every point of weight 1/(n_theta n_phi).  About `count` points.
std::vector<Orientation> hemisphere_grid(int count);

// A resonance: the field where the gap between two eigenstates equals h nu,
// and its weight, the transition intensity times 1/|d(gap)/dB|.
struct Resonance {
    double field_G;
    double weight;
    int lower, upper;  // eigenstates, 0-based, in ascending energy
};

// Fixed-size scratch of one thread: the energies at the nodes of the
// search grid.  Allocated once; the search itself allocates nothing.
struct SearchWorkspace {
    explicit SearchWorkspace(int cells);
    int cells;
    std::vector<Eigen::Vector4d> energies;  // per node, ascending
};

// All resonances along one direction within [min_G, max_G]: the gaps
// between the ordered levels are bracketed on a grid of `cells` intervals,
// where a sign change of gap - h nu marks a root and a turn of the gap
// between two cells an extremum that may hide two roots (located by
// bisection on the Hellmann-Feynman slope); each root is refined by Newton
// steps on the Hellmann-Feynman slope dE/dB = <k|dH/dB|k> inside its
// bracket.  Writes at most `capacity` resonances; returns how
// many it found.
int find_resonances(const Config &config, const PairHamiltonian &H, double hv, double min_G, double max_G,
                    SearchWorkspace &ws, Resonance *out, int capacity);

// Intensity of the transition between eigenvectors `lower` and `upper` of
// V for the configured mode (perpendicular or parallel) and method.
double transition_intensity(const Config &config, const PairHamiltonian &H, const std::array<double, 3> &n,
                            const Eigen::Matrix4cd &V, int lower, int upper);

struct Spectrum {
    std::vector<double> field_mT;
    std::vector<double> intensity;  // chosen harmonic, largest magnitude 1
    std::size_t transitions = 0;    // resonances found over the grid
    int orientations = 0;
};

// The powder spectrum, over `threads` threads.  `progress`, when given,
// counts finished orientations.
Spectrum simulate(const Config &config, int threads, std::atomic<int> *progress = nullptr);

}  // namespace pairspec

#endif
