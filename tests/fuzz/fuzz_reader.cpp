// The two ways of reading a set's files: through a ring in a batch, and one
// file at a time. Both must give the same bytes and the same errors for any
// files, including ones that are missing, directories or pipes. This target
// reaches into the driver's own reader on purpose, as a white-box test.
//
// Input: one byte with two bits per file (0 a regular file, 1 missing,
// 2 a directory, 3 a pipe), then per regular file a two-byte little-endian
// length and that many bytes (cut where the input ends).
#include "fuzz_support.h"

#include "set_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

static const std::string &folder()
{
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "pelvorn-fuzz-XXXXXX");
        if (!mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const names[set_file_count] = {"/s.shp", "/s.shx", "/s.dbf", "/s.prj"};
    size_t at = 1;
    unsigned kinds = size > 0 ? data[0] : 0;
    for (int f = 0; f < set_file_count; f++) {
        std::string path = folder() + names[f];
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        unsigned kind = (kinds >> (2 * f)) & 3;
        if (kind == 2) {
            std::filesystem::create_directory(path);
        } else if (kind == 3) {
            mkfifo(path.c_str(), 0600);
        } else if (kind == 0) {
            size_t n = at + 2 <= size ? data[at] | (size_t{data[at + 1]} << 8) : 0;
            at = std::min(at + 2, size);
            n = std::min(n, size - at);
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data + at),
                                                        static_cast<std::streamsize>(n));
            at += n;
        }
    }

    std::vector<file_read> batched(set_file_count), plain(set_file_count);
    for (int f = 0; f < set_file_count; f++) {
        batched[static_cast<size_t>(f)].path = folder() + names[f];
        batched[static_cast<size_t>(f)].file = f;
    }
    static std::unique_ptr<batch_ring> ring = batch_ring::open(1);
    if (ring)
        ring->read(batched);
    for (int f = 0; f < set_file_count; f++) {
        file_read &b = batched[static_cast<size_t>(f)];
        if (!b.batched)
            b.error = read_start(b.path, f, b.bytes);
        file_read &p = plain[static_cast<size_t>(f)];
        p.error = read_start(b.path, f, p.bytes);
        require(b.error == p.error, "the same error either way");
        require(b.error != 0 || std::ranges::equal(b.bytes.view(), p.bytes.view()),
                "the same bytes either way");
        require(b.error != 0 || (b.bytes.file_size == p.bytes.file_size && b.bytes.end_byte == p.bytes.end_byte),
                "the same size and last byte either way");
        require(b.error != 0 || b.bytes.file_size == (sized_file(f) ? static_cast<int64_t>(std::filesystem::file_size(b.path)) : -1),
                "the size of a sized file, and no other");
        require(b.bytes.size <= first_read_size(f) ||
                    (f == file_dbf && b.bytes.size <= 32 + 32 * 1022 + 1),
                "no more bytes than the headers can need");
    }
    return 0;
}
