// Each load runs in a child process: GDAL, and the PROJ it calls on the
// .prj, run on files anyone may have written, and a fault in either ends
// the child, not the run. The child opens its own connection (a
// connection is not to be shared across fork) from the target and
// credentials it has in memory, so no password reaches a command line or a
// process list, and tells the parent what it did through a pipe.
#include "load.h"

#include "engine.h"
#include "gdal.h"
#include "whole_io.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace load {

namespace {

double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool write_all(int fd, const char *p, size_t n)
{
    return move_whole(p, n, [fd](const char *q, size_t m) { return ::write(fd, q, m); });
}

// The child's word, in the machine's own byte order (both ends are the
// same program): loaded (one byte), rows (eight), seconds (eight), the
// reason's size (four), the reason.
constexpr size_t head_size = 1 + 8 + 8 + 4;

std::string encode(const child_outcome &o, double seconds)
{
    std::string bytes(head_size, '\0');
    bytes[0] = o.loaded ? 1 : 0;
    std::memcpy(bytes.data() + 1, &o.rows, 8);
    std::memcpy(bytes.data() + 9, &seconds, 8);
    uint32_t n = static_cast<uint32_t>(o.reason.size());
    std::memcpy(bytes.data() + 17, &n, 4);
    return bytes + o.reason;
}

bool decode(const std::string &bytes, child_outcome &o, double &seconds)
{
    if (bytes.size() < head_size)
        return false;
    uint32_t n = 0;
    o.loaded = bytes[0] == 1;
    std::memcpy(&o.rows, bytes.data() + 1, 8);
    std::memcpy(&seconds, bytes.data() + 9, 8);
    std::memcpy(&n, bytes.data() + 17, 4);
    if (bytes.size() - head_size != n)
        return false;
    o.reason = bytes.substr(head_size);
    return true;
}

// The child's setting: the run's output stays the run's (GDAL's messages
// come back as reasons), no core file, and the signals that end a run end
// the child too, whatever the run does with them; it ends with its parent.
void become_child(pid_t parent)
{
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0)
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            ::dup2(null, fd);
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        std::signal(s, s == SIGPIPE ? SIG_IGN : SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(1);
}

// Forks a child that runs work and writes its outcome to the pipe.
result<std::pair<pid_t, int>> spawn(const std::function<child_outcome()> &work)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return failure{failure_kind::run, "No process can be started for a load.", "", std::strerror(errno)};
    // What is buffered for standard output must not be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return failure{failure_kind::run, "No process can be started for a load.", "", std::strerror(error)};
    }
    if (child == 0) {
        ::close(ends[0]);
        double started = now_seconds();
        become_child(parent);
        child_outcome done = work();
        std::string word = encode(done, now_seconds() - started);
        ::_exit(write_all(ends[1], word.data(), word.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    return std::make_pair(child, ends[0]);
}

// Reads the child's word to its end and reaps the child; a child that
// ended without one is reported by how it ended.
child_outcome collect(pid_t pid, int fd, double &seconds)
{
    std::string bytes;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child_outcome o;
    if (decode(bytes, o, seconds))
        return o;
    o = child_outcome{};
    if (WIFSIGNALED(status))
        o.reason = "the load's process ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                   strsignal(WTERMSIG(status)) + ")";
    else
        o.reason = "the load's process ended with status " + std::to_string(WEXITSTATUS(status)) +
                   " without a word";
    return o;
}

} // namespace

run::run(pid_t pid, int fd, std::string set) : pid_(pid), fd_(fd), set_(std::move(set)) {}

run::run(run &&other) noexcept : pid_(other.pid_), fd_(other.fd_), set_(std::move(other.set_))
{
    other.pid_ = -1;
    other.fd_ = -1;
}

run::~run()
{
    end();
}

// A child not waited for is ended: its connection closes, and the server
// rolls its transaction back.
void run::end()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (fd_ >= 0)
        ::close(fd_);
    pid_ = -1;
    fd_ = -1;
}

result<loaded> run::wait()
{
    if (pid_ < 0)
        return failure{failure_kind::run, "The load was waited for twice.", set_, ""};
    double seconds = 0;
    child_outcome o = collect(pid_, fd_, seconds);
    ::close(fd_);
    pid_ = -1;
    fd_ = -1;
    if (!o.loaded)
        return input_failure("The set " + set_ + " was not loaded.", set_, o.reason);
    return loaded{o.rows, seconds};
}

result<run> start(const request &r, const sqlrt::target &t, const sqlrt::credentials *c)
{
    auto child = spawn([&] { return load_here(r, t, c); });
    if (!child)
        return child.error();
    return run(child->first, child->second, r.set);
}

result<loaded> load_set(const request &r, const sqlrt::target &t, const sqlrt::credentials *c)
{
    result<run> started = start(r, t, c);
    if (!started)
        return started.error();
    return started->wait();
}

fault gdal_present()
{
    auto child = spawn([] {
        std::string why;
        return child_outcome{load_gdal(why) != nullptr, 0, why};
    });
    if (!child)
        return child.error();
    double seconds = 0;
    child_outcome o = collect(child->first, child->second, seconds);
    ::close(child->second);
    if (o.loaded)
        return std::nullopt;
    return failure{failure_kind::run, o.reason, "", ""};
}

} // namespace load
