/*
 * Prints the broken invariant, then aborts so that libFuzzer reports the input.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}
