#include "config.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "physics.h"

namespace pairspec {

using nlohmann::json;

namespace {

[[noreturn]] void bad(const std::string &key, const std::string &what) { throw ConfigError(key, what); }

double number(const json &v, const std::string &key) {
    if (!v.is_number()) bad(key, "must be a number");
    const double x = v.get<double>();
    if (!std::isfinite(x)) bad(key, "must be finite");
    return x;
}

std::array<double, 3> vector3(const json &v, const std::string &key) {
    if (!v.is_array() || v.size() != 3) bad(key, "must be an array of 3 numbers");
    return {number(v[0], key), number(v[1], key), number(v[2], key)};
}

int positive_integer(const json &v, const std::string &key, int minimum) {
    if (!v.is_number_integer()) bad(key, "must be an integer");
    const auto x = v.get<long long>();
    if (x < minimum || x > 100000000) bad(key, "must be an integer from " + std::to_string(minimum) + " to 100000000");
    return static_cast<int>(x);
}

std::string word(const json &v, const std::string &key, const std::set<std::string> &allowed) {
    std::string list;
    for (const std::string &a : allowed) list += (list.empty() ? "" : " | ") + a;
    if (!v.is_string() || !allowed.count(v.get<std::string>())) bad(key, "must be one of: " + list);
    return v.get<std::string>();
}

}  // namespace

bool Config::gB_is_diagonal() const {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != j && gB[i][j] != 0.0) return false;
    return true;
}

Config parse_config(const std::string &text) {
    json doc;
    std::string last_key;  // the key whose value is being parsed
    try {
        doc = json::parse(text, [&last_key](int, json::parse_event_t event, json &parsed) {
            if (event == json::parse_event_t::key) last_key = parsed.get<std::string>();
            return true;
        });
    } catch (const json::out_of_range &) {
        bad(last_key, "must be finite (a number beyond the range of a double)");
    } catch (const json::exception &e) {
        bad("", std::string("not valid JSON: ") + e.what());
    }
    if (!doc.is_object()) bad("", "the configuration must be a JSON object");

    static const std::set<std::string> known = {
        "gA", "gB", "r_angstrom", "J_MHz", "mw_GHz", "field_mT", "points", "linewidth_mT",
        "lineshape", "mode", "intensity", "harmonic", "orientations"};
    for (const auto &item : doc.items())
        if (!known.count(item.key())) bad(item.key(), "unknown key");
    for (const char *required : {"gA", "gB", "r_angstrom"})
        if (!doc.contains(required)) bad(required, "missing (the spin pair needs gA, gB and r_angstrom)");

    Config c;
    c.gA = vector3(doc["gA"], "gA");
    const json &gb = doc["gB"];
    if (gb.is_array() && gb.size() == 3 && gb[0].is_array()) {
        for (int i = 0; i < 3; ++i) {
            if (!gb[i].is_array()) bad("gB", "must be 3 numbers or 3 rows of 3 numbers");
            c.gB[i] = vector3(gb[i], "gB");
        }
    } else if (gb.is_array() && gb.size() == 3) {
        const auto d = vector3(gb, "gB");
        c.gB = {{{d[0], 0, 0}, {0, d[1], 0}, {0, 0, d[2]}}};
    } else {
        bad("gB", "must be 3 numbers or 3 rows of 3 numbers");
    }
    c.r_angstrom = vector3(doc["r_angstrom"], "r_angstrom");
    if (doc.contains("J_MHz")) c.J_MHz = number(doc["J_MHz"], "J_MHz");
    if (doc.contains("mw_GHz")) c.mw_GHz = number(doc["mw_GHz"], "mw_GHz");
    if (doc.contains("field_mT")) {
        const json &f = doc["field_mT"];
        if (!f.is_array() || f.size() != 2) bad("field_mT", "must be an array [min, max]");
        c.field_min_mT = number(f[0], "field_mT");
        c.field_max_mT = number(f[1], "field_mT");
        if (!(c.field_min_mT >= 0)) bad("field_mT", "the minimum must not be negative");
        if (!(c.field_max_mT > c.field_min_mT)) bad("field_mT", "the range is empty or inverted");
    }
    if (doc.contains("points")) c.points = positive_integer(doc["points"], "points", 2);
    if (doc.contains("linewidth_mT")) c.linewidth_mT = number(doc["linewidth_mT"], "linewidth_mT");
    if (doc.contains("lineshape"))
        c.lineshape = word(doc["lineshape"], "lineshape", {"gaussian", "lorentzian"}) == "gaussian"
                          ? Lineshape::gaussian : Lineshape::lorentzian;
    if (doc.contains("mode"))
        c.mode = word(doc["mode"], "mode", {"perpendicular", "parallel"}) == "perpendicular"
                     ? Mode::perpendicular : Mode::parallel;
    if (doc.contains("intensity"))
        c.intensity = word(doc["intensity"], "intensity", {"coherent", "per-spin"}) == "coherent"
                          ? Intensity::coherent : Intensity::per_spin;
    if (doc.contains("harmonic")) {
        const json &h = doc["harmonic"];
        if (!h.is_number_integer() || (h.get<long long>() != 0 && h.get<long long>() != 1))
            bad("harmonic", "must be 0 (absorption) or 1 (first derivative)");
        c.harmonic = static_cast<int>(h.get<long long>());
    }
    if (doc.contains("orientations")) c.orientations = positive_integer(doc["orientations"], "orientations", 1);
    finish_config(c);
    return c;
}

void finish_config(Config &c) {
    for (double g : c.gA)
        if (g == 0.0) bad("gA", "g-values must not be zero");
    const double r = std::sqrt(c.r_angstrom[0] * c.r_angstrom[0] + c.r_angstrom[1] * c.r_angstrom[1] +
                               c.r_angstrom[2] * c.r_angstrom[2]);
    if (!(r > 0)) bad("r_angstrom", "the distance must not be zero");
    if (!(c.mw_GHz > 0)) bad("mw_GHz", "the frequency must be positive");
    if (!(c.linewidth_mT > 0)) bad("linewidth_mT", "the linewidth must be positive");
    if (c.intensity == Intensity::per_spin && !c.gB_is_diagonal())
        bad("gB", "per-spin intensities need a diagonal gB (transamp weighs spin B by one g-value per axis); "
                  "use \"intensity\": \"coherent\"");
    if (c.field_min_mT == 0 && c.field_max_mT == 0) {
        // Every principal g of both spins, widened by the dipolar splitting
        // and ten linewidths.  Exchange moves only the singlet-triplet
        // lines, which a field range of the user's own can reach.
        double gmin = 1e300, gmax = 0;
        for (int i = 0; i < 3; ++i) {
            gmin = std::min({gmin, std::fabs(c.gA[i]), std::fabs(c.gB[i][i])});
            gmax = std::max({gmax, std::fabs(c.gA[i]), std::fabs(c.gB[i][i])});
        }
        const double hv = c.mw_GHz * kGHzToWavenumber;
        const double dipolar = kDipolarConstant * gmax * gmax / (r * r * r);  // cm^-1
        const double spread = 3.0 * dipolar / (gmin * kBohrWavenumberPerGauss) / 10.0;
        const double margin = spread + 10.0 * c.linewidth_mT;
        c.field_min_mT = std::max(0.0, hv / (gmax * kBohrWavenumberPerGauss) / 10.0 - margin);
        c.field_max_mT = hv / (gmin * kBohrWavenumberPerGauss) / 10.0 + margin;
    }
}

}  // namespace pairspec
