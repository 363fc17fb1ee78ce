// A .dbf that names no encoding is read as UTF-8 by the tools that load it,
// and one written in a Windows or DOS code page then stops them mid-load or
// loads mangled text. What the first records hold says which it likely is.
#include "encoding_guess.h"

#include "code_page.h"
#include "headers.h"

#include <fcntl.h>
#include <unistd.h>
#include <vector>

std::string guessed_encoding(const load_extent &e, bool has_cpg, int language_driver)
{
    if (has_cpg || language_driver != 0 || e.dbf.empty() || e.header_length <= 0 || e.record_length <= 0)
        return {};
    int fd = ::open(e.dbf.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    int64_t records = std::min<int64_t>(e.records, sampled_records);
    std::vector<unsigned char> bytes(static_cast<size_t>(e.header_length + records * e.record_length));
    ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    if (got < 32)
        return {};
    bytes.resize(static_cast<size_t>(got));
    byte_source source{std::span<const unsigned char>(bytes)};
    result<dbf_header> h = read_dbf_header(source, host_is_little_endian());
    if (!h)
        return {};
    text_encoding_guess guess = guess_text_encoding(*h, bytes);
    if (guess.utf8 || guess.code_page == 0)
        return {};
    return code_page_name(guess.code_page) + "?";
}

std::string planned_encoding(const std::string &column)
{
    if (!column.empty() && column.back() == '?')
        return column.substr(0, column.size() - 1);
    return column;
}
