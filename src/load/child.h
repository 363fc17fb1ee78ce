// The child processes loads run in, and the word each sends back.
#pragma once

#include "load.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace load {

/// What a child did: its ending and what goes with it, or (ok false) why
/// nothing was done.
struct child_outcome {
    bool ok = false;
    loaded what;
    std::string reason;
};

inline child_outcome child_failed(std::string reason)
{
    child_outcome o;
    o.reason = std::move(reason);
    return o;
}

/// Forks a child that runs work and writes its outcome to a pipe; the
/// child's process id and the pipe's reading end. Fails (kind run) when no
/// process can be started.
result<std::pair<pid_t, int>> spawn(const std::function<child_outcome()> &work);

/// Reads the child's word to its end and reaps the child; a child that
/// ended without one is reported by how it ended. The descriptor stays
/// open.
child_outcome collect(pid_t pid, int fd);

} // namespace load
