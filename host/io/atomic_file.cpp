#include "atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace pairspec {

std::string temporary_beside(const std::string &path, int &fd) {
    std::string templ = path + ".tmp.XXXXXX";
    fd = mkstemp(templ.data());
    if (fd < 0) throw std::runtime_error("cannot create a file beside " + path + ": " + std::strerror(errno));
    return templ;
}

void commit_file(const std::string &tmp, const std::string &path) {
    chmod(tmp.c_str(), 0644);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot write " + path + ": " + why);
    }
}

std::string destination_problem(const std::string &path) {
    namespace fs = std::filesystem;
    if (path.empty()) return "no file name";
    const fs::path p(path);
    std::error_code ec;
    if (fs::is_directory(p, ec)) return path + " is a folder, not a file name";
    const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const auto status = fs::status(folder, ec);
    if (status.type() == fs::file_type::not_found) return "the folder " + folder.string() + " does not exist";
    if (status.type() != fs::file_type::directory) return folder.string() + " is not a folder";
    if (access(folder.c_str(), W_OK | X_OK) != 0) return "the folder " + folder.string() + " is not writable";
    return "";
}

void write_file_atomically(const std::string &path, const std::string &content) {
    int fd;
    const std::string tmp = temporary_beside(path, fd);
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool ok = written == content.size() && fsync(fd) == 0;
    if (close(fd) != 0 || !ok) {
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot write " + path);
    }
    commit_file(tmp, path);
}

}  // namespace pairspec
