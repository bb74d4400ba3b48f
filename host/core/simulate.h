// The powder cw-EPR spectrum of the pair, swept in field at a fixed
// microwave frequency: the core's one entry point.
//
// Input: a validated Config with its field range filled in
// (complete_field_range).  Output: the chosen harmonic of the absorption
// at `points` equally spaced fields, NOT normalised (arbitrary but fixed
// units: intensity per unit solid angle fraction, lines of unit area per
// unit transition intensity), with diagnostics of what the search met.
// No files, no terminal, no global state; safe to call from several
// threads at once.
#ifndef PAIRSPEC_CORE_SIMULATE_H
#define PAIRSPEC_CORE_SIMULATE_H

#include <atomic>
#include <cstddef>
#include <vector>

#include "broadening.h"
#include "config.h"

namespace pairspec {

struct Diagnostics {
    std::size_t orientations = 0;          // field directions evaluated exactly
    std::size_t transitions = 0;           // resonances found over them
    std::size_t truncated_directions = 0;  // directions with more resonances than the search keeps
    int resonance_capacity = 0;            // how many it keeps per direction
    std::size_t knots = 0;                 // coarse grid of the interpolated powder average
    std::size_t refined_cells = 0;         // cells halved because interpolation was poor
    std::size_t stick_cells = 0;           // cells left as sticks where refinement stopped
    std::size_t triangles = 0;             // projected triangles
    double outside_mass = 0;               // line weight found beyond the bins kept
    double estimated_error = -1;           // when estimated (see RunOptions): max |difference| from a
                                           // grid half as fine, relative to the largest value; -1 if not
};

// Counts of two runs together.
Diagnostics &operator+=(Diagnostics &into, const Diagnostics &d);

struct Spectrum {
    std::vector<double> field_mT;
    std::vector<double> intensity;  // unnormalised
    Diagnostics diagnostics;
};

// Work done, for a progress display: `total` is set first, `done` counts up.
struct Progress {
    std::atomic<std::size_t> done{0}, total{0};
};

struct RunOptions {
    int threads = 1;               // worker threads (1: none started)
    Progress *progress = nullptr;  // optional
    bool estimate_error = false;   // also simulate on a grid half as fine and compare
    // A quick preview on the interpolated powder grid: no cell refined and
    // coarser linear pieces (with nuclei the refinement is most of the time).
    bool preview = false;
};

Spectrum simulate(const Config &config, const RunOptions &options = {});

// The same in two steps, so that a change of the line alone (width, shape,
// modulation, harmonic, a field offset) re-broadens the stored powder
// density instead of searching the directions again:
//   simulate(c, o) == broaden_sticks(simulate_sticks(c, o), line_shape_of(c))
// bit for bit.
//
// Everything that depends on the orientations: the powder density binned
// on a field grid that covers the sweep and a margin either side (for the
// tails of lines outside the sweep), and where the sweep's points lie on
// that grid.  The density within a bin is placed by its moments, so the
// result is the exact average over each sweep step of the broadened
// spectrum, to the accuracy stated at broaden_placed.  Treat the members as the core's own; use the functions.
struct StickSpectrum {
    double first_mT = 0, step_mT = 0;  // bin k is centred at first_mT + k step_mT
    std::vector<double> mass;          // the density integrated over each bin
    std::vector<double> first, second; // its moments about the bin's centre: int tau rho, int tau^2/2 rho
    int first_point = 0;               // bin of the sweep's first point
    int stride = 1;                    // bins per sweep step (the bins are finer where lines are
                                       // narrow against the sweep's step)
    int points = 0;                    // sweep points
    double field_min_mT = 0, field_step_mT = 0;
    // The narrowest full width at half maximum the powder refinement was
    // made for: its tolerances are fractions of it, so lines much narrower
    // (below about 0.7 of it) need a new simulation.
    double refined_for_fwhm_mT = 0;
    // With g- or A-strain: the density of the lines of each strain width
    // channel k >= 1 (strain.h), each broadened with the line's Gaussian part
    // and the channel's width in quadrature; mass/first/second above are
    // channel 0 (no spread).
    struct Channel {
        double strain_fwhm_mT = 0;
        std::vector<double> mass, first, second;
    };
    std::vector<Channel> strained;
    Diagnostics diagnostics;  // estimated_error as broadened with the config's own line
};

StickSpectrum simulate_sticks(const Config &config, const RunOptions &options = {});

// The spectrum of the stored density under `shape`, every line moved by
// shift_mT (to higher field for shift_mT > 0), at the sweep's points.
// Lines that the margin left out stay out.
Spectrum broaden_sticks(const StickSpectrum &sticks, const LineShape &shape, double shift_mT = 0);

// The line keys of a config: linewidth, lineshape, harmonic, modulation.
LineShape line_shape_of(const Config &config);

}  // namespace pairspec

#endif
