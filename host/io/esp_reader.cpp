// The reader of Bruker ESP and WinEPR spectra: a .par parameter file (text,
// "KEY value" lines) with a .spc file of 4-byte values (measured_spectrum.h).
// The two forms share the parameter file; their data differ: WinEPR writes
// IEEE 32-bit floats in little-endian order and marks its parameter file
// with a line "DOS Format" (or "ASCII Format"); the older ESP form writes
// 32-bit integers in big-endian order.
#include "measured_common.h"

#include <map>

namespace pairspec {

using namespace measured;

namespace {

struct EspNames {
    std::string par, spc;
};

EspNames esp_names(const std::string &name) {
    std::string base = name;
    for (const char *ext : {".par", ".spc"})
        if (ends_with_ci(base, ext)) {
            base.resize(base.size() - 4);
            break;
        }
    return {base + ".par", base + ".spc"};
}

MeasuredSpectrum esp_from(const std::string &par, const std::string &spc, const EspNames &names,
                          const ReadOptions &options) {
    if (trim(par).empty()) throw DataError(names.par, "empty parameter file");
    std::map<std::string, std::string> p;
    for (std::string_view line : split_lines(par)) {
        line = trim(line);
        if (line.empty()) continue;
        const std::size_t sp = line.find_first_of(" \t");
        const std::string key(line.substr(0, sp));
        if (!p.count(key)) p[key] = sp == std::string_view::npos ? "" : std::string(trim(line.substr(sp)));
    }
    const auto get = [&](const char *key) -> std::optional<std::string> {
        const auto it = p.find(key);
        if (it == p.end() || it->second.empty()) return std::nullopt;
        return it->second;
    };
    const auto number = [&](const char *key) -> std::optional<double> {
        const auto v = get(key);
        if (!v) return std::nullopt;
        const auto x = parse_double(*v);
        if (!x || !std::isfinite(*x)) throw DataError(names.par, std::string(key) + " " + shown(*v) + " is not a number");
        return x;
    };
    const auto count = [&](const char *key) -> std::optional<std::uint64_t> {
        const auto x = number(key);
        if (!x) return std::nullopt;
        if (*x < 1 || *x != std::floor(*x) || *x > 1e9)
            throw DataError(names.par, std::string(key) + " " + shown(*get(key)) + " is not a count of points");
        return static_cast<std::uint64_t>(*x);
    };
    static const char *const keys[] = {"JSS", "JON", "JUN", "JEX", "GST", "GSI", "HCF", "HSW",
                                       "MF",  "RES", "REY", "ANZ", "DOS", "SSX", "SSY", "JDA"};
    bool any = false;
    for (const char *k : keys) any = any || p.count(k);
    if (!any) throw DataError(names.par, "no ESP parameter keys (HCF, HSW, GST, GSI, RES, MF, ...): not a .par parameter file");

    MeasuredSpectrum m;
    const auto dos = p.find("DOS"), ascii = p.find("ASCII");
    const bool winepr = (dos != p.end() && lower(dos->second) == "format") ||
                        (ascii != p.end() && lower(ascii->second) == "format");
    m.format = winepr ? "WinEPR" : "ESP";

    // A field sweep in a field unit.
    if (const auto jex = get("JEX")) {
        const std::string e = lower(*jex);
        for (const char *other : {"endor", "time", "power", "rotation", "temperature", "triple", "frequency"})
            if (e.find(other) != std::string::npos)
                throw DataError(names.par, "JEX " + shown(*jex) + ": not a field sweep; only field sweeps are read");
    }
    std::string unit = "G";
    if (const auto jun = get("JUN")) {
        const std::string u = lower(unquote(*jun));
        if (u == "g" || u == "gauss") unit = "G";
        else if (u == "mt") unit = "mT";
        else if (u == "t" || u == "tesla") unit = "T";
        else throw DataError(names.par, "the unit JUN " + shown(*jun) + " is not a field unit (read: G, mT, T); not a field sweep");
    }
    if (options.field_unit) {
        const std::string asked = field_unit_name(*options.field_unit);
        if (asked != unit)
            m.notes.push_back(names.par + ": the parameter file's unit is " + unit + " but the field is read in " + asked +
                              " as asked");
        unit = asked;
    }
    m.axis_unit = unit;

    // The data: 4-byte values, one slice of RES points after another.
    if (spc.empty()) throw DataError(names.spc, "empty data file");
    if (spc.size() % 4 != 0)
        throw DataError(names.spc, std::to_string(spc.size()) + " bytes: not a whole number of 4-byte values");
    const std::size_t total = spc.size() / 4;
    const auto res = count("RES"), ssx = count("SSX");
    const auto rey = count("REY"), ssy = count("SSY");
    const std::size_t nx = res ? *res : ssx ? *ssx : total;
    std::size_t ny = rey && *rey > 1 ? *rey : ssy && *ssy > 1 ? *ssy : 1;
    if (ny == 1 && nx > 0 && total % nx == 0 && total / nx > 1 && (res || ssx)) ny = total / nx;
    if (nx < 2) throw DataError(names.par, "RES " + std::to_string(nx) + ": fewer than 2 points, no spectrum");
    if (nx * ny != total)
        throw DataError(names.spc, std::to_string(spc.size()) + " bytes hold " + std::to_string(total) +
                                       " values, but RES " + std::to_string(nx) +
                                       (ny > 1 ? " times " + std::to_string(ny) + " slices" : std::string()) + " needs " +
                                       std::to_string(nx * ny));
    if (ny > 1 && !options.slice)
        throw DataError(names.par, "a 2-D set of " + std::to_string(ny) + " slices of " + std::to_string(nx) +
                                       " points: only 1-D field sweeps are read; choose one slice with --slice 0.." +
                                       std::to_string(ny - 1));
    const std::size_t slice = options.slice.value_or(0);
    if (slice >= ny)
        throw DataError(names.par, "--slice " + std::to_string(slice) + ": the set has " +
                                       (ny == 1 ? std::string("one slice (it is 1-D)")
                                                : std::to_string(ny) + " slices, 0.." + std::to_string(ny - 1)));
    if (ny > 1)
        m.notes.push_back(names.spc + ": slice " + std::to_string(slice) + " of " + std::to_string(ny) + " (0.." +
                          std::to_string(ny - 1) + ")");
    const auto *bytes = reinterpret_cast<const unsigned char *>(spc.data()) + 4 * slice * nx;
    m.intensity.resize(nx);
    for (std::size_t k = 0; k < nx; ++k) {
        m.intensity[k] = decode(bytes + 4 * k, winepr ? Fmt::F : Fmt::I, !winepr);
        if (!std::isfinite(m.intensity[k]))
            throw DataError(names.spc, "point " + std::to_string(slice * nx + k + 1) + ": non-finite intensity " +
                                           num(m.intensity[k]));
    }
    m.notes.push_back(names.spc + (winepr ? ": WinEPR data (32-bit floats, little-endian), by the parameter file's "
                                            "\"DOS Format\" line"
                                          : ": ESP data (32-bit integers, big-endian); the parameter file has no "
                                            "\"DOS Format\" line of WinEPR's"));

    // The axis: GST and GSI (start and width), else HCF and HSW (centre and width).
    double start = 0, width = 0;
    if (const auto gst = number("GST"), gsi = number("GSI"); gst && gsi) {
        start = *gst;
        width = *gsi;
    } else if (const auto hcf = number("HCF"), hsw = number("HSW"); hcf && hsw) {
        start = *hcf - *hsw / 2;
        width = *hsw;
    } else {
        throw DataError(names.par, "no field axis: the parameter file gives neither GST and GSI nor HCF and HSW");
    }
    m.field_mT.resize(nx);
    const double last = static_cast<double>(nx - 1);
    for (std::size_t k = 0; k < nx; ++k) m.field_mT[k] = to_mT(start + width * (static_cast<double>(k) / last), unit);
    make_ascending(m.field_mT, m.intensity, m.notes, names.par,
                   [](std::size_t i) { return "point " + std::to_string(i + 1); });

    // Acquisition: MF in GHz (-1: not set), RMA in gauss.
    if (const auto mf = number("MF"); mf && *mf > 0) m.mw_GHz = *mf;
    if (const auto rma = number("RMA"); rma && *rma > 0) m.modulation_mT = *rma / 10.0;
    return m;
}

}  // namespace

MeasuredSpectrum parse_esp(const std::string &par_text, const std::string &spc_bytes, const std::string &name,
                           const ReadOptions &options) {
    return esp_from(par_text, spc_bytes, esp_names(name), options);
}

MeasuredSpectrum measured::read_esp_files(const std::string &path, bool is_par, const ReadOptions &options) {
    // The named file first, so that a missing or unreadable one is reported
    // as such, then its partner.
    EspNames names;
    const auto [partner, found] = find_partner(path, is_par ? "spc" : "par");
    (is_par ? names.par : names.spc) = path;
    (is_par ? names.spc : names.par) = partner;
    const std::string named = read_file(path);
    if (!found)
        throw DataError(partner, std::string(is_par ? "missing data file" : "missing parameter file") +
                                     " (the partner of " + path + ")");
    const std::string other = read_file(partner);
    return esp_from(is_par ? named : other, is_par ? other : named, names, options);
}

}  // namespace pairspec
