#include "unit_guess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "config/geometry.h"
#include "powder/field_range.h"

namespace pairspec {

namespace {

bool meets(double a0, double a1, double b0, double b1) { return a0 <= b1 && b0 <= a1; }

std::string g(double x) {
    char s[32];
    std::snprintf(s, sizeof s, "%.4g", x);
    return s;
}

std::string range(double lo, double hi) { return g(lo) + "-" + g(hi); }

// Closest centres: two metal ions bridged in one molecule (copper acetate:
// 2.6 angstrom).  Below this a distance is far more likely a slip of unit.
constexpr double kClosestCentres_angstrom = 2.0;

}  // namespace

std::optional<FieldUnitGuess> guess_field_unit(double lo_mT, double hi_mT, double lines_lo_mT, double lines_hi_mT) {
    if (!(std::isfinite(lo_mT) && std::isfinite(hi_mT) && std::isfinite(lines_lo_mT) && std::isfinite(lines_hi_mT)))
        return std::nullopt;
    if (meets(lo_mT, hi_mT, lines_lo_mT, lines_hi_mT)) return std::nullopt;
    static const FieldUnitGuess candidates[] = {{"G", 0.1}, {"T", 1000.0}, {"mT", 10.0}};
    for (const FieldUnitGuess &c : candidates)
        if (meets(lo_mT * c.factor, hi_mT * c.factor, lines_lo_mT, lines_hi_mT)) return c;
    return std::nullopt;
}

std::array<double, 2> lines_range_mT(const Config &config) {
    Config c = config;
    c.field_min_mT = c.field_max_mT = 0;
    complete_field_range(c);
    return {c.field_min_mT, c.field_max_mT};
}

std::string field_unit_hint(double lo_mT, double hi_mT, double lines_lo_mT, double lines_hi_mT, double mw_GHz,
                            const FieldUnitGuess &guess) {
    const char *name = guess.unit == "G" ? "gauss" : guess.unit == "T" ? "tesla" : "mT";
    // The numbers as written: in mT unless they were read as gauss.
    const double shown = guess.unit == "mT" ? 10.0 : 1.0;
    std::string text = "the lines lie at " + range(lines_lo_mT, lines_hi_mT) + " mT";
    if (mw_GHz > 0) text += " at " + g(mw_GHz) + " GHz";
    text += "; the field " + range(lo_mT * shown, hi_mT * shown) + " looks like " + name + " (" +
            range(lo_mT * guess.factor, hi_mT * guess.factor) + " mT)";
    return text;
}

std::string config_field_hint(const Config &config) {
    if (!config.field_range_given()) return "";
    const auto lines = lines_range_mT(config);
    const auto guess = guess_field_unit(config.field_min_mT, config.field_max_mT, lines[0], lines[1]);
    if (!guess || guess->unit == "mT") return "";  // field_mT is read in mT only
    return "\"field_mT\": " + field_unit_hint(config.field_min_mT, config.field_max_mT, lines[0], lines[1],
                                               config.mw_GHz, *guess) +
           ": write \"field_mT\": [" + g(config.field_min_mT * guess->factor) + ", " +
           g(config.field_max_mT * guess->factor) + "]";
}

std::string distance_hint(const Vector3 &r) {
    const double d = norm(r);
    if (!(d > 0 && d < kClosestCentres_angstrom)) return "";
    return "\"r_angstrom\": |r| = " + g(d) + " angstrom is closer than two spin centres come (about 2.5 angstrom "
           "at the least, two bridged metal ions); if it is in nm, write [" +
           g(10 * r[0]) + ", " + g(10 * r[1]) + ", " + g(10 * r[2]) + "] (" + g(10 * d) + " angstrom)";
}

std::vector<std::string> config_unit_hints(const Config &config) {
    std::vector<std::string> hints;
    if (std::string h = config_field_hint(config); !h.empty()) hints.push_back(h);
    if (config.components.empty()) {
        if (config.spins == 2)
            if (std::string h = distance_hint(config.r_angstrom); !h.empty()) hints.push_back(h);
        return hints;
    }
    for (std::size_t k = 0; k < config.components.size(); ++k)
        if (config.components[k].spins == 2)
            if (std::string h = distance_hint(config.components[k].r_angstrom); !h.empty())
                hints.push_back("components[" + std::to_string(k) + "]." + h);
    return hints;
}

}  // namespace pairspec
