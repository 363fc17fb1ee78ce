// The attribute table header reader and its report.
#include "fuzz_support.h"

#include "headers.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    header_source f = source_from_bytes({reinterpret_cast<const char *>(data), size});
    try {
        dbf_header h = read_dbf_header(f, host_is_little_endian());
        std::string report = format_dbf_header(h);
        auto n = static_cast<size_t>(h.field_count);
        require(h.fnam.size() == n && h.ftyp.size() == n && h.flen.size() == n &&
                    h.fdec.size() == n,
                "one array entry per field");
        require(n <= 1022, "at most 1022 fields");
        for (const std::string &name : h.fnam)
            require(name.size() <= 11 && name.find('\0') == std::string::npos,
                    "names hold at most 11 bytes and no NUL");
        require(report.compare(0, 29, "File code                  = ") == 0, "report heading");
    } catch (const run_ended &e) {
        require(e.status == 1, "a fatal error ends with status 1");
    }
    return 0;
}
