// The powder average, as a binned stick spectrum: the intensity-weighted
// density of resonance fields over all field directions, integrated over
// each field bin, with its first two moments about the bin's centre (so
// that the broadening places it within the bin).  Line shapes are applied afterwards (broadening.h).
//
// Two methods:
//
// Interpolated (the default).  Resonance fields, their derivatives with
// respect to the two polar angles (Hellmann-Feynman: dB/dn follows from
// d(gap)/dn and d(gap)/dB) and the line weights are computed exactly on a
// coarse (theta, phi) grid of knots over the part of the sphere that the
// pair's symmetry leaves distinct.  Within each grid cell the field of
// every line is a bicubic Hermite patch through the corner values and
// derivatives (weights bilinear); the patch is cut into small triangles,
// and each triangle's linear piece, moved to where the triangle's mass has
// its mean (curvature, weight and solid angle), is projected onto the
// field axis exactly (the density of a linear function over a triangle is
// a tent, whose integral over each bin has a closed form).  A cell is refined,
// by halving it in both angles, where its corners do not see the same
// lines (level crossings, lines that appear or vanish where a gap loops
// through h nu) or where the patch misses the exact field at the cell's
// centre by more than a small fraction of the linewidth; where refinement
// stops, remaining mismatched cells contribute their corners' lines as
// sticks.
//
// Sampled (an explicit `orientations` count).  Every direction of an
// equal-area hemisphere grid contributes its lines as sticks.
#ifndef PAIRSPEC_CORE_POWDER_H
#define PAIRSPEC_CORE_POWDER_H

#include <cstddef>
#include <vector>

#include "config/config.h"
#include "config/run.h"
#include "spin/spin_system.h"

namespace pairspec {

// Bins: bin k is centred at first_mT + k * step_mT.
struct Bins {
    double first_mT, step_mT;
    int count;
    double strain_unit_mT = 0;  // unit of the strain width channels (strain.h)
};

// The density of the lines of one strain width channel: per bin its mass
// and first two moments, as PowderResult's.
struct ChannelDensity {
    std::vector<double> mass, first, second;
};

// Per bin: the density's mass and its first two moments about the bin's
// centre (int tau rho and int tau^2/2 rho), which place it within the bin.
struct PowderResult {
    std::vector<double> mass, first, second;  // width channel 0: no strain
    std::vector<ChannelDensity> strained;      // channels 1, 2, ... (empty without strain)
    Diagnostics diagnostics;
};

// The coarse grid: knots per 90 degrees of theta (and as finely in phi).
struct PowderGrid {
    int knots = 12;
    int max_depth = 4;            // halvings of a cell at the most
    double subdivision = 0.01;     // linear pieces miss the patch by at most this fraction of the linewidth
    double centre_tolerance = 0.02;  // refine where the patch misses the centre's fields by more, in linewidths
    double weight_tolerance = 0.003; // or its weights by more, relative to the cell's strongest line
    // The weight tolerance grows by this factor with each halving.  Where
    // weights change fast along a curve of directions (two lines of a
    // pair that anticross trade their intensities there, and each nuclear
    // configuration has its own such curve), the cells that miss lie in a
    // band along it whose area halves with each halving; holding every
    // depth to the same relative miss would refine the band to the last
    // depth for a share of the spectrum that shrinks as fast.  Grown by 2,
    // the band's misses at each depth weigh alike.
    double weight_tolerance_growth = 2;
};

class LineModel;

// Either kind of line source (line_source.h); a SpinSystem is the pair's own.
PowderResult powder_interpolated(const LineModel &model, const Bins &bins, double search_min_G, double search_max_G,
                                 double linewidth_mT, const PowderGrid &grid, int threads, Progress *progress);
PowderResult powder_sampled(const LineModel &model, const Bins &bins, double search_min_G, double search_max_G,
                            int orientations, int threads, Progress *progress);

PowderResult powder_interpolated(const SpinSystem &system, const Bins &bins, double search_min_G, double search_max_G,
                                 double linewidth_mT, const PowderGrid &grid, int threads, Progress *progress);

PowderResult powder_sampled(const SpinSystem &system, const Bins &bins, double search_min_G, double search_max_G,
                            int orientations, int threads, Progress *progress);

// The weighted sum of several parts in one pass over the directions: the
// knots and cells are shared, every node gives the lines of every part (the
// later parts continued from the first where they share its Zeeman
// operator), and a cell is refined where any part's lines need it.  The
// symmetry domain is the first part's: the parts must share its symmetry.
PowderResult powder_interpolated(const std::vector<Part> &parts, const Bins &bins, double search_min_G,
                                 double search_max_G, double linewidth_mT, const PowderGrid &grid, int threads,
                                 Progress *progress);

PowderResult powder_sampled(const std::vector<Part> &parts, const Bins &bins, double search_min_G, double search_max_G,
                            int orientations, int threads, Progress *progress);

}  // namespace pairspec

#endif
