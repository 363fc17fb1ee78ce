// The path of a set through a zip archive: any bytes as an archive, its
// sets listed and every file of each read as a run reads them. Whatever the
// bytes, the run either reads or ends with its message; no member is read
// past what was asked for, and nothing is written.
#include "fuzz_support.h"

#include "zip_archive.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

static const std::string &archive()
{
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "pelvorn-fuzz-XXXXXX");
        if (!mkdtemp(pattern.data()))
            std::abort();
        return pattern + "/a.zip";
    }();
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    archive_shelf shelf; // nothing held from the input before
    std::ofstream(archive(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    result<std::vector<archive_set>> sets = shelf.sets(archive());
    if (!sets) {
        require(!sets.error().message.empty(), "a failure says what it is");
        return 0;
    }
    require(!sets->empty(), "an archive read holds a set");
    for (const archive_set &set : *sets)
        for (const char *ext : {".shp", ".SHX", ".shx", ".dbf", ".prj"}) {
            std::string bytes;
            size_t want = ext[1] == 'p' && ext[2] == 'r' ? 2049 : 100;
            result<bool> found = shelf.read_member(archive(), set.member_base + ext, want, bytes);
            require(found || !found.error().message.empty(), "a failure says what it is");
            require((found && *found) || bytes.empty() || !found, "a missing member has no bytes");
            require(bytes.size() <= want, "no more than asked for");
        }
    return 0;
}
