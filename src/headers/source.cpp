// Fields are taken from bytes already read. A file shorter than its header
// gives zeros for the missing bytes, and nothing outside the bytes read is
// ever touched.
#include "headers.h"

#include <algorithm>
#include <cstring>

size_t take_up_to(byte_source &s, unsigned char *out, size_t n)
{
    size_t have = s.pos < s.bytes.size() ? std::min(n, s.bytes.size() - s.pos) : 0;
    if (have > 0)
        std::memcpy(out, s.bytes.data() + s.pos, have);
    s.pos += have;
    return have;
}

void take_bytes(byte_source &s, unsigned char *out, size_t n)
{
    size_t have = take_up_to(s, out, n);
    std::memset(out + have, 0, n - have);
    s.pos += n - have;
}

void skip_bytes(byte_source &s, size_t n)
{
    s.pos += n;
}
