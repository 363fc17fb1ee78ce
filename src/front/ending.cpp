// How a process ends: only a program's main comes here, with what its run
// returned, so every layer below returns its failures instead.
#include "front.h"

#include <csignal>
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

void end_as(const run_end &e)
{
    if (e.why) {
        std::fflush(stdout);
        clear_progress();
        if (!e.why->message.empty())
            write_framed(stderr, failure_text(*e.why));
        std::fflush(stderr);
        if (int signal = e.why->signal) {
            struct sigaction plain {};
            plain.sa_handler = SIG_DFL;
            sigemptyset(&plain.sa_mask);
            ::sigaction(signal, &plain, nullptr);
            ::raise(signal);
            // A signal whose default is not to end the process has been
            // turned into one that does; should it return all the same, end
            // as the shell would report it.
            std::_Exit(128 + signal);
        }
        std::exit(1);
    }
    if (!flush_output()) {
        clear_progress();
        write_framed(stderr, write_failure().message);
        std::exit(1);
    }
    std::exit(e.status);
}
