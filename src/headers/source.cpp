// The start of a file, read on demand in large blocks: a header of a few
// hundred bytes costs one read system call, and bytes past the end of the
// file read as zero without any field reaching outside its own bytes.
#include "headers.h"

#include <algorithm>
#include <sys/types.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

static constexpr size_t block = 4096;

header_source source_from_bytes(std::string_view bytes)
{
    header_source s;
    s.buf.assign(bytes.begin(), bytes.end());
    s.at_end = true;
    return s;
}

// Makes the first `end` bytes of the file available, or as many as it has.
// Reads go through a block on the stack so that only bytes the file really
// has are copied into the source, never a zero-filled block.
static void fill_to(header_source &s, size_t end)
{
    unsigned char chunk[block];
    while (s.buf.size() < end && !s.at_end) {
        ssize_t n = ::read(s.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0)
            s.buf.insert(s.buf.end(), chunk, chunk + n);
        // A regular file gives less than asked only at its end, so a short
        // read needs no second read to confirm it. A read error ends the
        // file here, as a short file would.
        if (n < static_cast<ssize_t>(sizeof chunk))
            s.at_end = true;
    }
}

void take_bytes(header_source &s, unsigned char *out, size_t n)
{
    fill_to(s, s.pos + n);
    size_t have = s.pos < s.buf.size() ? std::min(n, s.buf.size() - s.pos) : 0;
    if (have > 0)
        std::memcpy(out, s.buf.data() + s.pos, have);
    std::memset(out + have, 0, n - have);
    s.pos += n;
}

size_t take_up_to(header_source &s, unsigned char *out, size_t n)
{
    fill_to(s, s.pos + n);
    size_t have = s.pos < s.buf.size() ? std::min(n, s.buf.size() - s.pos) : 0;
    if (have > 0)
        std::memcpy(out, s.buf.data() + s.pos, have);
    s.pos += have;
    return have;
}

void skip_bytes(header_source &s, size_t n)
{
    s.pos += n;
}
