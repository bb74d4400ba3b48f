// The text reader: a field and an intensity column in a text or CSV file
// (measured_spectrum.h).  Numbers are parsed with std::from_chars, which is
// independent of the locale and correctly rounded, so a decimal in a file
// gives the nearest double (strtod under the C locale where the standard
// library lacks the floating-point from_chars: measured_common.h).
#include "measured_common.h"

#include <set>

namespace pairspec {

using namespace measured;

namespace {

const char *unit_name(FieldUnit u) { return field_unit_name(u); }

// The words of a text: runs of letters and digits.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !is_alnum(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && is_alnum(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// The field unit a word names: "G" or "gauss" (any case) for gauss, "mT" or
// "millitesla" for mT.  So field_G, B/G, Field [G] and B(G) all name gauss,
// while a lone lower-case "g" (a g-factor axis) does not.
std::optional<FieldUnit> unit_of_word(std::string_view word) {
    const std::string w = lower(word);
    if (word == "G" || w == "gauss") return FieldUnit::G;
    if (word == "mT" || w == "millitesla") return FieldUnit::mT;
    return std::nullopt;
}

// The first unit word of a header.
std::optional<FieldUnit> header_unit(std::string_view header) {
    for (std::string_view w : words(header))
        if (const auto u = unit_of_word(w)) return u;
    return std::nullopt;
}

// A number written with a decimal comma: one comma, digits on both sides,
// and a number once it is a point.
std::optional<std::string> decimal_comma(std::string_view t) {
    const std::size_t c = t.find(',');
    if (c == std::string_view::npos || t.find(',', c + 1) != std::string_view::npos || c == 0 || c + 1 >= t.size())
        return std::nullopt;
    if (!(t[c - 1] >= '0' && t[c - 1] <= '9') || !(t[c + 1] >= '0' && t[c + 1] <= '9')) return std::nullopt;
    std::string s(t);
    s[c] = '.';
    if (s.find('.') != c) return std::nullopt;  // a point besides: 1.234,5 is no number here
    return parse_double(s) ? std::optional<std::string>(s) : std::nullopt;
}

std::vector<std::string> split_at(std::string_view line, const char *separators) {
    std::vector<std::string> cols;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i)
        if (i == line.size() || std::strchr(separators, line[i])) {
            cols.emplace_back(trim(line.substr(start, i - start)));
            start = i + 1;
        }
    // A single trailing separator, as some spreadsheets write, is dropped.
    if (cols.size() > 1 && cols.back().empty()) cols.pop_back();
    return cols;
}

std::vector<std::string> split_blanks(std::string_view line) {
    std::vector<std::string> cols;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) cols.emplace_back(line.substr(start, i - start));
    }
    return cols;
}

// The columns of a line: at semicolons when it has any, else at runs of
// blanks when its columns so split are numbers with decimal commas, else
// at commas when it has any, else at blanks.  Decimal commas become points
// (and set `decimal`).
std::vector<std::string> split_row(std::string_view line, bool &decimal) {
    std::vector<std::string> cols;
    if (line.find(';') != std::string_view::npos) {
        cols = split_at(line, ";");
    } else if (line.find(',') != std::string_view::npos) {
        std::vector<std::string> blanks = split_blanks(line);
        bool all = blanks.size() >= 2;
        for (const std::string &c : blanks)
            if (c.find(',') != std::string::npos && !decimal_comma(c)) all = false;
        cols = all ? blanks : split_at(line, ",");
    } else {
        cols = split_blanks(line);
    }
    for (std::string &c : cols)
        if (const auto d = decimal_comma(c)) {
            c = *d;
            decimal = true;
        }
    return cols;
}

bool has_word(const std::string &name, std::initializer_list<const char *> list) {
    for (std::string_view w : words(name))
        for (const char *l : list)
            if (lower(w) == l) return true;
    return false;
}

struct Row {
    std::vector<std::string> cols;
    std::size_t line;
};

std::string columns_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " column" : " columns"); }

}  // namespace

MeasuredSpectrum parse_text_spectrum(const std::string &text, const std::string &name, std::optional<FieldUnit> unit) {
    ReadOptions options;
    options.field_unit = unit;
    return parse_text_spectrum(text, name, options);
}

MeasuredSpectrum parse_text_spectrum(const std::string &text, const std::string &name, const ReadOptions &options) {
    std::string_view body(text);
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);  // a UTF-8 byte-order mark
    if (trim(body).empty()) throw DataError(name, "empty file");
    if (body.find('\0') != std::string_view::npos)
        throw DataError(name, "binary data, not text (read: BES3T .DSC/.DTA, ESP and WinEPR .par/.spc, text)");
    if (trim(body).front() == '{')
        throw DataError(name, "a JSON document (a configuration?), not a measured spectrum (read: BES3T .DSC/.DTA, "
                              "ESP and WinEPR .par/.spc, columns of field and intensity); the configuration comes "
                              "first and the data second (pairspec fit CONFIG.json DATA)");
    if (options.slice) throw DataError(name, "--slice: a text file holds one spectrum, no slices");

    MeasuredSpectrum m;
    m.format = "text";
    std::optional<std::size_t> header_line;
    std::vector<std::string> header_names;
    std::string header_text, comments;  // comments before the data
    std::vector<Row> rows;
    bool decimal = false;
    const auto lines = split_lines(body);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view l = lines[i];
        if (const std::size_t hash = l.find('#'); hash != std::string_view::npos) {
            if (rows.empty()) comments += std::string(l.substr(hash + 1)) + "\n";
            l = l.substr(0, hash);
        }
        l = trim(l);
        if (l.empty()) continue;
        bool d = false;
        std::vector<std::string> cols = split_row(l, d);
        bool numbers = true;
        for (const std::string &c : cols)
            if (c.empty() || !parse_double(c)) numbers = false;
        if (rows.empty() && !header_line && !numbers && !cols.empty() && !parse_double(cols.front())) {
            header_line = i + 1;
            header_text = std::string(l);
            header_names = cols;
            continue;
        }
        decimal = decimal || d;
        rows.push_back({std::move(cols), i + 1});
    }
    if (rows.empty()) throw DataError(name, "no data lines (only comments or a header)");

    // The columns to read.
    const std::size_t ncols = rows.front().cols.size();
    const std::string first_line = "line " + std::to_string(rows.front().line);
    std::size_t fc = 0, ic = 1;  // 0-based
    if (options.columns) {
        const auto [f, i] = *options.columns;
        if (f < 1 || i < 1 || f == i)
            throw DataError(name, "columns " + std::to_string(f) + "," + std::to_string(i) +
                                      ": two different column numbers, counted from 1, are needed");
        if (static_cast<std::size_t>(std::max(f, i)) > ncols)
            throw DataError(name, first_line + ": " + columns_text(ncols) + ", but columns " + std::to_string(f) + "," +
                                      std::to_string(i) + " were asked for");
        fc = static_cast<std::size_t>(f - 1);
        ic = static_cast<std::size_t>(i - 1);
    } else if (ncols != 2) {
        bool chosen = false;
        // Names with blanks in them ("Field [G]") when the header is split at tabs.
        if (header_names.size() != ncols && header_text.find('\t') != std::string::npos) {
            std::vector<std::string> tabbed = split_at(header_text, "\t");
            tabbed.erase(std::remove(tabbed.begin(), tabbed.end(), std::string()), tabbed.end());
            if (tabbed.size() == ncols) header_names = tabbed;
        }
        if (ncols > 2 && header_names.size() == ncols) {
            // By the header's names: the field by a unit or a field word,
            // the intensity by a signal word or as the one column left.
            std::optional<std::size_t> field, intensity;
            std::vector<std::size_t> rest;
            for (std::size_t c = 0; c < ncols; ++c) {
                const std::string &h = header_names[c];
                const bool index = has_word(h, {"index", "idx", "point", "points", "pt", "no", "nr", "n"}) ||
                                   trim(h) == "#";
                if (index) continue;
                if (!field && (header_unit(h) || has_word(h, {"field", "b", "b0", "x", "bfield"}))) {
                    field = c;
                    continue;
                }
                if (!intensity && has_word(h, {"intensity", "signal", "y", "amplitude", "absorption", "derivative",
                                               "real", "re", "int", "value", "data", "epr", "spectrum"}))
                    intensity = c;
                else
                    rest.push_back(c);
            }
            if (field && !intensity && rest.size() == 1) intensity = rest.front();
            if (field && intensity) {
                fc = *field;
                ic = *intensity;
                chosen = true;
                m.notes.push_back(name + ": " + columns_text(ncols) + ": column " + std::to_string(fc + 1) + " (" +
                                  shown(header_names[fc]) + ") read as the field and column " + std::to_string(ic + 1) +
                                  " (" + shown(header_names[ic]) + ") as the intensity, by the header");
            }
        }
        if (!chosen && ncols == 3) {
            // A first column that counts the points (from 0 or 1, by 1).
            bool counts = true;
            double start = 0;
            for (std::size_t k = 0; k < rows.size() && counts; ++k) {
                const auto v = rows[k].cols.empty() ? std::nullopt : parse_double(rows[k].cols[0]);
                if (!v) counts = false;
                else if (k == 0) start = *v, counts = start == 0 || start == 1;
                else counts = *v == start + static_cast<double>(k);
            }
            if (counts && rows.size() >= 2) {
                fc = 1;
                ic = 2;
                chosen = true;
                m.notes.push_back(name + ": 3 columns: column 1 counts the points; column 2 read as the field and "
                                         "column 3 as the intensity");
            }
        }
        if (!chosen) {
            std::string hint;
            if (!decimal && ncols % 2 == 0 && std::string_view(lines[rows.front().line - 1]).find(',') != std::string_view::npos &&
                std::string_view(lines[rows.front().line - 1]).find(';') == std::string_view::npos)
                hint = "; if the file writes decimal commas, its columns must be separated by semicolons, tabs or spaces";
            throw DataError(name, first_line + ": " + columns_text(ncols) +
                                      (ncols < 2 ? ", expected 2 (field, intensity)"
                                                 : "; choose the field and intensity columns with --columns F,I "
                                                   "(counted from 1; in Python columns=(F, I))") +
                                      hint);
        }
    }

    std::vector<std::size_t> line_of;  // the line number of each point
    for (const Row &r : rows) {
        const std::string where = "line " + std::to_string(r.line);
        if (r.cols.size() != ncols) {
            if (ncols == 2 && !options.columns)
                throw DataError(name, where + ": " + columns_text(r.cols.size()) + ", expected 2 (field, intensity)");
            throw DataError(name, where + ": " + columns_text(r.cols.size()) + ", where " + first_line + " has " +
                                      std::to_string(ncols));
        }
        double v[2];
        const std::size_t which[2] = {fc, ic};
        for (int c = 0; c < 2; ++c) {
            const std::string &col = r.cols[which[c]];
            if (col.empty()) throw DataError(name, where + ": empty column");
            const auto x = parse_double(col);
            if (!x)
                throw DataError(name, where + ": " + shown(col) + " is not a number" +
                                          (header_line && r.line == rows.front().line && rows.size() > 0 &&
                                                   &r == &rows.front()
                                               ? " (one header line only is allowed, before the data)"
                                               : ""));
            if (!std::isfinite(*x)) throw DataError(name, where + ": non-finite or out-of-range value " + shown(col));
            v[c] = *x;
        }
        m.field_mT.push_back(v[0]);
        m.intensity.push_back(v[1]);
        line_of.push_back(r.line);
    }
    if (m.field_mT.size() < 2) throw DataError(name, "only 1 point; at least 2 are needed");
    if (decimal) m.notes.push_back(name + ": decimal commas read as decimal points");

    // The unit: as asked, else the header's, else the comments' (when they
    // name one unit only), else mT.
    std::optional<FieldUnit> from_file;
    std::string from_where;
    if (header_line) {
        from_file = header_unit(header_text);
        from_where = "the header";
    }
    if (!from_file) {
        std::set<FieldUnit> named;
        for (std::string_view w : words(comments))
            if (const auto u = unit_of_word(w)) named.insert(*u);
        if (named.size() == 1) {
            from_file = *named.begin();
            from_where = "the comments";
        } else if (named.size() > 1 && !options.field_unit) {
            m.notes.push_back(name + ": the comments name both G and mT; neither is taken as the field's unit");
        }
    }
    FieldUnit u = FieldUnit::mT;
    if (options.field_unit) {
        u = *options.field_unit;
        if (from_file && *from_file != u)
            m.notes.push_back(name + ": " + from_where + " names " + unit_name(*from_file) + " but the field is read in " +
                              unit_name(u) + " as asked");
    } else if (from_file) {
        u = *from_file;
    } else {
        m.field_unit_stated = false;
    }
    if (u == FieldUnit::G)
        for (double &b : m.field_mT) b /= 10.0;
    if (u == FieldUnit::T)
        for (double &b : m.field_mT) b *= 1000.0;
    m.axis_unit = unit_name(u);

    // A frequency named in the header or the comments: a number before "GHz".
    {
        const std::string where = header_text + "\n" + comments;
        std::set<double> found;
        for (std::size_t at = lower(where).find("ghz"); at != std::string::npos; at = lower(where).find("ghz", at + 3)) {
            std::size_t end = at;
            while (end > 0 && (where[end - 1] == ' ' || where[end - 1] == '\t')) --end;
            std::size_t start = end;
            while (start > 0 && (std::isdigit(static_cast<unsigned char>(where[start - 1])) || where[start - 1] == '.' ||
                                 where[start - 1] == 'e' || where[start - 1] == 'E' || where[start - 1] == '+' ||
                                 where[start - 1] == '-'))
                --start;
            if (const auto f = parse_double(std::string_view(where).substr(start, end - start)); f && *f > 0 && std::isfinite(*f))
                found.insert(*f);
        }
        if (found.size() == 1) {
            m.mw_GHz = *found.begin();
            m.notes.push_back(name + ": microwave frequency " + num(*m.mw_GHz) + " GHz from the file's " +
                              (header_text.find("GHz") != std::string::npos || lower(header_text).find("ghz") != std::string::npos
                                   ? "header"
                                   : "comments"));
        }
    }

    make_ascending(m.field_mT, m.intensity, m.notes, name,
                   [&line_of](std::size_t i) { return "line " + std::to_string(line_of[i]); });
    return m;
}

}  // namespace pairspec
