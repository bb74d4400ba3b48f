// Kernels of distance distributions kept on disk between runs: one file per
// kernel, named by a 64-bit FNV-1a hash of its key (the text that names
// every input of the kernel), holding the key itself, so that a file whose
// key differs (another model, another axis, a hash that collides) is never
// taken: it is rebuilt and written over.
//
// File: "pairspec-kernel 1\n", then little-endian 64-bit counts and doubles:
// key length, key, rows, distances, whether the spins-apart column is there,
// the distances, the columns (column by column), that column.
#ifndef PAIRSPEC_IO_KERNEL_CACHE_H
#define PAIRSPEC_IO_KERNEL_CACHE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pairspec {

struct CachedKernel {
    std::string key;
    std::size_t rows = 0;
    std::vector<double> r, columns, monomer;  // columns: rows x r.size(), column by column; monomer: rows or empty
};

std::uint64_t kernel_hash(const std::string &key);

// folder/pairspec-kernel-HASH.bin
std::string kernel_cache_path(const std::string &folder, const std::string &key);

// The kernel stored under `key` in `folder`, or nothing (no file, a file
// that cannot be read, is cut short, holds another key or non-finite values).
std::optional<CachedKernel> read_cached_kernel(const std::string &folder, const std::string &key);

// Writes it (atomically); returns empty when written, else why not.
std::string write_cached_kernel(const std::string &folder, const CachedKernel &kernel);

}  // namespace pairspec

#endif
