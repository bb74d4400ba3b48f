#include "sample/stick_spectrum.h"

#include <algorithm>
#include <cmath>

namespace pairspec {

LineShape line_shape_of(const Config &c) {
    LineShape s;
    s.gaussian_fwhm_mT = c.lineshape == Lineshape::lorentzian ? 0.0 : c.linewidth_mT;
    s.lorentzian_fwhm_mT = c.lineshape == Lineshape::lorentzian ? c.linewidth_mT
                           : c.lineshape == Lineshape::voigt    ? c.lorentzian_fwhm_mT
                                                                : 0.0;
    s.harmonic = c.harmonic;
    s.modulation_mT = c.modulation_mT;
    s.phase_deg = c.phase_deg;
    return s;
}

Spectrum broaden_sticks(const StickSpectrum &sticks, const LineShape &shape, double shift_mT) {
    // The density placed by its moments within each fine bin, moved by the
    // shift, broadened, and averaged over each sweep step.
    PlacedDensity d;
    d.step_mT = sticks.step_mT;
    d.mass = sticks.mass;
    d.first = sticks.first;
    d.second = sticks.second;
    std::vector<double> broadened;
    if (sticks.strained.empty()) {
        broadened = broaden_placed(d, shape, sticks.field_step_mT, shift_mT);
    } else {
        // Each width channel with the line's Gaussian part widened by the
        // channel's spread; channels without lines are skipped.
        std::vector<PlacedDensity> densities{d};
        std::vector<LineShape> shapes{shape};
        for (const StickSpectrum::Channel &c : sticks.strained) {
            if (std::all_of(c.mass.begin(), c.mass.end(), [](double m) { return m == 0; })) continue;
            PlacedDensity one;
            one.step_mT = sticks.step_mT;
            one.mass = c.mass;
            one.first = c.first;
            one.second = c.second;
            LineShape wide = shape;
            wide.gaussian_fwhm_mT = std::hypot(shape.gaussian_fwhm_mT, c.strain_fwhm_mT);
            densities.push_back(std::move(one));
            shapes.push_back(wide);
        }
        broadened = broaden_placed_sum(densities, shapes, sticks.field_step_mT, shift_mT);
    }
    Spectrum s;
    s.diagnostics = sticks.diagnostics;
    s.field_mT.resize(static_cast<std::size_t>(sticks.points));
    s.intensity.resize(s.field_mT.size());
    for (int k = 0; k < sticks.points; ++k) {
        s.field_mT[k] = sticks.field_min_mT + k * sticks.field_step_mT;
        s.intensity[k] = broadened[static_cast<std::size_t>(sticks.first_point + k * sticks.stride)];
    }
    return s;
}

}  // namespace pairspec
