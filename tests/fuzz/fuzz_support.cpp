#include "fuzz_support.h"

#include "front.h"

#include <cstdlib>

void fatal_error(const char *, ...)
{
    std::fflush(stdout);
    throw run_ended{1};
}

void end_run(int status)
{
    std::fflush(stdout);
    throw run_ended{status};
}

std::FILE *open_bytes(const uint8_t *data, size_t size)
{
    // fmemopen refuses an empty buffer: an empty file is a one-byte buffer
    // read from its end.
    static char empty[1];
    if (size == 0) {
        std::FILE *f = fmemopen(empty, 1, "rb");
        std::fseek(f, 0, SEEK_END);
        return f;
    }
    return fmemopen(const_cast<uint8_t *>(data), size, "rb");
}

void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}
