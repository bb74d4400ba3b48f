// What the readers of measured spectra share (not an interface of its own):
// text helpers, number parsing, binary value decoding, the ascending field
// axis, and file access.  Internal to host/io's readers.
#pragma once

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "measured_spectrum.h"

namespace pairspec::measured {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
inline bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

inline char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string upper(std::string_view s) {
    std::string r(s);
    for (char &c : r) c = to_upper(c);
    return r;
}
inline std::string lower(std::string_view s) {
    std::string r(s);
    for (char &c : r) c = to_lower(c);
    return r;
}

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

inline bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    return lower(s.substr(s.size() - suffix.size())) == lower(suffix);
}

// A piece of a file shown in a message: printable, short, quoted.
inline std::string shown(std::string_view s) {
    constexpr std::size_t max_shown = 40;
    std::string r = "'";
    for (std::size_t i = 0; i < s.size() && i < max_shown; ++i) {
        const auto u = static_cast<unsigned char>(s[i]);
        r += (u >= 0x20 && u < 0x7f) ? s[i] : '?';
    }
    if (s.size() > max_shown) r += "...";
    return r + "'";
}

// Shortest decimal that reads back as x, for messages.
inline std::string num(double x) {
    char buf[32];
#ifdef __cpp_lib_to_chars
    const auto res = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, res.ptr);
#else
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, x);
        if (std::strtod(buf, nullptr) == x || std::isnan(x)) break;
    }
    return buf;
#endif
}

// A whole token as a double (a leading '+' allowed).  "inf" and "nan"
// parse, and a number beyond the range of double gives NaN; the callers
// refuse both as non-finite.
inline std::optional<double> parse_double(std::string_view s) {
    s = trim(s);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
    }
    double v = 0;
#ifdef __cpp_lib_to_chars
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (res.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    if (res.ec == std::errc::result_out_of_range) return std::numeric_limits<double>::quiet_NaN();
    if (res.ec != std::errc()) return std::nullopt;
    return v;
#else
    // What from_chars (general format) takes and strtod takes besides:
    // leading white space, a sign after the '+' handled above, hexadecimal.
    if (s.empty() || std::isspace(static_cast<unsigned char>(s.front()))) return std::nullopt;
    std::string_view body = s.front() == '-' ? s.substr(1) : s;
    if (body.empty() || body.front() == '+' || body.front() == '-' || std::isspace(static_cast<unsigned char>(body.front())) ||
        (body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')))
        return std::nullopt;
    const std::string token(s);
    char *end = nullptr;
    errno = 0;
    v = std::strtod(token.c_str(), &end);
    if (end != token.c_str() + token.size()) return std::nullopt;
    if (errno == ERANGE && (std::isinf(v) || v == 0)) return std::numeric_limits<double>::quiet_NaN();
    return v;
#endif
}

inline std::optional<std::uint64_t> parse_count(std::string_view s) {
    s = trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
    std::uint64_t v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Lines of a text, with "\n", "\r\n" or "\r" endings.
inline std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// ---------------------------------------------------------------------------
// The field axis: ascending, or a strictly falling one reversed, or refused.

// label(i) names point i for a message ("line 12", "point 7").
template <class Label>
inline void make_ascending(std::vector<double> &field, std::vector<double> &intensity, std::vector<std::string> &notes,
                    const std::string &axis_file, Label label) {
    const std::size_t n = field.size();
    const bool rising = field[1] > field[0];
    const bool falling = field[1] < field[0];
    if (!rising && !falling)
        throw DataError(axis_file, label(1) + ": field " + num(field[1]) + " mT repeats " + label(0) +
                                       "'s; the field must rise or fall strictly");
    for (std::size_t i = 2; i < n; ++i) {
        const bool ok = rising ? field[i] > field[i - 1] : field[i] < field[i - 1];
        if (!ok)
            throw DataError(axis_file, label(i) + ": field " + num(field[i]) + " mT after " + num(field[i - 1]) +
                                           " mT breaks the " + (rising ? "rising" : "falling") +
                                           " sweep; the field must rise or fall strictly");
    }
    if (falling) {
        std::reverse(field.begin(), field.end());
        std::reverse(intensity.begin(), intensity.end());
        notes.push_back(axis_file + ": the field falls through the file; points reversed to ascending field");
    }
}


inline std::string unquote(std::string_view v) {
    v = trim(v);
    if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(trim(v));
}


enum class Fmt { D, F, I, S, C };

inline std::size_t fmt_size(Fmt f) {
    switch (f) {
        case Fmt::D: return 8;
        case Fmt::F: return 4;
        case Fmt::I: return 4;
        case Fmt::S: return 2;
        case Fmt::C: return 1;
    }
    return 0;
}

inline Fmt parse_fmt(const std::string &key, const std::string &value, const std::string &dsc_name) {
    const std::string v = upper(trim(value));
    if (v == "D") return Fmt::D;
    if (v == "F") return Fmt::F;
    if (v == "I") return Fmt::I;
    if (v == "S") return Fmt::S;
    if (v == "C") return Fmt::C;
    throw DataError(dsc_name, "unknown value format " + key + " " + shown(value) +
                                  " (read: D float64, F float32, I int32, S int16, C int8)");
}

// One value of format f at p, the file's bytes in big- or little-endian order.
inline double decode(const unsigned char *p, Fmt f, bool big) {
    const std::size_t n = fmt_size(f);
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < n; ++i) u = (u << 8) | p[big ? i : n - 1 - i];
    // Two's complement of an n-byte integer, without implementation-defined
    // conversions.
    const auto as_signed = [u](unsigned bits) {
        const std::int64_t half = std::int64_t{1} << (bits - 1);
        const auto s = static_cast<std::int64_t>(u);
        return static_cast<double>(s >= half ? s - 2 * half : s);
    };
    switch (f) {
        case Fmt::D: {
            double x;
            std::memcpy(&x, &u, sizeof x);
            return x;
        }
        case Fmt::F: {
            const auto u32 = static_cast<std::uint32_t>(u);
            float x;
            std::memcpy(&x, &u32, sizeof x);
            return static_cast<double>(x);
        }
        case Fmt::I: return as_signed(32);
        case Fmt::S: return as_signed(16);
        case Fmt::C: return as_signed(8);
    }
    return 0;
}

inline const char *fmt_name(Fmt f) {
    switch (f) {
        case Fmt::D: return "D";
        case Fmt::F: return "F";
        case Fmt::I: return "I";
        case Fmt::S: return "S";
        case Fmt::C: return "C";
    }
    return "?";
}

// Checks that bytes holds exactly points items of item_size bytes.
inline void check_size(std::size_t bytes, std::uint64_t points, std::size_t item_size, const std::string &what_items,
                const std::string &file) {
    if (points > std::numeric_limits<std::size_t>::max() / item_size)
        throw DataError(file, "XPTS " + std::to_string(points) + " is too large for any file");
    const std::size_t need = static_cast<std::size_t>(points) * item_size;
    const std::string needs = "XPTS " + std::to_string(points) + " of " + what_items + " needs " +
                              std::to_string(need) + " bytes";
    if (bytes == 0) throw DataError(file, "empty file (" + needs + ")");
    if (bytes < need) throw DataError(file, "truncated: " + std::to_string(bytes) + " bytes, but " + needs);
    if (bytes > need)
        throw DataError(file, "XPTS disagrees with the file size: " + std::to_string(bytes) + " bytes hold " +
                                  std::to_string(bytes / item_size) + (bytes % item_size ? "+" : "") +
                                  " points, but " + needs);
}

inline bool is_field_unit(const std::string &unit) { return unit == "G" || unit == "mT" || unit == "T" || unit == "kG"; }

// x in a field unit converted to mT, one correctly rounded operation each:
// gauss are divided by 10 rather than multiplied by 0.1, which has no
// exact binary value.
inline double to_mT(double x, const std::string &unit) {
    if (unit == "G") return x / 10.0;
    if (unit == "kG") return x * 100.0;
    if (unit == "T") return x * 1000.0;
    return x;
}

// A number with an optional unit word after it ("0.0002", "2 G").
inline std::pair<std::optional<double>, std::string> number_and_unit(const std::string &value) {
    const std::string_view v = trim(value);
    const std::size_t sp = v.find_first_of(" \t");
    if (sp == std::string_view::npos) return {parse_double(v), ""};
    return {parse_double(v.substr(0, sp)), unquote(v.substr(sp))};
}

// Files (measured_spectrum.cpp).
std::string read_file(const std::string &path);
bool exists_file(const std::string &path);
// The partner of a file of a pair: same stem, extension ext (upper case
// given) in the case of the named file's extension, then upper, then lower,
// then any case found in the folder.  Returns the file's name and whether
// it exists; a missing partner is named in the case of the named file.
std::pair<std::string, bool> find_partner(const std::string &path, const std::string &ext);

// The readers of files (bes3t_reader.cpp, esp_reader.cpp), by the file named.
MeasuredSpectrum read_bes3t_files(const std::string &path, bool named_is_dsc, const ReadOptions &options);
MeasuredSpectrum read_esp_files(const std::string &path, bool named_is_par, const ReadOptions &options);

}  // namespace pairspec::measured
