// The BES3T reader: a .DSC descriptor with its .DTA data and, for a
// non-linear field axis, an .XGF axis file (measured_spectrum.h).  Binary
// values are assembled byte by byte in the file's order, so the host's own
// byte order never matters.
#include "measured_common.h"

#include <map>

namespace pairspec {

using namespace measured;

namespace {

// The keys of a descriptor's descriptor and standard-parameter layers.
struct Descriptor {
    std::map<std::string, std::string> keys;
    std::optional<std::string> get(const std::string &key) const {
        const auto it = keys.find(key);
        if (it == keys.end()) return std::nullopt;
        return it->second;
    }
};

Descriptor parse_descriptor(const std::string &text, const std::string &dsc_name) {
    if (trim(text).empty()) throw DataError(dsc_name, "empty descriptor file");
    Descriptor d;
    // Keys count before any layer header and in #DESC and #SPL; the device
    // layer (#DSL with its .DVC sections), the manipulation history (#MHL)
    // and any other layer are skipped.
    bool taking = true;
    const auto lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line(lines[i]);
        while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) {
            line.pop_back();
            line += lines[++i];
        }
        const std::string_view l = trim(line);
        if (l.empty() || l.front() == '*') continue;
        if (l.front() == '#') {
            const std::string layer = upper(l.substr(0, l.find_first_of(" \t")));
            taking = layer == "#DESC" || layer == "#SPL";
            continue;
        }
        if (l.front() == '.') {  // a device section: nothing we read lives there
            taking = false;
            continue;
        }
        if (!taking) continue;
        const std::size_t key_end = l.find_first_of(" \t");
        const std::string key(l.substr(0, key_end));
        const std::string value = key_end == std::string_view::npos ? std::string() : unquote(l.substr(key_end));
        d.keys.emplace(key, value);  // the first occurrence counts
    }
    if (!d.get("XPTS") && !d.get("IRFMT") && !d.get("BSEQ"))
        throw DataError(dsc_name, "no BES3T descriptor keys (XPTS, IRFMT, BSEQ): not a .DSC descriptor");
    return d;
}

struct Bes3tNames {
    std::string dsc, dta, xgf, ygf;
};

bool needs_xgf(const Descriptor &d) {
    const auto xtyp = d.get("XTYP");
    return xtyp && upper(*xtyp) == "IGD";
}

// The Y value of slice k of a 2-D set, for its note: " at Time = 1500 s",
// from YMIN and YWID (YTYP IDX) or the .YGF file (YTYP IGD, YPTS values in
// YFMT, default D, and BSEQ order); "" where the descriptor gives none.
std::string slice_value(const Descriptor &d, const std::string *ygf, const Bes3tNames &names, std::size_t k,
                        std::uint64_t slices, bool big) {
    const std::string ytyp = upper(d.get("YTYP").value_or(""));
    std::optional<double> y;
    if (ytyp == "IDX") {
        const auto ymin = parse_double(d.get("YMIN").value_or("")), ywid = parse_double(d.get("YWID").value_or(""));
        if (ymin && ywid && std::isfinite(*ymin) && std::isfinite(*ywid))
            y = *ymin + *ywid * (static_cast<double>(k) / static_cast<double>(slices - 1));
    } else if (ytyp == "IGD") {
        if (!ygf) return " (its Y value is in " + names.ygf + ", which is missing)";
        const Fmt yfmt = parse_fmt("YFMT", d.get("YFMT").value_or("D"), names.dsc);
        check_size(ygf->size(), slices, fmt_size(yfmt), std::string("YFMT ") + fmt_name(yfmt), names.ygf);
        y = decode(reinterpret_cast<const unsigned char *>(ygf->data()) + k * fmt_size(yfmt), yfmt, big);
    }
    if (!y) return "";
    std::string at = " at " + unquote(d.get("YNAM").value_or("Y")) + " = " + num(*y);
    const std::string yuni = unquote(d.get("YUNI").value_or(""));
    return yuni.empty() ? at : at + " " + yuni;
}

MeasuredSpectrum bes3t_from(const Descriptor &d, const std::string &dta, const std::string *xgf,
                            const Bes3tNames &names, const ReadOptions &options, const std::string *ygf = nullptr) {
    MeasuredSpectrum m;
    m.format = "BES3T";
    const std::string &dsc_name = names.dsc;
    const auto require = [&](const char *key) {
        const auto v = d.get(key);
        if (!v || v->empty()) throw DataError(dsc_name, std::string("the descriptor gives no ") + key);
        return *v;
    };

    // 1-D sets, or one slice of a 2-D set (a Y axis; never a Z axis).
    std::uint64_t slices = 1;
    for (const char *axis : {"Y", "Z"}) {
        const std::string typ_key = std::string(axis) + "TYP", pts_key = std::string(axis) + "PTS";
        const auto typ = d.get(typ_key);
        const auto pts = d.get(pts_key);
        const std::optional<std::uint64_t> parsed = pts ? parse_count(*pts) : std::nullopt;
        const bool counted = parsed.has_value();
        const std::uint64_t npts_value = counted ? *parsed : 0;
        const bool two_d = (typ && upper(*typ) != "NODATA") || (pts && (!counted || npts_value > 1));
        if (!two_d) continue;
        const std::string what = std::string(axis == std::string("Y") ? "a 2-D" : "a 3-D") + " dataset (" + typ_key +
                                 " " + shown(typ.value_or("")) + ", " + pts_key + " " + shown(pts.value_or("")) + ")";
        if (std::string(axis) == "Z" || npts_value < 1)
            throw DataError(dsc_name, what + ": only 1-D field sweeps and slices of 2-D sets are read");
        slices = npts_value;
        if (!options.slice)
            throw DataError(dsc_name, what + ": only 1-D field sweeps are read; choose one of its " +
                                          std::to_string(slices) + " slices with --slice 0.." +
                                          std::to_string(slices - 1));
    }
    const std::size_t slice = options.slice.value_or(0);
    if (slice >= slices)
        throw DataError(dsc_name, "--slice " + std::to_string(slice) + ": the dataset has " +
                                      (slices == 1 ? std::string("one slice (it is 1-D)")
                                                   : std::to_string(slices) + " slices, 0.." + std::to_string(slices - 1)));

    // One data component, real or complex.
    std::string ikkf = upper(d.get("IKKF").value_or("REAL"));
    if (ikkf.find(',') != std::string::npos)
        throw DataError(dsc_name, "several data components (IKKF " + shown(ikkf) +
                                      "): only a single real or complex component is read");
    if (ikkf != "REAL" && ikkf != "CPLX")
        throw DataError(dsc_name, "unknown data kind IKKF " + shown(ikkf) + " (read: REAL, CPLX)");
    const bool complex = ikkf == "CPLX";

    const std::string bseq = upper(require("BSEQ"));
    if (bseq != "BIG" && bseq != "LIT")
        throw DataError(dsc_name, "unknown byte order BSEQ " + shown(bseq) + " (read: BIG, LIT)");
    const bool big = bseq == "BIG";

    const Fmt rfmt = parse_fmt("IRFMT", require("IRFMT"), dsc_name);
    const Fmt ifmt = complex ? parse_fmt("IIFMT", d.get("IIFMT").value_or(require("IRFMT")), dsc_name) : rfmt;

    const std::string xpts_text = require("XPTS");
    const auto xpts = parse_count(xpts_text);
    if (!xpts) throw DataError(dsc_name, "XPTS " + shown(xpts_text) + " is not a count of points");
    if (*xpts < 2)
        throw DataError(dsc_name, "XPTS " + std::to_string(*xpts) + ": fewer than 2 points, no spectrum");

    // Field unit of the X axis.
    std::string xuni;
    if (const auto u = d.get("XUNI"); u && !u->empty()) {
        xuni = *u;
        if (!is_field_unit(xuni))
            throw DataError(dsc_name, "the X axis unit XUNI " + shown(xuni) +
                                          " is not a field unit (read: G, mT, T, kG); not a field sweep");
    } else {
        xuni = "G";
        m.field_unit_stated = false;
        if (!options.field_unit) m.notes.push_back(dsc_name + ": no XUNI in the descriptor; the field axis is taken in G");
    }
    if (options.field_unit) {
        const std::string asked = field_unit_name(*options.field_unit);
        if (m.field_unit_stated && xuni != asked)
            m.notes.push_back(dsc_name + ": the descriptor gives XUNI " + xuni + " but the field is read in " + asked +
                              " as asked");
        xuni = asked;
        m.field_unit_stated = true;
    }
    m.axis_unit = xuni;

    // Intensities.
    const std::size_t item = fmt_size(rfmt) + (complex ? fmt_size(ifmt) : 0);
    const std::string items = complex ? std::string("complex IRFMT ") + fmt_name(rfmt) + "/IIFMT " + fmt_name(ifmt)
                                      : std::string("IRFMT ") + fmt_name(rfmt);
    if (slices > 1 && *xpts > std::numeric_limits<std::uint64_t>::max() / slices)
        throw DataError(dsc_name, "XPTS and YPTS are too large for any file");
    check_size(dta.size(), *xpts * slices, item, items, names.dta);
    const auto n = static_cast<std::size_t>(*xpts);
    const auto *bytes = reinterpret_cast<const unsigned char *>(dta.data()) + slice * n * item;
    if (slices > 1)
        m.notes.push_back(names.dta + ": slice " + std::to_string(slice) + " of " + std::to_string(slices) + " (0.." +
                          std::to_string(slices - 1) + ")" + slice_value(d, ygf, names, slice, slices, big));
    m.intensity.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        m.intensity[k] = decode(bytes + k * item, rfmt, big);
        if (!std::isfinite(m.intensity[k]))
            throw DataError(names.dta, "point " + std::to_string(slice * n + k + 1) + ": non-finite intensity " + num(m.intensity[k]));
    }
    if (complex)
        m.notes.push_back(names.dta + ": complex data (IKKF CPLX): the real part is read, the imaginary part dropped");

    // Field axis.
    const std::string xtyp = upper(d.get("XTYP").value_or("IDX"));
    std::string axis_file = dsc_name;
    m.field_mT.resize(n);
    if (xtyp == "IDX") {
        const std::string xmin_text = require("XMIN"), xwid_text = require("XWID");
        const auto xmin = parse_double(xmin_text), xwid = parse_double(xwid_text);
        if (!xmin || !std::isfinite(*xmin)) throw DataError(dsc_name, "XMIN " + shown(xmin_text) + " is not a finite number");
        if (!xwid || !std::isfinite(*xwid)) throw DataError(dsc_name, "XWID " + shown(xwid_text) + " is not a finite number");
        // Points evenly spaced over XWID; k / (XPTS - 1) is exactly 1 at the
        // last point, which thus lands on XMIN + XWID.
        const double last = static_cast<double>(n - 1);
        for (std::size_t k = 0; k < n; ++k)
            m.field_mT[k] = to_mT(*xmin + *xwid * (static_cast<double>(k) / last), xuni);
    } else if (xtyp == "IGD") {
        if (!xgf) throw DataError(names.xgf, "missing axis file (XTYP IGD keeps the field axis there)");
        const Fmt xfmt = parse_fmt("XFMT", d.get("XFMT").value_or("D"), dsc_name);
        check_size(xgf->size(), *xpts, fmt_size(xfmt), std::string("XFMT ") + fmt_name(xfmt), names.xgf);
        const auto *xb = reinterpret_cast<const unsigned char *>(xgf->data());
        for (std::size_t k = 0; k < n; ++k) {
            const double x = decode(xb + k * fmt_size(xfmt), xfmt, big);
            if (!std::isfinite(x))
                throw DataError(names.xgf, "point " + std::to_string(k + 1) + ": non-finite field " + num(x));
            m.field_mT[k] = to_mT(x, xuni);
        }
        axis_file = names.xgf;
    } else {
        throw DataError(dsc_name, "X axis type XTYP " + shown(xtyp) + " is not read (read: IDX, IGD)");
    }
    make_ascending(m.field_mT, m.intensity, m.notes, axis_file,
                   [](std::size_t i) { return "point " + std::to_string(i + 1); });

    // Acquisition parameters.
    if (const auto v = d.get("MWFQ"); v && !v->empty()) {
        // In Hz; an explicit Hz, MHz or GHz after the number is honoured.
        const auto [f, unit] = number_and_unit(*v);
        const bool known = unit.empty() || unit == "Hz" || unit == "MHz" || unit == "GHz";
        if (!f || !std::isfinite(*f) || *f <= 0 || !known)
            throw DataError(dsc_name, "MWFQ " + shown(*v) + " is not a microwave frequency in Hz");
        m.mw_GHz = unit == "GHz" ? *f : unit == "MHz" ? *f / 1e3 : *f / 1e9;
    }
    if (const auto v = d.get("B0MA"); v && !v->empty()) {
        const auto [a, unit] = number_and_unit(*v);
        const std::string u = unit.empty() ? "T" : unit;
        if (!a || !std::isfinite(*a) || *a < 0 || !is_field_unit(u))
            throw DataError(dsc_name, "B0MA " + shown(*v) + " is not a modulation amplitude in T");
        m.modulation_mT = to_mT(*a, u);
    }
    return m;
}

Bes3tNames names_from(const std::string &name) {
    std::string base = name;
    for (const char *ext : {".DSC", ".DTA", ".XGF"})
        if (ends_with_ci(base, ext)) {
            base.resize(base.size() - 4);
            break;
        }
    return {base + ".DSC", base + ".DTA", base + ".XGF", base + ".YGF"};
}


}  // namespace

MeasuredSpectrum parse_bes3t(const std::string &dsc_text, const std::string &dta_bytes, const std::string *xgf_bytes,
                             const std::string &name) {
    return parse_bes3t(dsc_text, dta_bytes, xgf_bytes, name, ReadOptions{});
}

MeasuredSpectrum parse_bes3t(const std::string &dsc_text, const std::string &dta_bytes, const std::string *xgf_bytes,
                             const std::string &name, const ReadOptions &options, const std::string *ygf_bytes) {
    const Bes3tNames names = names_from(name);
    return bes3t_from(parse_descriptor(dsc_text, names.dsc), dta_bytes, xgf_bytes, names, options, ygf_bytes);
}

MeasuredSpectrum measured::read_bes3t_files(const std::string &path, bool is_dsc, const ReadOptions &options) {

    // The named file first, so that a missing or unreadable one is reported
    // as such, then its partner; the descriptor is checked before the data.
    Bes3tNames names;
    std::string dsc_text, dta_bytes;
    const auto [partner, found] = find_partner(path, is_dsc ? "DTA" : "DSC");
    if (is_dsc) {
        names.dsc = path;
        names.dta = partner;
        dsc_text = read_file(path);
    } else {
        names.dsc = partner;
        names.dta = path;
        dta_bytes = read_file(path);
        if (!found) throw DataError(names.dsc, "missing descriptor file (the partner of " + names.dta + ")");
        dsc_text = read_file(names.dsc);
    }
    const Descriptor d = parse_descriptor(dsc_text, names.dsc);
    if (is_dsc) {
        if (!found) throw DataError(names.dta, "missing data file (the partner of " + names.dsc + ")");
        dta_bytes = read_file(names.dta);
    }
    std::string xgf, ygf;
    bool have_xgf = false, have_ygf = false;
    if (needs_xgf(d)) {
        const auto [xgf_name, xgf_found] = find_partner(path, "XGF");
        names.xgf = xgf_name;
        if (xgf_found) {
            xgf = read_file(xgf_name);
            have_xgf = true;
        }
    }
    // The Y axis of a 2-D set, for the slice's note.
    if (upper(d.get("YTYP").value_or("")) == "IGD") {
        const auto [ygf_name, ygf_found] = find_partner(path, "YGF");
        names.ygf = ygf_name;
        if (ygf_found) {
            ygf = read_file(ygf_name);
            have_ygf = true;
        }
    }
    return bes3t_from(d, dta_bytes, have_xgf ? &xgf : nullptr, names, options, have_ygf ? &ygf : nullptr);
}
}  // namespace pairspec
