#include "kernel_cache.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "atomic_file.h"

namespace pairspec {

namespace {

constexpr const char *kMagic = "pairspec-kernel 1\n";

void put(std::string &out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put(std::string &out, double x) {
    std::uint64_t v;
    std::memcpy(&v, &x, sizeof v);
    put(out, v);
}

struct Reader {
    const std::string &text;
    std::size_t at = 0;
    bool ok = true;
    std::uint64_t count() {
        if (at + 8 > text.size()) return ok = false, 0;
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[at + i])) << (8 * i);
        at += 8;
        return v;
    }
    double number() {
        const std::uint64_t v = count();
        double x;
        std::memcpy(&x, &v, sizeof x);
        if (!std::isfinite(x)) ok = false;
        return x;
    }
};

}  // namespace

std::uint64_t kernel_hash(const std::string &key) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string kernel_cache_path(const std::string &folder, const std::string &key) {
    char name[64];
    std::snprintf(name, sizeof name, "pairspec-kernel-%016llx.bin", static_cast<unsigned long long>(kernel_hash(key)));
    return (folder.empty() ? std::string(".") : folder) + "/" + name;
}

std::optional<CachedKernel> read_cached_kernel(const std::string &folder, const std::string &key) {
    std::ifstream in(kernel_cache_path(folder, key), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t magic = std::strlen(kMagic);
    if (text.compare(0, magic, kMagic) != 0) return std::nullopt;
    Reader r{text, magic};
    CachedKernel k;
    const std::uint64_t key_length = r.count();
    if (!r.ok || key_length != key.size() || r.at + key_length > text.size()) return std::nullopt;
    k.key = text.substr(r.at, key_length);
    r.at += key_length;
    if (k.key != key) return std::nullopt;
    k.rows = r.count();
    const std::uint64_t distances = r.count(), monomer = r.count();
    if (!r.ok || monomer > 1 || k.rows == 0 || distances == 0) return std::nullopt;
    // The sizes must be those of the rest of the file before anything is allocated.
    const std::uint64_t values = distances + k.rows * distances + monomer * k.rows;
    if (k.rows > text.size() || distances > text.size() || (text.size() - r.at) / 8 != values || (text.size() - r.at) % 8)
        return std::nullopt;
    for (std::uint64_t i = 0; i < distances; ++i) k.r.push_back(r.number());
    k.columns.reserve(k.rows * distances);
    for (std::uint64_t i = 0; i < k.rows * distances; ++i) k.columns.push_back(r.number());
    for (std::uint64_t i = 0; i < monomer * k.rows; ++i) k.monomer.push_back(r.number());
    if (!r.ok) return std::nullopt;
    return k;
}

std::string write_cached_kernel(const std::string &folder, const CachedKernel &k) {
    std::string out = kMagic;
    put(out, static_cast<std::uint64_t>(k.key.size()));
    out += k.key;
    put(out, static_cast<std::uint64_t>(k.rows));
    put(out, static_cast<std::uint64_t>(k.r.size()));
    put(out, static_cast<std::uint64_t>(k.monomer.empty() ? 0 : 1));
    for (double x : k.r) put(out, x);
    for (double x : k.columns) put(out, x);
    for (double x : k.monomer) put(out, x);
    const std::string path = kernel_cache_path(folder, k.key);
    try {
        const std::string problem = destination_problem(path);
        if (!problem.empty()) return "the kernel is not kept (" + path + ": " + problem + ")";
        write_file_atomically(path, out);
    } catch (const std::exception &e) {
        return std::string("the kernel is not kept: ") + e.what();
    }
    return "";
}

}  // namespace pairspec
