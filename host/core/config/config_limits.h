// The values a configuration may hold: physical ranges, and the bounds on
// everything that sizes memory or time.  The io stage refuses anything
// outside them; docs/keys.md lists them.
#ifndef PAIRSPEC_CORE_CONFIG_LIMITS_H
#define PAIRSPEC_CORE_CONFIG_LIMITS_H

namespace pairspec::limits {

// g-values: free electron 2.0023; transition-metal ions from about 0.5
// (low-spin Co(II) components) to about 9 (effective g of high-spin Fe(III)
// and of rare earths).
constexpr double kMinG = 0.1, kMaxG = 20.0;
// Distances: the closest metal-metal pairs (about 2.5 angstrom) to pairs
// whose dipolar coupling (50 kHz at 100 angstrom) is far below any
// linewidth; 1000 angstrom covers every measurable pair.
constexpr double kMinDistance_angstrom = 1.0, kMaxDistance_angstrom = 1000.0;
// A distance distribution is cut at 3 angstrom: two spin centres closer than
// van der Waals contact of the atoms that carry them do not occur in a
// flexible linker, and the point-dipole model fails there anyway.
constexpr double kMinSpreadDistance_angstrom = 3.0;
constexpr double kMaxDistanceSpread_angstrom = 100.0;
// Temperatures from 0.1 K (below any cw spectrometer's) to 1000 K.
constexpr double kMinTemperature_K = 0.1, kMaxTemperature_K = 1000.0;
// Nuclei: each configuration of them is a spectrum of its own.
constexpr int kMaxNucleiPerSpin = 4;
constexpr double kMaxNuclearSpin = 4.5;
constexpr double kMaxHyperfine_MHz = 1e4;
constexpr int kMaxNuclearConfigurations = 1024;
// Modulation amplitudes up to 10 T peak to peak.
constexpr double kMaxModulation_mT = 1e4;
// Exchange: up to about 3000 cm^-1, beyond the strongest molecular couplings.
constexpr double kMaxExchange_MHz = 1e8;
// Frequencies from L band's low end to THz EPR.
constexpr double kMinFrequency_GHz = 0.1, kMaxFrequency_GHz = 2000.0;
// Fields up to 100 T.
constexpr double kMaxField_mT = 1e5;
// Linewidths from 1 uT (narrower than any solid-state EPR line) to 10 T.
constexpr double kMinLinewidth_mT = 1e-3, kMaxLinewidth_mT = 1e4;
// Field points: 8 MB per spectrum at the most.
constexpr int kMinPoints = 2, kMaxPoints = 1000000;
// Orientations of an explicit point-sampled grid (time, not memory, grows).
constexpr int kMaxOrientations = 4000000;  // 128 MB of directions
// Strain: spreads (FWHM) of g up to 1 (far beyond any measured g-strain,
// 0.001 to 0.05) and of A up to the largest coupling.
constexpr double kMaxGStrain = 1.0;
// The detection phase, in degrees.
constexpr double kMaxPhase_deg = 360.0;
// Knots per 90 degrees of the interpolated grid (memory grows as their square).
constexpr int kMaxKnots = 200;

}  // namespace pairspec::limits

#endif
