// A module library that keeps what a module must not: data it writes
// outside the run's objects, and work left to std::atexit. The test suite
// lays it out as a build's module libraries are, for check-modules to find.
#include <cstdlib>

int kept_count = 0;

// Read-only once loaded: no state.
const char *const kept_names[] = {"a", "b"};

int next_count()
{
    static int n = 0;
    return ++n;
}

static void at_end() {}

int keep()
{
    std::atexit(at_end);
    return kept_count += next_count() + (kept_names[0][0] == 'a');
}
