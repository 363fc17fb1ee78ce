// The start of a file, read on demand in large blocks: a header of a few
// hundred bytes costs one read system call, and bytes past the end of the
// file read as zero without any field reaching outside its own bytes.
#include "headers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

static constexpr size_t block = 4096;

header_source source_from_bytes(std::string_view bytes)
{
    header_source s;
    s.buf.assign(bytes.begin(), bytes.end());
    s.at_end = true;
    return s;
}

// Reads the next block at the end of what the source holds. Reads are
// positioned (pread), so a pipe or socket in place of a file fails at once
// with ESPIPE and a directory with EISDIR. Returns false on a read error.
static bool read_block(header_source &s)
{
    unsigned char chunk[block];
    ssize_t n;
    do
        n = ::pread(s.fd, chunk, sizeof chunk, static_cast<off_t>(s.buf.size()));
    while (n < 0 && errno == EINTR);
    if (n > 0)
        s.buf.insert(s.buf.end(), chunk, chunk + n);
    // A file gives less than asked only at its end, so a short read needs
    // no second read to confirm it.
    if (n < static_cast<ssize_t>(sizeof chunk))
        s.at_end = true;
    return n >= 0;
}

bool start_source(header_source &s)
{
    return read_block(s);
}

// Makes the first `end` bytes of the file available, or as many as it has.
// Reads go through a block on the stack so that only bytes the file really
// has are copied into the source, never a zero-filled block. A read error
// after the first block ends the file there, as a short file would.
static void fill_to(header_source &s, size_t end)
{
    while (s.buf.size() < end && !s.at_end)
        read_block(s);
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

void take_bytes(header_source &s, unsigned char *out, size_t n)
{
    size_t have = take_up_to(s, out, n);
    std::memset(out + have, 0, n - have);
    s.pos += n - have;
}

void skip_bytes(header_source &s, size_t n)
{
    s.pos += n;
}
