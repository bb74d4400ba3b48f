// One measured spectrum as the model sees it: its field axis and the
// simulation's grid under it, its linear terms (scale, baseline), its noise,
// its configuration (the document's, with the spectrum's own experiment
// written in: frequency, harmonic, modulation, ...) and which of the fit's
// parameters it takes.
//
// A fit of one spectrum has one channel, whose residual is the data minus
// the fit as it stands.  A fit of several has one channel per spectrum, and
// each channel's residual enters the joint residual divided by its noise
// (weight 1 / noise): the sum of squares is then a chi-square in which
// every spectrum counts by its points and its signal to noise, not by the
// arbitrary units of its intensity, and a noisy spectrum does not dominate.
#ifndef PAIRSPEC_FIT_CHANNEL_H
#define PAIRSPEC_FIT_CHANNEL_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "axis.h"
#include "fit.h"
#include "linear_terms.h"
#include "noise.h"
#include "parameters.h"

namespace pairspec::fit {

struct Channel {
    Channel(const MeasuredSpectrum &data, Baseline baseline);

    std::string name;  // the spectrum's name ("1" for a single fit)
    FieldAxis axis;
    LinearTerms linear;
    double centre = 0, half = 1;  // of the field axis, mT: the baseline's slope is taken about the centre
    double noise = 0;             // estimated from the data (noise.h), confirmed on the fit's residual
    NoiseEstimate noise_level;    // the same with its correlation (noise.sigma is noise)
    double peak = 0;              // the largest magnitude of the data
    double weight = 1;            // its residual's factor in the joint residual
    std::size_t first_residual = 0;
    Document base;  // the configuration of this spectrum, before any parameter is written in
    std::shared_ptr<const ParameterMap> map;
    std::vector<std::size_t> index;  // for each of map's keys, the fit's parameter it is
};

}  // namespace pairspec::fit

#endif
