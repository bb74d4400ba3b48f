// Physical constants of the host, in the libraries' units: energies in
// cm^-1, fields in gauss, distances in angstrom.
#ifndef PAIRSPEC_CORE_CONSTANTS_H
#define PAIRSPEC_CORE_CONSTANTS_H

namespace pairspec {

// CODATA 2018: the Bohr magneton, Planck's constant, the speed of light and
// mu0/4 pi (J/T, J s, m/s, T m/A).
constexpr double kBohrMagneton_JPerT = 9.2740100783e-24;
constexpr double kPlanck_Js = 6.62607015e-34;
constexpr double kSpeedOfLight_mPerS = 299792458.0;
constexpr double kMu0Over4Pi = 1.00000000055e-7;

// muB/hc in cm^-1 per gauss (4.66864477827e-05): the constant of every
// Zeeman energy of the host, so that g-values are those of today's
// constants and directly comparable with published ones.
constexpr double kBohrWavenumberPerGauss = kBohrMagneton_JPerT / (kPlanck_Js * kSpeedOfLight_mPerS * 100.0) * 1e-4;
// The dipolar constant (mu0/4 pi) muB^2 / hc in cm^-1 angstrom^3 (0.432970587).
constexpr double kDipolarConstant =
    kMu0Over4Pi * kBohrMagneton_JPerT * kBohrMagneton_JPerT / (kPlanck_Js * kSpeedOfLight_mPerS * 100.0) * 1e30;

// The libraries' own constants, from single-precision literals widened to
// double: muB/hc of fieldmat, and couplemat's dipolar constant as C1*C2.
// The host hands fieldmat a field scaled by kBohrWavenumberPerGauss /
// kLibraryBohrWavenumberPerGauss and scales couplemat's matrix by
// kDipolarConstant / kLibraryDipolarConstant, so that the libraries keep
// their results bit for bit and the host's energies use the values above.
constexpr double kLibraryBohrWavenumberPerGauss = static_cast<double>(4.668909e-5f);
constexpr double kLibraryDipolarConstant = static_cast<double>(4.668909e-5f) * static_cast<double>(9274.01f);
constexpr double kLibraryFieldScale = kBohrWavenumberPerGauss / kLibraryBohrWavenumberPerGauss;
constexpr double kLibraryDipolarScale = kDipolarConstant / kLibraryDipolarConstant;

// The nuclear magneton over hc, cm^-1 per gauss: muB/hc over the
// proton-electron mass ratio (CODATA 2018).
constexpr double kNuclearWavenumberPerGauss = kBohrWavenumberPerGauss / 1836.15267343;

constexpr double kGHzToWavenumber = 1.0 / 29.9792458;  // 1 cm^-1 = 29.9792458 GHz
constexpr double kMHzToWavenumber = 1.0 / 29979.2458;
constexpr double kBoltzmannWavenumberPerKelvin = 0.695034800;  // k_B/hc, cm^-1 per K
constexpr double kPi = 3.14159265358979323846;

}  // namespace pairspec

#endif
