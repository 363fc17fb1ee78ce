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

void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}
