#include "plot.h"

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

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string plot_terminal(const std::string &path) {
    if (ends_with(path, ".png")) return "pngcairo size 960,600 font 'sans,11'";
    if (ends_with(path, ".svg")) return "svg size 960,600 font 'sans,11'";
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
         "set ylabel " + quoted(ylabel) + "\n"
         "set title " + quoted(title) + "\n"
         "set grid\n"
         "plot " + quoted(csv_path) + " using 1:2 every ::1 with lines lw 1.5 notitle\n",
         "; the spectrum is in " + csv_path);
}

void write_fit_plot(const std::string &csv_path, const std::string &plot_path, const std::string &title,
                    const std::string &ylabel, const std::string &data_note, const std::string &profile_csv,
                    const std::string &profile_key) {
    const std::string csv = quoted(csv_path);
    // With a profile the spectrum panels take the left 62% of the width.
    const std::string right = profile_csv.empty() ? "0.97" : "0.60";
    std::string profile;
    if (!profile_csv.empty())
        profile = "set lmargin at screen 0.70\nset rmargin at screen 0.97\n"
                  "set tmargin at screen 0.92\nset bmargin at screen 0.10\n"
                  "set title 'profile: the others re-optimised' noenhanced\n"
                  "set xlabel " + quoted(profile_key) + " noenhanced\n"
                  "set ylabel 'delta chi-square'\nset format x '%g'\nset key top left\n"
                  "set yrange [0:*]\n"
                  "plot " + quoted(profile_csv) + " using 1:2 every ::1 with linespoints lw 1.5 pt 7 ps 0.6 lc rgb '#2ca02c' notitle, "
                  "1 with lines dt 2 lc rgb '#555555' title '68%', "
                  "3.841 with lines dt 3 lc rgb '#555555' title '95%'\n";
    draw(plot_path,
         "set multiplot title " + quoted(title) + " noenhanced\n"
         "set lmargin at screen 0.10\nset rmargin at screen " + right + "\n"
         "set tmargin at screen 0.92\nset bmargin at screen 0.36\n"
         "set ylabel " + quoted(ylabel) + "\n"
         "set grid\nset format x ''\nset key top right\n"
         "plot " + csv + " using 1:2 every ::1 with lines lw 1 lc rgb '#8c8c8c' title 'data', " +
         csv + " using 1:3 every ::1 with lines lw 2 lc rgb '#d62728' title 'fit'\n"
         "unset title\n"
         "set tmargin at screen 0.34\nset bmargin at screen 0.10\n"
         "set format x '%g'\nset xlabel 'magnetic field B / mT'\nset ylabel 'residual'\n"
         "plot " + csv + " using 1:4 every ::1 with lines lw 1 lc rgb '#1f77b4' notitle\n" +
         profile +
         "unset multiplot\n",
         data_note);
}

}  // namespace pairspec
