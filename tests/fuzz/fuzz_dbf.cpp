// The attribute table header reader and its report, and the guess of its
// records' encoding.
#include "fuzz_support.h"

#include "code_page.h"
#include "headers.h"

#include <algorithm>
#include <cstring>

// Returns the report of the bytes, or empty when the reader fails.
static std::string report_of(std::span<const unsigned char> bytes, dbf_header *out)
{
    byte_source f{bytes};
    result<dbf_header> h = read_dbf_header(f, host_is_little_endian());
    if (!h) {
        const std::string &m = h.error().message;
        require(m == "Out of synch error reading .dbf header." || m.rfind("Memory allocation for ", 0) == 0,
                "a failure is one of the reader's messages");
        require(h.error().kind == failure_kind::input, "a bad header is a bad set");
        return {};
    }
    std::string report = format_dbf_header(*h);
    if (out)
        *out = std::move(*h);
    return report;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::span<const unsigned char> all(data, size);
    dbf_header h;
    std::string report = report_of(all, &h);
    // Files are read only as far as the header extent: the reader must not
    // look past it.
    size_t extent = dbf_header_extent(all.first(std::min<size_t>(size, 12)));
    require(report_of(all.first(std::min(size, extent)), nullptr) == report,
            "the header extent holds all the reader looks at");
    if (report.empty())
        return 0;
    auto n = static_cast<size_t>(h.field_count);
    require(h.fnam.size() == n && h.ftyp.size() == n && h.flen.size() == n && h.fdec.size() == n,
            "one array entry per field");
    require(n <= 1022, "at most 1022 fields");
    for (const std::string &name : h.fnam)
        require(name.size() <= 11 && name.find('\0') == std::string::npos,
                "names hold at most 11 bytes and no NUL");
    require(report.compare(0, 29, "File code                  = ") == 0, "report heading");
    // The guess reads the records the bytes hold whole, and no further.
    text_encoding_guess g = guess_text_encoding(h, all);
    require(g.records >= 0 && g.records <= sampled_records, "at most the records sampled");
    require(g.utf8 == (g.code_page == 0), "a code page is guessed only for text that is not UTF-8");
    require(static_cast<uint64_t>(g.records) * static_cast<uint16_t>(h.record_length) <= size,
            "records sampled lie within the bytes");
    return 0;
}
