// The pair and the experiment that pairspec simulates, read from JSON.
#ifndef PAIRSPEC_CONFIG_H
#define PAIRSPEC_CONFIG_H

#include <array>
#include <stdexcept>
#include <string>

namespace pairspec {

enum class Lineshape { gaussian, lorentzian };
enum class Mode { perpendicular, parallel };
enum class Intensity { coherent, per_spin };

struct Config {
    std::array<double, 3> gA{2.0034, 2.0034, 2.0034};
    // gB(i,j): row i = axis of A's frame, column j = component of spin B.
    std::array<std::array<double, 3>, 3> gB{{{2.0034, 0, 0}, {0, 2.0034, 0}, {0, 0, 2.0034}}};
    std::array<double, 3> r_angstrom{0, 0, 15};
    double J_MHz = 0;
    double mw_GHz = 9.5;
    double field_min_mT = 0, field_max_mT = 0;  // both 0: chosen from the pair
    int points = 2048;
    double linewidth_mT = 0.1;  // FWHM
    Lineshape lineshape = Lineshape::gaussian;
    Mode mode = Mode::perpendicular;
    Intensity intensity = Intensity::coherent;
    int harmonic = 1;
    int orientations = 4000;

    bool gB_is_diagonal() const;
};

// A configuration error: names the key at fault.
struct ConfigError : std::runtime_error {
    std::string key;
    ConfigError(std::string k, const std::string &what) : std::runtime_error(what), key(std::move(k)) {}
};

// Parses a JSON document; throws ConfigError on anything invalid.
Config parse_config(const std::string &json_text);

// Checks the cross-key rules (also for the built-in default) and fills in
// the field range when it was not given.  Throws ConfigError.
void finish_config(Config &config);

}  // namespace pairspec

#endif
