#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "atomic_file.h"

extern char **environ;

namespace pairspec {

namespace {

// A gnuplot string literal: single quotes, with ' doubled.
std::string quoted(const std::string &s) {
    if (s.find_first_of("\n\r") != std::string::npos) throw std::runtime_error("file names with line breaks are not supported");
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

// A gnuplot double-quoted string: line breaks kept as \n, quotes and
// backslashes escaped.
std::string dquoted(const std::string &s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '\n') q += "\\n";
        else if (c == '\r') continue;
        else if (c == '"' || c == '\\') q += std::string("\\") + c;
        else q += c;
    }
    return q + "\"";
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::pair<std::string, std::string> readable_parameter(const std::string &key) {
    static const std::pair<const char *, std::pair<const char *, const char *>> known[] = {
        {"distance_angstrom", {"r", "\u00c5"}},   {"theta_deg", {"\u03b8", "\u00b0"}},
        {"phi_deg", {"\u03c6", "\u00b0"}},         {"J_MHz", {"J", "MHz"}},
        {"mw_GHz", {"\u03bd", "GHz"}},              {"linewidth_mT", {"linewidth", "mT"}},
        {"linewidth_mT[0]", {"Gaussian width", "mT"}}, {"linewidth_mT[1]", {"Lorentzian width", "mT"}},
        {"field_offset_mT", {"field offset", "mT"}}, {"modulation_mT", {"modulation", "mT"}},
        {"r_sigma_angstrom", {"\u03c3(r)", "\u00c5"}}, {"temperature_K", {"T", "K"}},
    };
    for (const auto &[k, v] : known)
        if (key == k) return {v.first, v.second};
    // gA[i], gB[i]: principal values along x, y, z.
    if (key.size() == 5 && (key.rfind("gA[", 0) == 0 || key.rfind("gB[", 0) == 0) && key[4] == ']' && key[3] >= '0' &&
        key[3] <= '2')
        return {key.substr(0, 2) + "," + std::string(1, "xyz"[key[3] - '0']), ""};
    // Otherwise: the unit suffix of the last name split off (nucleiA[0].A_MHz[2]
    // -> "nucleiA[0].A[2]", "MHz"), underscores as spaces.
    std::string name = key, unit;
    const std::size_t dot = key.rfind('.');
    const std::string path = dot == std::string::npos ? "" : key.substr(0, dot + 1);
    const std::string last = dot == std::string::npos ? key : key.substr(dot + 1);
    const std::size_t bracket = last.find('[');
    const std::string base = path + last.substr(0, bracket),
                      index = bracket == std::string::npos ? "" : last.substr(bracket);
    const std::size_t u = base.rfind('_');
    static const char *const units[] = {"mT", "G", "MHz", "GHz", "K", "deg", "angstrom"};
    if (u != std::string::npos)
        for (const char *candidate : units)
            if (base.substr(u + 1) == candidate) {
                name = base.substr(0, u) + index;
                unit = std::string(candidate) == "deg" ? "\u00b0" : std::string(candidate) == "angstrom" ? "\u00c5" : candidate;
                break;
            }
    for (char &c : name)
        if (c == '_') c = ' ';
    return {name, unit};
}

std::string fit_plot_title(const std::vector<std::string> &keys, const std::vector<double> &best,
                           const std::vector<double> &uncertainty) {
    std::string title;
    char part[96];
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto [name, unit] = readable_parameter(keys[i]);
        const std::string tail = unit.empty() ? "" : (unit == "\u00b0" ? unit : " " + unit);
        if (i < uncertainty.size() && std::isfinite(uncertainty[i]))
            std::snprintf(part, sizeof part, "%.5g \u00b1 %.2g", best[i], uncertainty[i]);
        else
            std::snprintf(part, sizeof part, "%.5g", best[i]);
        std::string item = name + " = " + part + tail;
        if (!(i < uncertainty.size() && std::isfinite(uncertainty[i]))) item += " (undetermined)";
        title += (i == 0 ? "" : i % 3 == 0 ? "\n" : ",   ") + item;
    }
    return title;
}

std::string plot_terminal(const std::string &path) {
    if (ends_with(path, ".png")) return "pngcairo size 1600,1000 font 'sans,16'";
    if (ends_with(path, ".svg")) return "svg size 1200,750 font 'sans,13'";
    return "";
}

namespace {

// Runs gnuplot on the common settings (terminal, output, CSV) followed by
// `commands`, into a temporary image renamed to `plot_path` when complete.
void draw(const std::string &plot_path, const std::string &commands, const std::string &data_note) {
    const std::string terminal = plot_terminal(plot_path);
    if (terminal.empty()) throw std::runtime_error("the plot must be a .png or .svg file: " + plot_path);

    int fd;
    const std::string image_tmp = temporary_beside(plot_path, fd);
    close(fd);
    int sfd;
    const std::string script_path = temporary_beside(plot_path + ".gp", sfd);
    const std::string script =
        "set terminal " + terminal + "\n" +
        "set output " + quoted(image_tmp) + "\n" +
        "set datafile separator ','\n" + commands;
    const bool wrote = write(sfd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    close(sfd);
    if (!wrote) {
        std::remove(script_path.c_str());
        std::remove(image_tmp.c_str());
        throw std::runtime_error("cannot write the plot script beside " + plot_path);
    }

    // gnuplot runs with the script file as its one argument: no shell.
    pid_t pid;
    char arg0[] = "gnuplot";
    std::string script_arg = script_path;
    char *argv[] = {arg0, script_arg.data(), nullptr};
    const int rc = posix_spawnp(&pid, "gnuplot", nullptr, nullptr, argv, environ);
    int status = 0;
    if (rc == 0) waitpid(pid, &status, 0);
    std::remove(script_path.c_str());
    if (rc != 0) {
        std::remove(image_tmp.c_str());
        throw std::runtime_error("gnuplot is not installed (Debian: apt-get install gnuplot-nox)" + data_note);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::remove(image_tmp.c_str());
        throw std::runtime_error("gnuplot failed to draw " + plot_path);
    }
    commit_file(image_tmp, plot_path);
}

}  // namespace

void write_plot(const std::string &csv_path, const std::string &plot_path, const std::string &title,
                const std::string &ylabel) {
    draw(plot_path,
         "set xlabel 'magnetic field B / mT'\n"
         "set ylabel " + quoted(ylabel) + " noenhanced\n"
         "set title " + dquoted(title) + " noenhanced\n"
         "set autoscale xfix\n"  // the axis ends where the spectrum does
         "set grid\n"
         "plot " + quoted(csv_path) + " using 1:2 every ::1 with lines lw 1.5 notitle\n",
         "; the spectrum is in " + csv_path);
}

namespace {

// The upper panel (data and fit) and the lower one (the residual) of a
// fit's plot, the CSV's columns field, data, fit, residual.
std::string data_fit_and_residual(const std::string &csv) {
    return "plot " + csv + " using 1:2 every ::1 with lines lw 1 lc rgb '#8c8c8c' title 'data', " + csv +
           " using 1:3 every ::1 with lines lw 2 lc rgb '#d62728' title 'fit'\n"
           "unset title\n"
           "set tmargin at screen 0.34\nset bmargin at screen 0.10\n"
           "set format x '%g'\nset xlabel 'magnetic field B / mT'\nset ylabel 'residual'\n"
           "plot " + csv + " using 1:4 every ::1 with lines lw 1 lc rgb '#1f77b4' notitle\n";
}

}  // namespace

void write_fit_plot(const std::string &csv_path, const std::string &plot_path, const std::string &title,
                    const std::string &ylabel, const std::string &data_note, const std::string &profile_csv,
                    const std::string &profile_key) {
    const std::string csv = quoted(csv_path);
    // Room above the upper panel for every line of the title; with a
    // profile the spectrum panels take the left 60% of the width.
    const std::size_t lines = 1 + static_cast<std::size_t>(std::count(title.begin(), title.end(), '\n'));
    const double top_margin = std::max(0.6, 0.955 - 0.035 * static_cast<double>(lines));
    char top[64];
    std::snprintf(top, sizeof top, "set tmargin at screen %.3f\n", top_margin);
    const std::string right = profile_csv.empty() ? "0.97" : "0.60";
    std::string profile;
    if (!profile_csv.empty())
        profile = "set lmargin at screen 0.70\nset rmargin at screen 0.97\n" + std::string(top) +
                  "set bmargin at screen 0.10\n"
                  "set label 1 'profile: the others re-optimised' at graph 0.5, graph 1.03 center noenhanced\n"
                  "set xlabel " + quoted(profile_key) + " noenhanced\n"
                  "set ylabel 'delta chi-square'\nset format x '%g'\nset key top left\n"
                  "set autoscale xfix\n"
                  // Up to 16 at the most, so that the levels at 1 and
                  // 3.84 stay in sight however steep the profile's walls.
                  "stats " + quoted(profile_csv) + " using 2 every ::1 nooutput\n"
                  "set yrange [0:(STATS_max > 16 ? 16 : (STATS_max > 4.5 ? 1.05 * STATS_max : 4.5))]\n"
                  "if (STATS_max > 16) set label 2 'clipped at 16' at graph 0.98, graph 0.95 right\n"
                  "plot " + quoted(profile_csv) + " using 1:2 every ::1 with linespoints lw 1.5 pt 7 ps 0.6 lc rgb '#2ca02c' notitle, "
                  "1 with lines dt 2 lc rgb '#555555' title '68%', "
                  "3.841 with lines dt 3 lc rgb '#555555' title '95%'\n";
    draw(plot_path,
         "set multiplot\n"
         "set lmargin at screen 0.10\nset rmargin at screen " + right + "\n" + std::string(top) +
         "set bmargin at screen 0.36\n"
         "set title " + dquoted(title) + " noenhanced\n"
         "set ylabel " + quoted(ylabel) + " noenhanced\n"
         "set autoscale xfix\n"
         "set grid\nset format x ''\nset key top right\n"
         + data_fit_and_residual(csv) + profile +
         "unset multiplot\n",
         data_note);
}

void write_distribution_plot(const std::string &fit_csv, const std::string &p_csv, const std::string &plot_path,
                             const std::string &title, double resolution_limit, const std::string &data_note) {
    const std::string csv = quoted(fit_csv), p = quoted(p_csv);
    char limit[160];
    std::snprintf(limit, sizeof limit,
                  "set object 1 rect from %.6g, graph 0 to graph 1, graph 1 behind fc rgb '#eeeeee' fs solid noborder\n",
                  resolution_limit);
    draw(plot_path,
         "set multiplot\n"
         "set lmargin at screen 0.08\nset rmargin at screen 0.55\nset tmargin at screen 0.90\n"
         "set bmargin at screen 0.36\n"
         "set title " + dquoted(title) + " noenhanced\n"
         "set ylabel 'signal (as measured)'\n"
         "set grid\nset format x ''\nset key top right\n"
         + data_fit_and_residual(csv) +
         "set lmargin at screen 0.65\nset rmargin at screen 0.97\nset tmargin at screen 0.90\n"
         "set bmargin at screen 0.10\n"
         "set xlabel 'distance r / \u00c5'\nset ylabel 'P(r) / \u00c5^{-1}' enhanced\nset key top right\n"
         "set yrange [0:*]\n" + std::string(limit) +
         "set label 2 'unresolved' at graph 0.98, graph 0.04 right noenhanced\n"
         "plot " + p + " using 1:3:4 every ::1 with filledcurves fc rgb '#9ecae1' fs solid 0.6 title '95% band', " +
         p + " using 1:2 every ::1 with lines lw 2 lc rgb '#08519c' title 'P(r)'\n"
         "unset multiplot\n",
         data_note);
}

void write_spectra_plot(const std::vector<std::string> &csv_paths, const std::vector<std::string> &names,
                        const std::string &plot_path, const std::string &title, const std::string &ylabel,
                        const std::string &data_note) {
    const std::size_t lines = 1 + static_cast<std::size_t>(std::count(title.begin(), title.end(), '\n'));
    const double top = std::max(0.6, 0.92 - 0.035 * static_cast<double>(lines));
    const double left = 0.08, right = 0.98, gap = 0.06;
    const double width = (right - left - gap * static_cast<double>(csv_paths.size() - 1)) / static_cast<double>(csv_paths.size());
    char margins[160];
    std::string commands = "set multiplot\nset label 100 " + dquoted(title) + " at screen 0.5, screen 0.975 center noenhanced\n";
    for (std::size_t k = 0; k < csv_paths.size(); ++k) {
        const double l = left + static_cast<double>(k) * (width + gap);
        const std::string csv = quoted(csv_paths[k]);
        std::snprintf(margins, sizeof margins, "set lmargin at screen %.4f\nset rmargin at screen %.4f\n", l, l + width);
        char upper[96];
        std::snprintf(upper, sizeof upper, "set tmargin at screen %.3f\nset bmargin at screen 0.36\n", top);
        commands += std::string(margins) + upper +
                    "set title " + dquoted("spectrum " + names[k]) + " noenhanced\n" +
                    "set ylabel " + quoted(k == 0 ? ylabel : "") + "\n"
                    "set grid\nset format x ''\nunset xlabel\nset key top right\n"
                    "plot " + csv + " using 1:2 every ::1 with lines lw 1 lc rgb '#8c8c8c' title 'data', " +
                    csv + " using 1:3 every ::1 with lines lw 2 lc rgb '#d62728' title 'fit'\n"
                    "unset title\nunset label 100\n"
                    "set tmargin at screen 0.34\nset bmargin at screen 0.10\n"
                    "set format x '%g'\nset xlabel 'magnetic field B / mT'\nset ylabel " + quoted(k == 0 ? "residual" : "") + "\n"
                    "plot " + csv + " using 1:4 every ::1 with lines lw 1 lc rgb '#1f77b4' notitle\n";
    }
    draw(plot_path, commands + "unset multiplot\n", data_note);
}

void write_series_plot(const std::string &csv_path, const std::vector<std::string> &keys, const std::string &plot_path,
                       const std::string &data_note) {
    const std::string csv = quoted(csv_path);
    const std::size_t n = std::max<std::size_t>(1, keys.size());
    const double height = 0.86 / static_cast<double>(n);
    std::string commands = "set multiplot\nset grid\nset key off\n"
                           "set lmargin at screen 0.14\nset rmargin at screen 0.96\nset xtics 1\n";
    char margins[128];
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const double top = 0.96 - static_cast<double>(i) * height;
        std::snprintf(margins, sizeof margins, "set tmargin at screen %.4f\nset bmargin at screen %.4f\n", top,
                      top - height + 0.05);
        const auto [name, unit] = readable_parameter(keys[i]);
        const std::string label = unit.empty() ? name : name + " / " + unit;
        const bool last = i + 1 == keys.size();
        commands += std::string(margins) + "set ylabel " + dquoted(label) + " noenhanced\n" +
                    (last ? "set format x '%g'\nset xlabel 'spectrum in the series'\n" : "set format x ''\nunset xlabel\n") +
                    "set offsets 0.3, 0.3, 0, 0\n"
                    "plot " + csv + " using 1:" + std::to_string(2 + 2 * i) + ":" + std::to_string(3 + 2 * i) +
                    " every ::1 with yerrorbars pt 7 ps 0.8 lc rgb '#d62728', " + csv + " using 1:" +
                    std::to_string(2 + 2 * i) + " every ::1 with lines lc rgb '#d62728'\n";
    }
    draw(plot_path, commands + "unset multiplot\n", data_note);
}

}  // namespace pairspec
