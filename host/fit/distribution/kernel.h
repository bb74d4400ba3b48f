// The kernel of a distance distribution: the powder spectrum of the pair at
// each distance of a grid, on the data's field axis, and the spectrum of
// the two spins apart (the pair at 1000 angstrom, without exchange), for
// the share of the signal whose spins do not couple within the grid.
//
// Column i is the unnormalised spectrum (simulate.h) of the configuration
// with r of length r_i, r's spread 0, r's direction random (averaged over
// the sphere by the core's direction rules) or fixed along the
// configuration's r_angstrom, every other term (g, nuclei, exchange, line,
// strain, harmonic, modulation) as the configuration has it.  The columns
// are independent simulations; they run on the threads side by side (one
// thread each, the rest of the threads inside the simulations when there
// are fewer distances than threads), so the kernel does not depend on the
// number of threads.
//
// No files: the cache on disk (kernel_cache.h, host/io) holds what this
// computes under `key`, a text that names every input.
#ifndef PAIRSPEC_FIT_DISTRIBUTION_KERNEL_H
#define PAIRSPEC_FIT_DISTRIBUTION_KERNEL_H

#include <Eigen/Dense>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "axis.h"
#include "config/config.h"
#include "sample/simulate.h"

namespace pairspec::fit {

struct DistanceKernel {
    std::vector<double> r;       // angstrom
    Eigen::MatrixXd columns;     // data points x distances
    Eigen::VectorXd monomer;     // data points (empty when not asked for)
    std::string key;             // every input, as kernel_key wrote it
    std::size_t spectra = 0;     // simulations made (0 when read from a cache)
    double seconds = 0;
    // With keep_sticks: each column's stick spectrum (the distances', then
    // the spins apart), for broadening again with another line.
    std::vector<StickSpectrum> sticks;
    std::size_t interpolated = 0;  // columns interpolated in the coupling (below)
};

// Beyond a distance where the dipolar splitting is already below a couple of
// linewidths, the spectrum is a smooth function of the coupling
// d ~ 1/r^3 between its value there and 0 (the spins apart): those columns
// are interpolated, by the polynomial of degree 8 in x = (from / r)^3
// through 9 Chebyshev-Lobatto nodes of [0, 1] (x = 0: the pair at 1000
// angstrom with its exchange, one geometry), from spectra simulated at the
// nodes: for two spins of g 2.0034 under a 0.3 mT line within 0.03% of each
// column's largest value (7 nodes: 0.4%).  Only where at least 11 distances
// lie beyond `from`.
constexpr std::size_t kCouplingNodes = 9;
struct KernelPlan {
    std::vector<double> direct;                // distances simulated as they are
    double from = 0;                           // the first interpolated distance
    std::vector<double> nodes;                 // x of the nodes
    std::vector<std::vector<double>> weights;  // per interpolated distance, the nodes' weights
};
KernelPlan kernel_plan(const std::vector<double> &r, double from);

// What the kernel was made of, as one text: the configuration simulated (as
// a JSON document, its field range and points those of the axis), the
// distances, the direction, the data's fields and whether the spins-apart
// column is there.  Two kernels are the same when their keys are.
std::string kernel_key(const std::string &configuration_document, const std::vector<double> &r, bool random_direction,
                       const FieldAxis &axis, bool monomer, double interpolate_from = 0);

// The nuclei of a kernel's columns.  Each column chooses its nuclei's
// treatments as a run does (nuclear_treatment.h), except that where the
// choice would take a nucleus exactly (at short distances the pair's
// mixing of its electron states moves the nuclear axes) its manifolds are
// resolved instead: exact nuclei cost a column hundreds of spectra and
// rule out the random direction's closed form.  What that misses is
// largest at the grid's shortest distance: kernel_nuclei makes the choice
// there (r's direction that of the configuration) and the direct check
// with those treatments.  Only with `hyperfine` automatic.
struct KernelNuclei {
    bool demoted = false;  // the shortest distance's choice took a nucleus exactly
    double miss = 0;       // the check's largest miss there (a fraction of the largest value)
    double at_r = 0;       // that distance (angstrom)
};
KernelNuclei kernel_nuclei(const Config &config, const std::vector<double> &r);

// `config`: validated, its field range and points those of axis.grid_points()
// (the axis's first and last fields).  `done`, when given, counts the
// spectra as they finish.  Throws std::runtime_error when a simulation
// fails or gives non-finite values.
// interpolate_from: the distance from which columns are interpolated in
// the coupling (kernel_plan; 0: none; none with keep_sticks).
// keep_sticks: the columns are simulated in two steps (simulate_sticks,
// then broadened), the sticks kept; a configuration the two steps do not
// take (a mixture, widths that follow m_I) throws std::invalid_argument.
// stop, when given: its cancel flag (set from any thread) stops every
// simulation at its next field direction, and build_kernel throws
// Cancelled.  The columns' nuclei: as kernel_nuclei says.
DistanceKernel build_kernel(const Config &config, const std::vector<double> &r, bool random_direction,
                            const FieldAxis &axis, bool monomer, int threads, std::atomic<std::size_t> *done = nullptr,
                            bool keep_sticks = false, double interpolate_from = 0, Progress *stop = nullptr);

}  // namespace pairspec::fit

#endif
