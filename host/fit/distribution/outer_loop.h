// The line's parameters fitted around the inversion (variable projection):
// P, the spins apart, the scale and the baseline are the linear problem's
// (inversion.h), solved anew at each point of the outer loop; the outer
// loop moves only parameters that the kernel's stick spectra can be
// broadened again for, without a powder average:
//
//   linewidth_mT       the line's width (FWHM) of a Gaussian or Lorentzian line
//   linewidth_mT[0]    a Voigt line's Gaussian width
//   linewidth_mT[1]    a Voigt line's Lorentzian width (the mix of the two)
//   field_offset_mT    the data at B compared with the spectrum at B + offset
//   phase_deg          the detection phase
//
// Every other parameter (g, couplings, J, strain, the direction of r)
// changes each column's powder average: a step of the outer loop would
// simulate the whole kernel again.
#ifndef PAIRSPEC_FIT_DISTRIBUTION_OUTER_LOOP_H
#define PAIRSPEC_FIT_DISTRIBUTION_OUTER_LOOP_H

#include <functional>
#include <string>
#include <vector>

#include "axis.h"
#include "distribution/kernel.h"
#include "lineshape/broadening.h"

namespace pairspec::fit {

struct LineParameter {
    std::string key;
    double low = 0, high = 0;
};

// True for the keys above.
bool is_line_parameter(const std::string &key);

// The line the kernel's columns are broadened with, and the field offset.
struct LineState {
    LineShape shape;
    double offset_mT = 0;
};

double line_parameter(const LineState &state, const std::string &key);
void set_line_parameter(LineState &state, const std::string &key, double value);

// The widest field offset the kernel's sticks can be moved by: a third of
// the narrowest margin binned beyond the sweep (as the fit's model reuses
// sticks), mT.
double largest_offset_mT(const DistanceKernel &kernel);

// The kernel's columns (and spins-apart column) from its sticks under the
// state's line, moved by its offset, on the axis; the columns side by side
// on the threads.
void broaden_kernel(DistanceKernel &kernel, const LineState &state, const FieldAxis &axis, int threads = 1);

// The minimum of `criterion` over the box of the parameters from `start`:
// a golden section on each parameter in turn, the first pass over the whole
// range, later passes within a tenth of the range about the point, until a
// pass moves no parameter by more than `tolerance` of its range (at most
// four passes).
std::vector<double> minimise_in_turn(const std::vector<LineParameter> &parameters, std::vector<double> start,
                                     const std::function<double(const std::vector<double> &)> &criterion,
                                     double tolerance = 1e-3);

}  // namespace pairspec::fit

#endif
