// The pair and the experiment that the core simulates: plain, validated
// data.  Reading it from JSON and checking it is the io stage's job; the
// core trusts what it is given.
#ifndef PAIRSPEC_CORE_CONFIG_H
#define PAIRSPEC_CORE_CONFIG_H

#include <array>
#include <string>
#include <vector>

namespace pairspec {

enum class Lineshape { gaussian, lorentzian, voigt };
enum class RDirection { fixed, random };
enum class Mode { perpendicular, parallel };
enum class Intensity { coherent, per_spin };
// How nuclei enter: first order (local fields on their electrons) or, for
// the nuclei whose first-order error would show, exactly (electron_nuclear.h).
enum class Hyperfine { automatic, first_order, exact };

using Vector3 = std::array<double, 3>;
using Tensor3 = std::array<std::array<double, 3>, 3>;

// A nucleus coupled to one of the electron spins: nuclear spin I and the
// hyperfine tensor (principal values in MHz, their frame given by z-y-z
// Euler angles relative to the electron spin's g-frame).
struct Nucleus {
    double spin = 1;
    Vector3 A_MHz{0, 0, 0};
    Vector3 euler_deg{0, 0, 0};
    // Nuclear g-value (the nuclear Zeeman term -g_n muN B.I), which the
    // exact electron-nuclear treatment and the resolved manifolds use (the
    // plain first order leaves it out); 0 leaves the term out.
    double g_n = 0;
    // Natural abundance: the isotopes this nucleus is found as, each with its
    // spin, its fraction and its coupling as a multiple of A_MHz (the ratio
    // of nuclear g-values); A_MHz is that of the first.  Empty: one isotope,
    // `spin` and A_MHz as given.
    struct Isotope {
        double spin, abundance, scale, g_n;
    };
    std::vector<Isotope> isotopes;
    // One m_I only (a part of a spectrum whose width depends on m_I): the
    // configurations of the other nuclei with this nucleus at m_I = m.
    bool fixed = false;
    double m = 0;
    // A-strain: FWHM (MHz) of a Gaussian spread of each principal value of
    // the coupling from one centre to the next; 0: none.
    Vector3 A_strain_MHz{0, 0, 0};
    std::string element;  // the name the isotopes were given by ("copper", "nitrogen"), for writing back
};

struct Config {
    // 2: the pair.  1: spin A alone (a radical, a Cu(II) ion): no spin B, no
    // coupling; gB is then spin A's g (so that the field range and the
    // powder grid, which look at both spins, see spin A only) and
    // r_angstrom lies along z, neither of them entering the Hamiltonian.
    int spins = 2;
    // A mixture: each component a species of its own (its field range,
    // points, frequency, harmonic, modulation, mode and temperature those of
    // this configuration); the spectrum is the sum of theirs, each times its
    // weight.  Empty: this configuration is the one species.
    std::vector<Config> components;
    double weight = 1;  // of a component: its amount, in molecules (a pair counts once)
    // Widths that follow the m_I of spin A's first nucleus (solution
    // spectra): FWHM a + b m_I + c m_I^2 in mT, for the linewidth of a
    // Gaussian or Lorentzian line and the Lorentzian part of a Voigt line.
    bool mI_widths = false;
    Vector3 mI_linewidth_mT{0, 0, 0};
    Vector3 gA{2.0034, 2.0034, 2.0034};  // principal values; A's frame is the frame of everything
    // gB(i,j): row i = axis of A's frame, column j = component of spin B.
    Tensor3 gB{{{2.0034, 0, 0}, {0, 2.0034, 0}, {0, 0, 2.0034}}};
    Vector3 r_angstrom{0, 0, 15};  // from A to B
    double J_MHz = 0;              // J S_A.S_B, positive favours the singlet
    double mw_GHz = 9.5;
    double field_min_mT = 0, field_max_mT = 0;  // both 0: chosen from the pair (field_range.h)
    int points = 2048;
    double linewidth_mT = 0.1;  // FWHM; for a Voigt line that of its Gaussian part
    Lineshape lineshape = Lineshape::gaussian;
    double lorentzian_fwhm_mT = 0;  // Voigt only: FWHM of the Lorentzian part
    double modulation_mT = 0;       // peak-to-peak field modulation; 0: the plain derivative
    double temperature_K = 0;       // Boltzmann populations at this temperature; 0: the high-temperature limit
    double r_sigma_angstrom = 0;    // Gaussian spread of the distance around |r_angstrom|
    RDirection r_direction = RDirection::fixed;
    std::vector<Nucleus> nucleiA, nucleiB;
    Mode mode = Mode::perpendicular;
    Hyperfine hyperfine = Hyperfine::automatic;
    Intensity intensity = Intensity::coherent;
    int harmonic = 1;
    // Detection phase (degrees): the signal is cos(phase) absorption +
    // sin(phase) dispersion.
    double phase_deg = 0;
    // g-strain: FWHM of a Gaussian spread of each principal value of gA (and
    // of each diagonal element of gB, which must then be diagonal) from one
    // centre to the next, and the correlation coefficient (-1 to 1) of each
    // g_i with the A_i of the same centre's nuclei.  0: none.
    Vector3 gA_strain{0, 0, 0}, gB_strain{0, 0, 0};
    double gA_strain_correlation = 0, gB_strain_correlation = 0;
    int orientations = 0;  // > 0: an explicit point-sampled grid of about this many directions
    int knots = 0;         // knots per 90 degrees of the interpolated powder grid; 0: chosen

    bool gB_is_diagonal() const;
    // Full width at half maximum of the line, Voigt included (Olivero and
    // Longbothum's approximation, 0.02% accurate): the width scale of
    // tolerances and margins.
    double line_fwhm_mT() const;
    // True when some line width follows the orientation (g- or A-strain).
    bool has_strain() const;
    bool field_range_given() const { return field_min_mT != 0 || field_max_mT != 0; }
};

}  // namespace pairspec

#endif
