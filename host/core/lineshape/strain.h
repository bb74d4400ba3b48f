// Line widths that follow the orientation: g-strain and A-strain.
//
// From one centre to the next the principal values of g (and of each
// hyperfine coupling) scatter about their mean as Gaussians of the given
// FWHM.  To first order a line's field moves by
//   dB = sum_p (dB/dp) dp,   dB/dp = -(d gap/dp) / (d gap/dB),
// with d gap/dp = <u|dH/dp|u> - <l|dH/dp|l> (Hellmann-Feynman: the upper and
// lower level of the line), so that over the centres each line becomes a
// Gaussian whose FWHM follows from those of the parameters, combined with
// the line's own shape (its Gaussian part in quadrature).  A correlation rho
// between the g- and A-strain of one centre is that of each g_i with the A_i
// of its nuclei: dA_ki = rho (FWHM_Aki / FWHM_gi) dg_i + sqrt(1 - rho^2) e_ki,
// e_ki independent; the squared FWHM is then
//   sum_i [ (s_gi + rho sum_k s_Aki)^2 + (1 - rho^2) sum_k s_Aki^2 ],
// s_p = (dB/dp) FWHM_p, which is never negative.
#ifndef PAIRSPEC_CORE_STRAIN_H
#define PAIRSPEC_CORE_STRAIN_H

#include <memory>
#include <vector>

#include "config/config.h"
#include "spin/levels.h"
#include "spin/spin_system.h"

namespace pairspec {

class StrainModel {
public:
    // The strained parameters of `system`'s configuration; none when it has
    // no strain (then active() is false and nothing is built).
    explicit StrainModel(const SpinSystem &system);
    bool active() const { return !parameters_.empty(); }

    // The squared FWHM (mT^2) of the Gaussian spread of the field of the line
    // between levels l and u, at field B_G (gauss) along n, of the levels L;
    // dgap_dB = d(E_u - E_l)/dB in cm^-1 per gauss (0: the line stands still,
    // spread 0).
    double fwhm_squared_mT2(const Vector3 &n, double B_G, const Levels &L, int l, int u, double dgap_dB) const;

private:
    struct Parameter {
        int centre;      // 0: spin A's g or nuclei, 1: spin B's
        int axis;        // principal axis i
        bool coupling;   // a hyperfine principal value (else g)
        double fwhm;     // of the parameter
        double step;     // of the central difference
        std::shared_ptr<const SpinSystem> up, down;
    };
    std::vector<Parameter> parameters_;
    double correlation_[2] = {0, 0};
};

// An upper estimate of the strain's FWHM (mT) over all lines of the
// configuration, to size the margins of the field range.
double strain_fwhm_estimate_mT(const Config &config);

// Width channels: the lines' strain FWHM W is resolved on channels 0
// (W = 0) and k >= 1 (W = unit r^(k-1), r = kStrainChannelRatio), and a line's
// mass is shared between the two channels about W linearly in W^2, so that
// its variance is kept exactly.
constexpr double kStrainChannelRatio = 1.1;
// The channel unit for a configuration: a quarter of its own line's FWHM.
double strain_channel_unit_mT(const Config &config);
double strain_channel_fwhm_mT(double unit_mT, int channel);
// The lower channel and the share t of the mass that goes to the one above.
void strain_channel_share(double unit_mT, double fwhm_squared_mT2, int &channel, double &upper_share);

}  // namespace pairspec

#endif
