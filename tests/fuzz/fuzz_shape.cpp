// The main/index header reader and its report.
#include "fuzz_support.h"

#include "headers.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::span<const unsigned char> all(data, size);
    byte_source f{all};
    shape_header h = read_shape_header(f, host_is_little_endian());
    // Files are read only as far as the header's size.
    byte_source cut{all.first(size < shape_header_size ? size : shape_header_size)};
    shape_header c = read_shape_header(cut, host_is_little_endian());
    require(std::memcmp(&c, &h, sizeof h) == 0, "the header's size holds all the reader looks at");
    // The file code is the first four bytes, big-endian; missing bytes are 0.
    uint8_t first[4] = {};
    std::memcpy(first, data, size < 4 ? size : 4);
    uint32_t code = (uint32_t{first[0]} << 24) | (uint32_t{first[1]} << 16) |
                    (uint32_t{first[2]} << 8) | first[3];
    require(static_cast<uint32_t>(h.file_code) == code, "file code read big-endian");
    std::string report = format_shape_header(h);
    require(report.find("Bounding box mmax          = ") != std::string::npos, "report complete");
    return 0;
}
