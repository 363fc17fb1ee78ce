// The child processes loads run in, and the word each sends back.
#pragma once

#include "load.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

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

/// Reads the child's word and reaps the child; a child that ended without
/// one is reported by how it ended. The descriptor stays open.
child_outcome collect(pid_t pid, int fd);

/// A worker's process and its two pipes: the requests it reads, one after
/// another, and the words it writes back, one for each.
struct worker_ends {
    pid_t pid = -1;
    int requests = -1, words = -1;
};

/// Forks a worker that runs work on each request it reads and writes back
/// its word, until its requests end. others are descriptors the worker
/// must not keep (other workers' pipes, whose ends must close when the
/// parent closes them). Fails (kind run) when no process can be started.
result<worker_ends> spawn_worker(const std::function<child_outcome(const request &)> &work,
                                 const std::vector<int> &others);

/// Sends a worker one request; false when it cannot be written (the worker
/// has ended).
bool send_request(int fd, const request &r);

/// Reads one word of a child; false, with nothing read, at the end of its
/// words (the child has ended).
bool read_word(int fd, child_outcome &o);

/// Reaps a child that ended without a word and says how it ended.
std::string ending_of(pid_t pid);

} // namespace load
