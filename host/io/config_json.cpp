#include "config_json.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "powder/field_range.h"
#include "config/geometry.h"
#include "config/config_limits.h"
#include "mixture_json.h"
#include "suggest.h"

namespace pairspec {

using nlohmann::json;

namespace {

// Being noreturn lets word and named_nucleus end in a call to bad without a return statement after
// it.
[[noreturn]] void bad(const std::string &key, const std::string &what) { throw ConfigError(key, what); }

// Formats with %g, so at most six significant digits: 0.25 gives 0.25 and 1234567 gives
// 1.23457e+06. This is for messages; the values written by config_document do not pass through
// here.
std::string text(double x) {
    char out[32];
    std::snprintf(out, sizeof out, "%g", x);
    return out;
}

std::string range_text(double lo, double hi) { return "from " + text(lo) + " to " + text(hi); }

// Checks type and finiteness alone. A quoted "9.5", true or null is refused, not converted; ranges
// are left to the caller or to validate.
double number(const json &v, const std::string &key) {
    if (!v.is_number()) bad(key, "must be a number");
    const double x = v.get<double>();
    if (!std::isfinite(x)) bad(key, "must be finite");
    return x;
}

Vector3 vector3(const json &v, const std::string &key) {
    if (!v.is_array() || v.size() != 3) bad(key, "must be an array of 3 numbers");
    return {number(v[0], key), number(v[1], key), number(v[2], key)};
}

// An integer, written as one (2048) or as an integral number (2048.0).
long long integer(const json &v, const std::string &key, long long lo, long long hi) {
    // Built before any test because both the integer and the floating-point path report the same
    // wording.
    const std::string want = "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (v.is_number_integer()) {
        // The parser stores non-negative integers as unsigned, and a huge one would turn negative
        // when read as long long: 18446744073709551615 would become -1. Anything above 2^62 is
        // therefore replaced by hi + 1, which the next test refuses. This needs hi to lie below
        // the largest long long, so that hi + 1 does not overflow.
        const long long x = v.is_number_unsigned() && v.get<unsigned long long>() > 1ull << 62 ? hi + 1 : v.get<long long>();
        if (x < lo || x > hi) bad(key, want);
        return x;
    }
    if (!v.is_number()) bad(key, want);
    const double x = v.get<double>();
    // With limits 1 to 100, 20.0 passes, 20.5 fails the floor test and 1e30 fails the range test.
    // The range must be tested before the cast below, since converting a double that does not fit
    // in a long long is undefined behaviour.
    if (!std::isfinite(x) || x != std::floor(x) || x < static_cast<double>(lo) || x > static_cast<double>(hi))
        bad(key, want);
    return static_cast<long long>(x);
}

std::string word(const json &v, const std::string &key, const std::vector<std::string> &allowed) {
    std::string list;
    for (const std::string &a : allowed) list += (list.empty() ? "" : " | ") + a;
    // In any case: "Lorentzian" is the lorentzian line.
    const auto lower = [](std::string s) {
        for (char &c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    if (v.is_string())
        for (const std::string &a : allowed)
            if (lower(v.get<std::string>()) == lower(a)) return a;
    bad(key, "must be one of: " + list);
}

// JSON text to a document, with the key being parsed remembered for
// errors, and a key given twice in one object refused (the last would
// silently win otherwise).
json parse_document(const std::string &text) {
    std::string last_key;
    std::vector<std::set<std::string>> open_objects;
    try {
        return json::parse(text, [&](int, json::parse_event_t event, json &parsed) {
            switch (event) {
            case json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case json::parse_event_t::object_end: open_objects.pop_back(); break;
            case json::parse_event_t::key:
                last_key = parsed.get<std::string>();
                if (!open_objects.empty() && !open_objects.back().insert(last_key).second)
                    bad(last_key, "given twice in one object");
                break;
            default: break;
            }
            return true;
        });
    } catch (const json::out_of_range &) {
        bad(last_key, "must be finite (a number beyond the range of a double)");
    } catch (const json::exception &e) {
        bad("", not_json_message(text, e.what()));
    }
}

// What a text that is no JSON looks like: "" when nothing is recognised.
std::string kind_of_text(const std::string &text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 4096);
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] == '\0') return "binary data (a BES3T .DTA or ESP .spc data file?)";
    std::size_t numbers = 0, lines = 0;
    bool descriptor = false, parameters = false;
    std::size_t start = 0;
    while (start < text.size() && lines < 20) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line = line.substr(first);
        ++lines;
        if (line.rfind("#DESC", 0) == 0) descriptor = true;
        if (line[0] == '#' || line[0] == '*') continue;
        for (const char *key : {"HCF ", "HSW ", "RES ", "JSS ", "GST ", "GSI ", "DOS Format"})
            if (line.rfind(key, 0) == 0) parameters = true;
        // A line of two or more numbers, separated as a text spectrum is.
        char *at = nullptr;
        const char *p = line.c_str();
        int count = 0;
        for (;;) {
            const double x = std::strtod(p, &at);
            if (at == p) break;
            (void)x;
            ++count;
            p = at;
            while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
        }
        if (count >= 2 && *p == '\0') ++numbers;
    }
    if (descriptor) return "a BES3T descriptor (.DSC) of a measured spectrum";
    if (parameters) return "an ESP or WinEPR parameter file (.par) of a measured spectrum";
    if (numbers >= 2) return "columns of numbers, a measured spectrum";
    return "";
}

constexpr double kGn63Cu = 1.4824, kGn65Cu = 1.5878, kGn14N = 0.40376, kGn15N = -0.56638;

// Natural abundance: 63Cu 69.15%, 65Cu 30.85% (both I = 3/2, A of 65Cu
// 1.0713 times that of 63Cu); 14N 99.636% (I = 1), 15N 0.364% (I = 1/2, A
// 1.40275 times, the sign of the ratio dropped as for the named 15N).  The
// nucleus's A is that of the first isotope.  Nuclear g-values: 63Cu
// 1.4824, 65Cu 1.5878, 14N 0.40376, 15N -0.56638.  False for another name.
bool natural_isotopes(const std::string &name, Nucleus &n) {
    if (name == "copper" || name == "copper-nat") {
        n.isotopes = {{1.5, 0.6915, 1.0, kGn63Cu}, {1.5, 0.3085, 1.0713, kGn65Cu}};
        n.element = "copper";
    } else if (name == "nitrogen" || name == "nitrogen-nat" || name == "nitroxide-nat") {
        n.isotopes = {{1.0, 0.99636, 1.0, kGn14N}, {0.5, 0.00364, 1.40275, kGn15N}};
        n.element = "nitrogen";
    } else {
        return false;
    }
    n.spin = n.isotopes[0].spin;
    n.g_n = n.isotopes[0].g_n;
    return true;
}

Nucleus one_isotope(double I, const Vector3 &A_MHz, double g_n) {
    Nucleus n;
    n.spin = I;
    n.A_MHz = A_MHz;
    n.g_n = g_n;
    return n;
}

// Named nuclei for the common cases.  Nitroxide 14N: A = 0.6, 0.6, 3.5 mT
// (the large value along the N-O p orbital, the g-frame's z axis); 15N
// scales it by the ratio of the nuclear g-values, 1.4027 (sign dropped:
// only |A| enters to first order).  Cu(II) in a tetragonal site: A_perp =
// 60 MHz, A_par = 540 MHz along g_par; 65Cu by 1.0713.
Nucleus named_nucleus(const std::string &name, const std::string &key) {
    if (name == "nitroxide-14N") return one_isotope(1.0, {16.8, 16.8, 98.1}, kGn14N);
    if (name == "nitroxide-15N") return one_isotope(0.5, {23.6, 23.6, 137.6}, kGn15N);
    if (name == "copper-63") return one_isotope(1.5, {60, 60, 540}, kGn63Cu);
    if (name == "copper-65") return one_isotope(1.5, {64.3, 64.3, 578.5}, kGn65Cu);
    Nucleus n;
    if (name == "copper" || name == "copper-nat") n = one_isotope(1.5, {60, 60, 540}, kGn63Cu);
    if (name == "nitroxide-nat") n = one_isotope(1.0, {16.8, 16.8, 98.1}, kGn14N);
    if (natural_isotopes(name, n)) return n;
    bad(key, "unknown nucleus \"" + name + "\" (named ones: nitroxide-14N, nitroxide-15N, nitroxide-nat, copper-63, "
             "copper-65, copper (copper-nat))" +
                 did_you_mean(name, {"nitroxide-14N", "nitroxide-15N", "nitroxide-nat", "copper-63", "copper-65", "copper", "copper-nat"}));
}

std::vector<Nucleus> nuclei(const json &v, const std::string &key) {
    if (!v.is_array()) bad(key, "must be a list of nuclei");
    if (v.size() > static_cast<std::size_t>(limits::kMaxNucleiPerSpin))
        bad(key, "at most " + std::to_string(limits::kMaxNucleiPerSpin) + " nuclei per electron spin");
    std::vector<Nucleus> out;
    for (const json &item : v) {
        if (item.is_string()) {
            out.push_back(named_nucleus(item.get<std::string>(), key));
            continue;
        }
        if (!item.is_object()) bad(key, "each nucleus is a name or {\"I\": ..., \"A_MHz\": [...], \"euler_deg\": [...]}");
        const std::vector<std::string> &fields = nucleus_fields();
        for (const auto &field : item.items())
            if (std::find(fields.begin(), fields.end(), field.key()) == fields.end())
                bad(key, "unknown field \"" + field.key() + "\" of a nucleus (I, A_MHz, euler_deg, g_n, isotopes, A_strain_MHz)" +
                             did_you_mean(field.key(), fields));
        Nucleus n;
        if (item.contains("isotopes")) {
            // {"isotopes": "copper", "A_MHz": ...}: natural abundance, A of the first isotope.
            if (item.contains("I")) bad(key, "a nucleus in natural abundance takes its I from \"isotopes\"");
            const std::string name = item["isotopes"].is_string() ? item["isotopes"].get<std::string>() : "";
            if (!natural_isotopes(name, n))
                bad(key, "\"isotopes\" must be one of: copper, copper-nat, nitrogen, nitrogen-nat");
            if (!item.contains("A_MHz")) bad(key, "each nucleus needs A_MHz");
        } else {
            if (!item.contains("I") || !item.contains("A_MHz")) bad(key, "each nucleus needs I and A_MHz");
            n.spin = number(item["I"], key);
            if (!(n.spin >= 0.5 && n.spin <= limits::kMaxNuclearSpin && 2 * n.spin == std::floor(2 * n.spin)))
                bad(key, "I must be a multiple of 1/2 from 1/2 to " + text(limits::kMaxNuclearSpin));
        }
        const json &a = item["A_MHz"];
        if (a.is_number()) {
            const double x = number(a, key);
            n.A_MHz = {x, x, x};
        } else {
            n.A_MHz = vector3(a, key);
        }
        for (double x : n.A_MHz)
            if (!(std::fabs(x) <= limits::kMaxHyperfine_MHz)) bad(key, "A_MHz must be at most " + text(limits::kMaxHyperfine_MHz) + " in magnitude");
        if (item.contains("euler_deg")) n.euler_deg = vector3(item["euler_deg"], key);
        if (item.contains("g_n")) {
            if (item.contains("isotopes")) bad(key, "a nucleus in natural abundance takes its g_n from \"isotopes\"");
            n.g_n = number(item["g_n"], key);
            if (!(std::fabs(n.g_n) <= 20)) bad(key, "g_n must be at most 20 in magnitude");
        }
        if (item.contains("A_strain_MHz")) {
            const json &s = item["A_strain_MHz"];
            if (s.is_number()) {
                const double x = number(s, key);
                n.A_strain_MHz = {x, x, x};
            } else {
                n.A_strain_MHz = vector3(s, key);
            }
        }
        out.push_back(n);
    }
    return out;
}

}  // namespace

const std::vector<std::string> &configuration_keys() {
    static const std::vector<std::string> keys = {
        "gA", "gB", "r_angstrom", "J_MHz", "mw_GHz", "field_mT", "points", "linewidth_mT",
        "lineshape", "mode", "intensity", "harmonic", "orientations", "knots", "modulation_mT", "temperature_K",
        "r_sigma_angstrom", "r_direction", "nucleiA", "nucleiB", "spins", "weight", "mI_linewidth_mT", "components",
        "hyperfine", "phase_deg", "gA_strain", "gB_strain", "gA_strain_correlation", "gB_strain_correlation"};
    return keys;
}

const std::vector<std::string> &nucleus_fields() {
    static const std::vector<std::string> fields = {"I", "A_MHz", "euler_deg", "g_n", "isotopes", "A_strain_MHz"};
    return fields;
}

std::string not_json_message(const std::string &text, const std::string &parser_message) {
    const std::string kind = kind_of_text(text);
    if (kind.empty()) return "not valid JSON: " + parser_message;
    return "not a JSON configuration but " + kind + "; pairspec takes the configuration first (pairspec "
           "CONFIG.json) and the data second (pairspec fit CONFIG.json DATA)";
}

Config parse_config(const std::string &text) {
    // For callers with no use for the notes: they are collected here and dropped on return.
    std::vector<std::string> notes;
    return parse_config(text, notes);
}

Config parse_config(const std::string &text, std::vector<std::string> &notes) {
    json doc = parse_document(text);
    if (!doc.is_object()) bad("", "the configuration must be a JSON object");
    // A fit's configuration is the same model with a block saying what to
    // vary; simulated, the block has no part.
    if (doc.contains("fit")) {
        doc.erase("fit");
        notes.push_back("the \"fit\" block is ignored: the spectrum is that of the configuration's own values "
                        "(pairspec fit CONFIG DATA fits them)");
    }

    if (doc.contains("components")) return parse_mixture(doc);  // mixture_json.h
    const std::vector<std::string> &known = configuration_keys();
    for (const auto &item : doc.items())
        if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
            std::vector<std::string> sorted = known;  // the suggestion's ties broken alphabetically
            std::sort(sorted.begin(), sorted.end());
            bad(item.key(), "unknown key" + did_you_mean(item.key(), sorted));
        }
    if (doc.contains("weight")) bad("weight", "only a component of a mixture takes a weight (see \"components\")");
    const int spins = doc.contains("spins") ? static_cast<int>(integer(doc["spins"], "spins", 1, 2)) : 2;
    if (spins == 1) {
        for (const char *pair_only : {"gB", "r_angstrom", "J_MHz", "r_sigma_angstrom", "r_direction", "nucleiB", "intensity",
                                      "gB_strain", "gB_strain_correlation"})
            if (doc.contains(pair_only)) bad(pair_only, "a single spin (\"spins\": 1) has no spin B: leave this key out");
        if (!doc.contains("gA")) bad("gA", "missing (a single spin needs gA)");
    } else {
        for (const char *required : {"gA", "gB", "r_angstrom"})
            if (!doc.contains(required)) bad(required, "missing (the spin pair needs gA, gB and r_angstrom; one spin alone is \"spins\": 1)");
    }

    Config c;
    c.spins = spins;
    c.gA = vector3(doc["gA"], "gA");
    if (spins == 1) {
        // Spin B is absent: these stand in where the field range and the
        // powder grid look at both spins (config.h).
        c.gB = {{{c.gA[0], 0, 0}, {0, c.gA[1], 0}, {0, 0, c.gA[2]}}};
        c.r_angstrom = {0, 0, limits::kMaxDistance_angstrom};
    } else {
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
    }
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
    if (doc.contains("points")) c.points = static_cast<int>(integer(doc["points"], "points", limits::kMinPoints, limits::kMaxPoints));
    if (doc.contains("linewidth_mT")) {
        const json &w = doc["linewidth_mT"];
        if (w.is_array()) {
            // [Gaussian FWHM, Lorentzian FWHM]: their Voigt convolution.
            if (w.size() != 2) bad("linewidth_mT", "must be a number or [gaussian_fwhm, lorentzian_fwhm]");
            c.linewidth_mT = number(w[0], "linewidth_mT");
            c.lorentzian_fwhm_mT = number(w[1], "linewidth_mT");
            c.lineshape = Lineshape::voigt;
        } else {
            c.linewidth_mT = number(w, "linewidth_mT");
        }
    }
    if (doc.contains("lineshape")) {
        const std::string shape = word(doc["lineshape"], "lineshape", {"gaussian", "lorentzian", "voigt"});
        if ((shape == "voigt") != (c.lineshape == Lineshape::voigt))
            bad("lineshape", "\"voigt\" goes with \"linewidth_mT\": [gaussian_fwhm, lorentzian_fwhm], and only with it");
        c.lineshape = shape == "gaussian" ? Lineshape::gaussian : shape == "lorentzian" ? Lineshape::lorentzian : Lineshape::voigt;
    }
    if (doc.contains("modulation_mT")) c.modulation_mT = number(doc["modulation_mT"], "modulation_mT");
    if (doc.contains("temperature_K")) {
        c.temperature_K = number(doc["temperature_K"], "temperature_K");
        if (c.temperature_K == 0) bad("temperature_K", "must be positive (leave it out for the high-temperature limit)");
    }
    if (doc.contains("r_sigma_angstrom")) c.r_sigma_angstrom = number(doc["r_sigma_angstrom"], "r_sigma_angstrom");
    if (doc.contains("nucleiA")) c.nucleiA = nuclei(doc["nucleiA"], "nucleiA");
    if (doc.contains("nucleiB")) c.nucleiB = nuclei(doc["nucleiB"], "nucleiB");
    if (doc.contains("r_direction"))
        c.r_direction = word(doc["r_direction"], "r_direction", {"fixed", "random"}) == "fixed" ? RDirection::fixed
                                                                                                : RDirection::random;
    if (doc.contains("mode"))
        c.mode = word(doc["mode"], "mode", {"perpendicular", "parallel"}) == "perpendicular"
                     ? Mode::perpendicular : Mode::parallel;
    if (doc.contains("hyperfine")) {
        const std::string h = word(doc["hyperfine"], "hyperfine", {"auto", "first-order", "exact"});
        c.hyperfine = h == "auto" ? Hyperfine::automatic : h == "exact" ? Hyperfine::exact : Hyperfine::first_order;
    }
    if (doc.contains("intensity"))
        c.intensity = word(doc["intensity"], "intensity", {"coherent", "per-spin"}) == "coherent"
                          ? Intensity::coherent : Intensity::per_spin;
    if (doc.contains("harmonic"))
        c.harmonic = static_cast<int>(integer(doc["harmonic"], "harmonic", 0, 2));
    if (doc.contains("orientations"))
        c.orientations = static_cast<int>(integer(doc["orientations"], "orientations", 1, limits::kMaxOrientations));
    if (doc.contains("mI_linewidth_mT")) {
        c.mI_linewidth_mT = vector3(doc["mI_linewidth_mT"], "mI_linewidth_mT");
        c.mI_widths = true;
        if (c.nucleiA.empty() || !c.nucleiA[0].isotopes.empty())
            bad("mI_linewidth_mT", "the widths follow the m_I of nucleiA[0], which must be given, of one isotope");
        const double I = c.nucleiA[0].spin;
        for (double m = -I; m <= I + 1e-9; m += 1) {
            const double w = c.mI_linewidth_mT[0] + c.mI_linewidth_mT[1] * m + c.mI_linewidth_mT[2] * m * m;
            if (!(w >= limits::kMinLinewidth_mT && w <= limits::kMaxLinewidth_mT))
                bad("mI_linewidth_mT", "a + b m + c m^2 must be " + range_text(limits::kMinLinewidth_mT, limits::kMaxLinewidth_mT) +
                                           " mT for every m_I of nucleiA[0] (it is " + pairspec::text(w) + " at m_I = " + pairspec::text(m) + ")");
        }
    }
    if (doc.contains("knots")) c.knots = static_cast<int>(integer(doc["knots"], "knots", 2, limits::kMaxKnots));
    if (doc.contains("phase_deg")) c.phase_deg = number(doc["phase_deg"], "phase_deg");
    if (doc.contains("gA_strain")) c.gA_strain = vector3(doc["gA_strain"], "gA_strain");
    if (doc.contains("gB_strain")) c.gB_strain = vector3(doc["gB_strain"], "gB_strain");
    if (doc.contains("gA_strain_correlation"))
        c.gA_strain_correlation = number(doc["gA_strain_correlation"], "gA_strain_correlation");
    if (doc.contains("gB_strain_correlation"))
        c.gB_strain_correlation = number(doc["gB_strain_correlation"], "gB_strain_correlation");
    if (c.orientations > 0 && c.knots > 0) bad("knots", "give either orientations (a sampled grid) or knots (the interpolated one)");
    validate(c);
    return c;
}

namespace {

json species_document(const Config &c) {
    json j;
    if (c.spins == 1) j["spins"] = 1;
    j["gA"] = c.gA;
    if (c.spins == 2) {
        if (c.gB_is_diagonal())
            j["gB"] = {c.gB[0][0], c.gB[1][1], c.gB[2][2]};
        else
            j["gB"] = c.gB;
        j["r_angstrom"] = c.r_angstrom;
        j["J_MHz"] = c.J_MHz;
    }
    j["mw_GHz"] = c.mw_GHz;
    if (c.field_range_given()) j["field_mT"] = {c.field_min_mT, c.field_max_mT};
    j["points"] = c.points;
    if (c.lineshape == Lineshape::voigt) {
        j["linewidth_mT"] = {c.linewidth_mT, c.lorentzian_fwhm_mT};
    } else {
        j["linewidth_mT"] = c.linewidth_mT;
        j["lineshape"] = c.lineshape == Lineshape::gaussian ? "gaussian" : "lorentzian";
    }
    j["mode"] = c.mode == Mode::perpendicular ? "perpendicular" : "parallel";
    if (c.spins == 2) j["intensity"] = c.intensity == Intensity::coherent ? "coherent" : "per-spin";
    j["harmonic"] = c.harmonic;
    if (c.modulation_mT > 0) j["modulation_mT"] = c.modulation_mT;
    if (c.temperature_K > 0) j["temperature_K"] = c.temperature_K;
    if (c.r_sigma_angstrom > 0) j["r_sigma_angstrom"] = c.r_sigma_angstrom;
    if (c.r_direction == RDirection::random) j["r_direction"] = "random";
    for (const auto &[key, list] : {std::pair{"nucleiA", &c.nucleiA}, std::pair{"nucleiB", &c.nucleiB}}) {
        if (list->empty()) continue;
        json nuclei = json::array();
        for (const Nucleus &n : *list) {
            if (n.isotopes.empty())
                nuclei.push_back({{"I", n.spin}, {"A_MHz", n.A_MHz}, {"euler_deg", n.euler_deg}, {"g_n", n.g_n}});
            else
                nuclei.push_back({{"isotopes", n.element}, {"A_MHz", n.A_MHz}, {"euler_deg", n.euler_deg}});
            if (n.A_strain_MHz != Vector3{0, 0, 0}) nuclei.back()["A_strain_MHz"] = n.A_strain_MHz;
        }
        j[key] = nuclei;
    }
    if (c.hyperfine != Hyperfine::automatic) j["hyperfine"] = c.hyperfine == Hyperfine::exact ? "exact" : "first-order";
    if (c.knots > 0) j["knots"] = c.knots;
    if (c.orientations > 0) j["orientations"] = c.orientations;
    if (c.mI_widths) j["mI_linewidth_mT"] = c.mI_linewidth_mT;
    if (c.phase_deg != 0) j["phase_deg"] = c.phase_deg;
    if (c.gA_strain != Vector3{0, 0, 0}) j["gA_strain"] = c.gA_strain;
    if (c.gB_strain != Vector3{0, 0, 0}) j["gB_strain"] = c.gB_strain;
    if (c.gA_strain_correlation != 0) j["gA_strain_correlation"] = c.gA_strain_correlation;
    if (c.gB_strain_correlation != 0) j["gB_strain_correlation"] = c.gB_strain_correlation;
    return j;
}

}  // namespace

// Gives compact JSON on one line. Without components the species is the whole document.
std::string config_document(const Config &c) {
    if (c.components.empty()) return species_document(c).dump();
    // A mixture: the sweep and detection at the top, each component's
    // species with its weight.
    json top = species_document(c), out = json::object();
    // kMixtureKeys splits the keys: those in it are taken from the mixture's own Config, and the
    // loop below strips the same ones from each component. Every shared setting therefore appears
    // once, and a component's own copy of it is not written.
    for (const char *key : kMixtureKeys)
        if (top.contains(key)) out[key] = top[key];
    json list = json::array();
    for (const Config &one : c.components) {
        json j = species_document(one);
        for (const char *key : kMixtureKeys) j.erase(key);
        // Written even when it equals the default; the weight is not part of species_document
        // because a lone species may not carry one.
        j["weight"] = one.weight;
        list.push_back(j);
    }
    out["components"] = list;
    return out.dump();
}

// Throws at the first rule broken, so one error is reported at a time. Most tests have the form
// !(x >= lo && x <= hi) because every comparison with NaN is false: NaN is refused this way, while
// x < lo || x > hi would let it through. Keep that form when adding a rule.
void validate(const Config &c) {
    using namespace limits;
    for (double g : c.gA)
        if (!(std::fabs(g) >= kMinG && std::fabs(g) <= kMaxG))
            bad("gA", "each g-value must have a magnitude " + range_text(kMinG, kMaxG));
    // The elements are checked one by one first, so that the principal values below are computed
    // from finite numbers. Single elements may be small or zero, as off-diagonal ones often are,
    // hence no lower limit here.
    for (const auto &row : c.gB)
        for (double g : row)
            if (!std::isfinite(g) || std::fabs(g) > kMaxG) bad("gB", "each element must be finite, of magnitude at most " + text(kMaxG));
    const Vector3 gB = principal_values_gB(c);
    // Tests the first value against the lower limit and the last against the upper one, which
    // relies on principal_values_gB returning them in ascending order.
    if (!(gB[0] >= kMinG && gB[2] <= kMaxG))
        bad("gB", "the principal values must have magnitudes " + range_text(kMinG, kMaxG));
    const double r = norm(c.r_angstrom);
    if (!(r >= kMinDistance_angstrom && r <= kMaxDistance_angstrom))
        bad("r_angstrom", "the distance must be " + range_text(kMinDistance_angstrom, kMaxDistance_angstrom) + " angstrom");
    if (!(std::fabs(c.J_MHz) <= kMaxExchange_MHz)) bad("J_MHz", "must be " + range_text(-kMaxExchange_MHz, kMaxExchange_MHz) + " MHz");
    if (!(c.mw_GHz >= kMinFrequency_GHz && c.mw_GHz <= kMaxFrequency_GHz))
        bad("mw_GHz", "the frequency must be " + range_text(kMinFrequency_GHz, kMaxFrequency_GHz) + " GHz");
    if (c.field_range_given() && !(c.field_min_mT >= 0 && c.field_max_mT > c.field_min_mT && c.field_max_mT <= kMaxField_mT))
        bad("field_mT", "the range must lie " + range_text(0, kMaxField_mT) + " mT and not be empty");
    if (c.lineshape == Lineshape::voigt) {
        // Either width may be zero, leaving a pure Gaussian or Lorentzian, but the combined line
        // must reach the minimum. Widths 0 and 0 pass the single tests and fail on line_fwhm_mT().
        if (!(c.linewidth_mT >= 0 && c.lorentzian_fwhm_mT >= 0 && c.linewidth_mT <= kMaxLinewidth_mT &&
              c.lorentzian_fwhm_mT <= kMaxLinewidth_mT && c.line_fwhm_mT() >= kMinLinewidth_mT))
            bad("linewidth_mT", "both widths must be " + range_text(0, kMaxLinewidth_mT) + " mT, and the line at least " +
                                    text(kMinLinewidth_mT) + " mT wide");
    } else if (!(c.linewidth_mT >= kMinLinewidth_mT && c.linewidth_mT <= kMaxLinewidth_mT)) {
        bad("linewidth_mT", "the linewidth must be " + range_text(kMinLinewidth_mT, kMaxLinewidth_mT) + " mT");
    }
    if (!(c.harmonic >= 0 && c.harmonic <= 2)) bad("harmonic", "must be 0 (absorption), 1 or 2 (first or second derivative)");
    if (!(c.modulation_mT >= 0 && c.modulation_mT <= kMaxModulation_mT))
        bad("modulation_mT", "the peak-to-peak amplitude must be " + range_text(0, kMaxModulation_mT) + " mT");
    if (c.temperature_K != 0 && !(c.temperature_K >= kMinTemperature_K && c.temperature_K <= kMaxTemperature_K))
        bad("temperature_K", "must be " + range_text(kMinTemperature_K, kMaxTemperature_K) + " K");
    if (!(c.r_sigma_angstrom >= 0 && c.r_sigma_angstrom <= kMaxDistanceSpread_angstrom))
        bad("r_sigma_angstrom", "must be " + range_text(0, kMaxDistanceSpread_angstrom) + " angstrom");
    // The product of 2I + 1 over the nuclei of both spins: two copper nuclei and one 14N give 4 x
    // 4 x 3 = 48. It is kept as a double so that a long list cannot overflow an integer before the
    // comparison.
    double configurations = 1;
    for (const auto *list : {&c.nucleiA, &c.nucleiB})
        for (const Nucleus &n : *list) configurations *= 2 * n.spin + 1;
    if (configurations > kMaxNuclearConfigurations)
        bad(c.nucleiB.empty() ? "nucleiA" : "nucleiB",
            "the nuclei have more than " + std::to_string(kMaxNuclearConfigurations) + " configurations together");
    if (!(c.points >= kMinPoints && c.points <= kMaxPoints))
        bad("points", "must be an integer from " + std::to_string(kMinPoints) + " to " + std::to_string(kMaxPoints));
    // Zero passes here as the mark for "not given", although the message names the range open to
    // the user, which starts at 1.
    if (!(c.orientations >= 0 && c.orientations <= kMaxOrientations))
        bad("orientations", "must be an integer from 1 to " + std::to_string(kMaxOrientations));
    if (!(c.knots >= 0 && c.knots <= kMaxKnots)) bad("knots", "must be an integer from 2 to " + std::to_string(kMaxKnots));
    if (!(std::fabs(c.phase_deg) <= kMaxPhase_deg))
        bad("phase_deg", "the detection phase must be " + range_text(-kMaxPhase_deg, kMaxPhase_deg) + " degrees");
    for (const auto &[key, strain] : {std::pair{"gA_strain", &c.gA_strain}, std::pair{"gB_strain", &c.gB_strain}})
        for (double s : *strain)
            if (!(s >= 0 && s <= kMaxGStrain)) bad(key, "each spread (FWHM) must be " + range_text(0, kMaxGStrain));
    // Zero spreads are exempt, so a full gB matrix remains usable as long as no spread is asked
    // for.
    if (c.gB_strain != Vector3{0, 0, 0} && !c.gB_is_diagonal())
        bad("gB_strain", "spreads of gB need a diagonal gB (they are those of its diagonal elements)");
    for (const auto &[key, r] : {std::pair{"gA_strain_correlation", c.gA_strain_correlation},
                                 std::pair{"gB_strain_correlation", c.gB_strain_correlation}})
        if (!(r >= -1 && r <= 1)) bad(key, "a correlation coefficient must be from -1 to 1");
    // The one range test for these spreads, as nuclei checks their form alone. Unlike A_MHz they
    // may not be negative, being widths.
    for (const auto &[key, list] : {std::pair{"nucleiA", &c.nucleiA}, std::pair{"nucleiB", &c.nucleiB}})
        for (const Nucleus &n : *list)
            for (double s : n.A_strain_MHz)
                if (!(s >= 0 && s <= kMaxHyperfine_MHz))
                    bad(key, "A_strain_MHz (FWHM) must be " + range_text(0, kMaxHyperfine_MHz) + " MHz");
    if (c.intensity == Intensity::per_spin && !c.gB_is_diagonal())
        bad("gB", "per-spin intensities need a diagonal gB (transamp weighs spin B by one g-value per axis); "
                  "use \"intensity\": \"coherent\"");
}

}  // namespace pairspec
