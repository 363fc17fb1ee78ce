// What a run asks of its process: standard descriptors that stay taken,
// and the signals held while the run undoes what it was doing.
#include "front.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

// The signal held_signals recorded; 0 for none.
static volatile sig_atomic_t held_signal = 0;

static constexpr int held_numbers[] = {SIGINT, SIGTERM, SIGHUP};
static struct sigaction held_before[std::size(held_numbers)];

static void hold_signal(int signal)
{
    if (held_signal == 0)
        held_signal = signal;
}

held_signals::held_signals()
{
    held_signal = 0;
    // No SA_RESTART: a write into a full pipe or a wait for its reader is
    // interrupted, not resumed.
    struct sigaction hold {};
    hold.sa_handler = hold_signal;
    sigemptyset(&hold.sa_mask);
    for (size_t i = 0; i < std::size(held_numbers); i++)
        ::sigaction(held_numbers[i], &hold, &held_before[i]);
}

held_signals::~held_signals()
{
    for (size_t i = 0; i < std::size(held_numbers); i++)
        ::sigaction(held_numbers[i], &held_before[i], nullptr);
}

int held_signals::caught() const
{
    return held_signal;
}

void guard_standard_descriptors()
{
    // The opposite access of the stream's own: reading fd 1 or 2 is never
    // tried, and writing fails as on a closed descriptor, so the run sees
    // the same as if they stayed closed.
    for (int fd = 0; fd <= 2; fd++)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
}
