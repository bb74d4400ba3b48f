// Readers of measured cw-EPR spectra: the error type, file access, and the
// choice of reader for a file; see measured_spectrum.h for what each
// reader accepts (bes3t_reader.cpp, esp_reader.cpp, text_reader.cpp).
#include "measured_spectrum.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "measured_common.h"

namespace pairspec {

namespace {

// What() must stay one line whatever a file holds.
std::string one_line(std::string s) {
    for (char &c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

}  // namespace

DataError::DataError(std::string file_, const std::string &fault_)
    : std::runtime_error(one_line(file_ + ": " + fault_)), file(std::move(file_)), fault(one_line(fault_)) {}

namespace measured {

std::string read_file(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) throw DataError(path, "no such file");
    if (status.type() == fs::file_type::directory) throw DataError(path, "is a directory, not a data file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DataError(path, "cannot be opened for reading");
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad() || ss.bad()) throw DataError(path, "cannot be read");
    return ss.str();
}

bool exists_file(const std::string &path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::pair<std::string, bool> find_partner(const std::string &path, const std::string &ext) {
    namespace fs = std::filesystem;
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.find_last_of('/');
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = has_ext ? path.substr(0, dot) : path;
    const std::string given = has_ext ? path.substr(dot + 1) : std::string();
    const bool given_lower = !given.empty() && given == lower(given);
    const std::string preferred = stem + "." + (given_lower ? lower(ext) : ext);
    for (const std::string &candidate : {preferred, stem + "." + ext, stem + "." + lower(ext)})
        if (exists_file(candidate)) return {candidate, true};
    const fs::path p(stem + "." + ext);
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const std::string want = lower(p.filename().string());
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (lower(it->path().filename().string()) == want)
            return {p.has_parent_path() ? (dir / it->path().filename()).string() : it->path().filename().string(),
                    true};
    return {preferred, false};
}

}  // namespace measured

namespace {

using namespace measured;

// Binary bytes: a NUL, or many control bytes, in the first 4 kB.
bool looks_binary(const std::string &bytes) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 4096);
    std::size_t control = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto u = static_cast<unsigned char>(bytes[i]);
        if (u == 0) return true;
        if (u < 0x20 && u != '\n' && u != '\r' && u != '\t' && u != '\f') ++control;
    }
    return n > 0 && control * 10 > n;
}

// A BES3T descriptor: "#DESC" as the first thing but comment lines.
bool looks_like_descriptor(const std::string &text) {
    for (std::string_view line : split_lines(text)) {
        line = trim(line);
        if (line.empty() || line.front() == '*') continue;
        return line.substr(0, 5) == "#DESC";
    }
    return false;
}

// An ESP parameter file: lines "KEY value" with at least two keys of the
// format's own (HCF, HSW, RES, JSS, ...) and no line that is numbers only.
bool looks_like_par(const std::string &text) {
    static const char *const keys[] = {"JSS", "JON", "JRE", "JDA", "JTM", "JCO", "JUN", "JEX", "GST",
                                       "GSI", "HCF", "HSW", "MF",  "MP",  "RMA", "RRG", "RES", "REY",
                                       "ANZ", "DOS", "SSX", "SSY", "XXLB", "XXWI", "JNS", "JSD"};
    int found = 0;
    for (std::string_view line : split_lines(text)) {
        line = trim(line);
        if (line.empty()) continue;
        const std::string_view key = line.substr(0, line.find_first_of(" \t"));
        if (parse_double(key)) return false;
        for (const char *k : keys)
            if (key == k) ++found;
    }
    return found >= 2;
}

}  // namespace

MeasuredSpectrum read_measured_spectrum(const std::string &path, std::optional<FieldUnit> text_unit) {
    ReadOptions options;
    options.field_unit = text_unit;
    // The unit argument has always been for text files alone.
    if (ends_with_ci(path, ".DSC") || ends_with_ci(path, ".DTA")) options.field_unit.reset();
    return read_measured_spectrum(path, options);
}

MeasuredSpectrum read_measured_spectrum(const std::string &path, const ReadOptions &options) {
    if (ends_with_ci(path, ".DSC")) return read_bes3t_files(path, true, options);
    if (ends_with_ci(path, ".DTA")) return read_bes3t_files(path, false, options);
    if (ends_with_ci(path, ".par")) return read_esp_files(path, true, options);
    if (ends_with_ci(path, ".spc")) return read_esp_files(path, false, options);

    // Any other name: by the content.
    const std::string bytes = read_file(path);
    if (looks_like_descriptor(bytes)) return read_bes3t_files(path, true, options);
    if (looks_like_par(bytes)) return read_esp_files(path, true, options);
    if (looks_binary(bytes)) {
        if (find_partner(path, "par").second) return read_esp_files(path, false, options);
        if (find_partner(path, "DSC").second) return read_bes3t_files(path, false, options);
        throw DataError(path, "binary data, not text, and no .par or .DSC file of the same name beside it (read: "
                              "BES3T .DSC/.DTA, ESP and WinEPR .par/.spc, text)");
    }
    return parse_text_spectrum(bytes, path, options);
}

}  // namespace pairspec
