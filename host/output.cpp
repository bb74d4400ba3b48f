/*
 * Puts the spectrum and its plot on disk so that the target name appears only once the content is
 * complete. Both writers create a temporary file in the target's directory, fill it, widen its
 * permissions and hand it to commit, which renames it over the target. The plot is drawn by a
 * gnuplot child process from a generated script that reads the CSV by name, so write_csv has to
 * run before write_plot. Failures are thrown as std::runtime_error.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace pairspec {

namespace {

// A temporary file beside `path`, created exclusively.
std::string temporary_beside(const std::string &path, int &fd) {
    std::string templ = path + ".tmp.XXXXXX";
    // mkstemp replaces the XXXXXX in place, hence the writable buffer. The caller then owns both
    // the open descriptor and the file.
    fd = mkstemp(templ.data());
    if (fd < 0) throw std::runtime_error("cannot create a file beside " + path + ": " + std::strerror(errno));
    return templ;
}

// Temporary and target share a directory, so rename replaces an existing target in one step.
void commit(const std::string &tmp, const std::string &path) {
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        // The reason is copied first, since std::remove may overwrite errno.
        const std::string why = std::strerror(errno);
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot write " + path + ": " + why);
    }
}

// A gnuplot string literal: single quotes, with ' doubled.
std::string quoted(const std::string &s) {
    // A line break inside the name would break up the script's line. Quotes are handled below:
    // it's becomes 'it''s'.
    if (s.find_first_of("\n\r") != std::string::npos) throw std::runtime_error("file names with line breaks are not supported");
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void write_csv(const Spectrum &s, const std::string &path) {
    int fd;
    const std::string tmp = temporary_beside(path, fd);
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only on failure is
    // close needed here.
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot write " + path);
    }
    std::fputs("field_mT,intensity\n", f);
    for (std::size_t k = 0; k < s.field_mT.size(); ++k) std::fprintf(f, "%.6f,%.9g\n", s.field_mT[k], s.intensity[k]);
    // fflush hands the buffer to the kernel and fsync pushes it to the disk, so the rename does
    // not publish data that is still pending.
    const bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose stands first so that it runs even when the flush has failed.
    if (std::fclose(f) != 0 || !ok) {
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot write " + path);
    }
    // mkstemp creates the file with mode 0600, which would leave it readable by its owner alone.
    chmod(tmp.c_str(), 0644);
    commit(tmp, path);
}

void write_plot(const std::string &csv_path, const std::string &plot_path, const Config &config) {
    std::string terminal;
    // The terminal sets the image format, and it has to come from the final name because the
    // temporary one ends in random characters.
    if (ends_with(plot_path, ".png")) terminal = "pngcairo size 960,600 font 'sans,11'";
    else if (ends_with(plot_path, ".svg")) terminal = "svg size 960,600 font 'sans,11'";
    else throw std::runtime_error("the plot must be a .png or .svg file: " + plot_path);

    int fd;
    const std::string image_tmp = temporary_beside(plot_path, fd);
    // Only the reserved name is needed; gnuplot opens the file itself.
    close(fd);
    int sfd;
    const std::string script_path = temporary_beside(plot_path + ".gp", sfd);
    const std::string ylabel = config.harmonic == 0 ? "absorption (normalised)" : "first derivative of absorption (normalised)";
    char title[256];
    std::snprintf(title, sizeof title, "%.4g GHz, %s, %s intensities", config.mw_GHz,
                  config.mode == Mode::perpendicular ? "perpendicular mode" : "parallel mode",
                  config.intensity == Intensity::coherent ? "coherent" : "per-spin");
    // File names go through quoted(); the label and title consist of fixed words and a number,
    // without quotes. "every ::1" starts at the second record and so skips the CSV header.
    const std::string script =
        "set terminal " + terminal + "\n" +
        "set output " + quoted(image_tmp) + "\n" +
        "set datafile separator ','\n"
        "set xlabel 'magnetic field B / mT'\n"
        "set ylabel '" + ylabel + "'\n"
        "set title '" + title + "'\n"
        "set grid\n"
        "plot " + quoted(csv_path) + " using 1:2 every ::1 with lines lw 1.5 notitle\n";
    // A short write counts as failure, so gnuplot does not see half a script.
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
    // The script may be removed only after the child has ended, as gnuplot reads it while running.
    if (rc == 0) waitpid(pid, &status, 0);
    std::remove(script_path.c_str());
    if (rc != 0) {
        std::remove(image_tmp.c_str());
        throw std::runtime_error("gnuplot is not installed (Debian: apt-get install gnuplot-nox); the spectrum is in " + csv_path);
    }
    // Death by a signal counts as failure, just like a nonzero exit status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::remove(image_tmp.c_str());
        throw std::runtime_error("gnuplot failed to draw " + plot_path);
    }
    chmod(image_tmp.c_str(), 0644);
    commit(image_tmp, plot_path);
}

}  // namespace pairspec
