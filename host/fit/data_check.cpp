#include "data_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "config_json.h"
#include "powder/field_range.h"
#include "sample/simulate.h"
#include "unit_guess.h"

namespace pairspec::fit {

namespace {

std::string range_text(double lo, double hi) {
    char s[96];
    std::snprintf(s, sizeof s, "%.6g..%.6g mT", lo, hi);
    return s;
}

}  // namespace

void check_data_against(const FitDocument &doc, MeasuredSpectrum &data, int threads) {
    if (data.field_mT.size() < 2) return;  // the fit refuses it with its own message

    // 1. The frequency: without one the fit refuses to start, once it has
    // checked the configuration and the fit block.
    if (!data.mw_GHz && !doc.config.contains("mw_GHz")) return;

    Document d = doc.config;
    if (!d.contains("mw_GHz")) d["mw_GHz"] = *data.mw_GHz;
    d.erase("field_mT");
    d.erase("points");
    Config config;
    try {
        config = parse_config(d.dump());
    } catch (const ConfigError &) {
        return;  // named by the fit, key and all
    }
    const auto lines = automatic_field_range_mT(config);
    double d0 = data.field_mT.front(), d1 = data.field_mT.back();
    char text[320];

    // 2. The unit, where the data did not state it.
    // Gauss and tesla are taken; mT read as gauss (BES3T without XUNI) is
    // only hinted at below.
    const auto guess = data.field_unit_stated ? std::nullopt : guess_field_unit(d0, d1, lines[0], lines[1]);
    if (guess && guess->unit != "mT") {
        const char *name = guess->unit == "G" ? "gauss" : "tesla";
        for (double &b : data.field_mT) b = guess->unit == "G" ? b / 10.0 : b * 1000.0;
        std::snprintf(text, sizeof text,
                      "the field axis (%.6g..%.6g, no unit given) read in mT lies far from the configuration's lines "
                      "(%s at %.6g GHz) and in %s meets them: it is taken in %s (--field-unit mT keeps mT)",
                      d0, d1, range_text(lines[0], lines[1]).c_str(), config.mw_GHz, name, name);
        data.notes.push_back(text);
        d0 = data.field_mT.front();
        d1 = data.field_mT.back();
        data.field_unit_stated = true;
        data.axis_unit = guess->unit;
    }

    // 3. Some line within the data's range: one simulation over both ranges.
    const double lo = std::min(d0, lines[0]), hi = std::max(d1, lines[1]);
    config.field_min_mT = std::max(0.0, lo);
    config.field_max_mT = hi;
    const double fwhm = config.line_fwhm_mT();
    config.points = static_cast<int>(std::min(8192.0, std::max(512.0, 4 * (hi - lo) / fwhm)));
    const Spectrum s = simulate(config, RunOptions{threads, nullptr, false});
    double peak = 0, in_data = 0;
    for (std::size_t k = 0; k < s.intensity.size(); ++k) {
        const double y = std::fabs(s.intensity[k]);
        if (!std::isfinite(y)) return;  // the fit reports non-finite spectra
        peak = std::max(peak, y);
        if (s.field_mT[k] >= d0 && s.field_mT[k] <= d1) in_data = std::max(in_data, y);
    }
    if (peak == 0 || in_data > 1e-6 * peak) return;
    double a = hi, b = lo;
    for (std::size_t k = 0; k < s.intensity.size(); ++k)
        if (std::fabs(s.intensity[k]) > 1e-3 * peak) a = std::min(a, s.field_mT[k]), b = std::max(b, s.field_mT[k]);
    std::string hint;
    if (const auto other = guess_field_unit(d0, d1, a, b)) {
        if (other->unit == "G") hint = "; in gauss the axis would meet them (--field-unit G)";
        else if (other->unit == "T") hint = "; in tesla the axis would meet them (--field-unit T)";
        else hint = "; read as gauss, in mT it would meet them (--field-unit mT)";
    }
    std::snprintf(text, sizeof text,
                  "the configuration's spectrum is zero over the data's field range %s: its lines lie within %s "
                  "at %.6g GHz%s",
                  range_text(d0, d1).c_str(), range_text(a, b).c_str(), config.mw_GHz, hint.c_str());
    throw FitError("data", text);
}

}  // namespace pairspec::fit
