// A descriptor's bytes moved whole: reads and writes on pipes and sockets
// may move fewer bytes than asked, or be cut short by a signal.
#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>

/// Moves all size bytes at p through one call(p, n) after another (a read,
/// write or send of at most n bytes, returning what it moved or -1); false
/// when the other end is gone or the call fails.
template <class Byte, class Call> bool move_whole(Byte *p, size_t size, Call call)
{
    while (size > 0) {
        ssize_t n = call(p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
