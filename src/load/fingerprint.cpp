// A set's fingerprint: what tells a rerun that the set it loads is the one
// a table already holds. Sizes and the bytes at both ends of each file (the
// headers at the start, the last records at the end) change with nearly any
// edit, and reading them costs the same for a set of any size; times are
// left out, since a copy or an unzip changes them and not the set.
#include "engine.h"

#include "remote.h"

#include <cstdio>
#include <vector>

namespace load {

namespace {

constexpr uint64_t end_bytes = 64 * 1024;

// The set's files that tell its content: the .prj and .cpg as much as the
// shapes and records, since either changes what a load makes of them.
constexpr const char *set_files[] = {"shp", "shx", "dbf", "prj", "cpg"};

bool read_at(const gdal_api &g, void *file, uint64_t at, uint64_t n, std::string &into)
{
    size_t before = into.size();
    into.resize(before + static_cast<size_t>(n));
    return g.VSIFSeekL(file, at, SEEK_SET) == 0 &&
           g.VSIFReadL(into.data() + before, 1, static_cast<size_t>(n), file) == static_cast<size_t>(n);
}

} // namespace

std::string fingerprint_of(const gdal_api &g, const std::string &set, std::string &why)
{
    // One line a file, "EXT SIZE DIGEST" or "EXT -" for one that is not
    // there; the fingerprint is the digest of these lines.
    std::string lines;
    for (const char *ext : set_files) {
        owned_file file = open_beside(g, set, ext);
        if (!file && std::string(ext) == "shp") {
            why = "the main file " + set + " cannot be opened";
            return {};
        }
        if (!file) {
            lines += std::string(ext) + " -\n";
            continue;
        }
        std::string bytes;
        uint64_t size = 0;
        bool read = g.VSIFSeekL(file.get(), 0, SEEK_END) == 0;
        if (read)
            size = g.VSIFTellL(file.get());
        uint64_t first = std::min(size, end_bytes);
        read = read && read_at(g, file.get(), 0, first, bytes);
        if (read && size > first) {
            uint64_t from = std::max(first, size - end_bytes);
            read = read_at(g, file.get(), from, size - from, bytes);
        }
        if (!read) {
            why = gdal_error(g, "the set's ." + std::string(ext) + " file cannot be read");
            return {};
        }
        result<std::string> digest = remote::sha256_hex(bytes);
        if (!digest) {
            why = digest.error().message;
            return {};
        }
        lines += std::string(ext) + " " + std::to_string(size) + " " + *digest + "\n";
    }
    result<std::string> whole = remote::sha256_hex(lines);
    if (!whole) {
        why = whole.error().message;
        return {};
    }
    return *whole;
}

} // namespace load
