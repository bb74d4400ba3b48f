// The spectra the sample's simulation hands out: a spectrum at the sweep's
// points, and the powder density binned on a field grid (a stick
// spectrum) from which a line shape makes the spectrum (broaden_sticks).
#ifndef PAIRSPEC_CORE_STICK_SPECTRUM_H
#define PAIRSPEC_CORE_STICK_SPECTRUM_H

#include <vector>

#include "config/config.h"
#include "config/run.h"
#include "lineshape/broadening.h"

namespace pairspec {

struct Spectrum {
    std::vector<double> field_mT;
    std::vector<double> intensity;  // unnormalised
    Diagnostics diagnostics;
};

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


// The spectrum of the stored density under `shape`, every line moved by
// shift_mT (to higher field for shift_mT > 0), at the sweep's points.
// Lines that the margin left out stay out.
Spectrum broaden_sticks(const StickSpectrum &sticks, const LineShape &shape, double shift_mT = 0);

// The line keys of a config: linewidth, lineshape, harmonic, modulation.
LineShape line_shape_of(const Config &config);

}  // namespace pairspec

#endif
