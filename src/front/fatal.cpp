// The two ways a run ends on purpose: a fatal error (status 1) and a normal
// end. They live apart from the rest of the console code so that a fuzzing
// harness can put its own ending in their place and keep going.
#include "front.h"

#include <cstdio>
#include <cstdlib>

void fatal_error(const char *fmt, ...)
{
    std::fflush(stdout);
    clear_progress();
    std::string text;
    va_list ap;
    va_start(ap, fmt);
    append_vformat(text, fmt, ap);
    va_end(ap);
    write_framed(stderr, text);
    std::fflush(stderr);
    std::exit(1);
}

void end_run(int status)
{
    if (!flush_output())
        end_write_failed();
    std::exit(status);
}
