// Files that appear complete or not at all: written under a temporary
// name beside the target and renamed over it when closed.
#ifndef PAIRSPEC_IO_ATOMIC_FILE_H
#define PAIRSPEC_IO_ATOMIC_FILE_H

#include <string>

namespace pairspec {

// A temporary file beside `path`, created exclusively (mode 0600); returns
// its name and sets `fd`.  Throws std::runtime_error.
std::string temporary_beside(const std::string &path, int &fd);

// Renames `tmp` to `path` (mode 0644); removes `tmp` and throws on failure.
void commit_file(const std::string &tmp, const std::string &path);

// Empty when a file can be written at `path` (its folder exists and is a
// folder; `path` is not itself a folder), else why not, e.g. "the folder
// out/plots does not exist".  For checking every output before any work.
std::string destination_problem(const std::string &path);

// Writes `content` to `path` atomically.  Throws std::runtime_error.
void write_file_atomically(const std::string &path, const std::string &content);

}  // namespace pairspec

#endif
