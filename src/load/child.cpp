// Each load runs in a child process: GDAL, and the PROJ it calls on the
// .prj, run on files anyone may have written, and a fault in either ends
// the child, not the run. The child opens its own connection (a
// connection is not to be shared across fork) from the target and
// credentials it has in memory, so no password reaches a command line or a
// process list, and tells the parent what it did through a pipe.
#include "child.h"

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
// same program): ok and the ending (a byte each), rows and seconds (eight
// bytes each), then the table, the fingerprint, the drop statement and the
// reason, each its size (four bytes) and its bytes.
class word {
  public:
    std::string bytes;

    void put(const void *p, size_t n) { bytes.append(static_cast<const char *>(p), n); }
    void put(const std::string &s)
    {
        uint32_t n = static_cast<uint32_t>(s.size());
        put(&n, 4);
        bytes += s;
    }

    bool take(void *p, size_t n)
    {
        if (bytes.size() - at_ < n)
            return false;
        std::memcpy(p, bytes.data() + at_, n);
        at_ += n;
        return true;
    }
    bool take(std::string &s)
    {
        uint32_t n = 0;
        if (!take(&n, 4) || bytes.size() - at_ < n)
            return false;
        s = bytes.substr(at_, n);
        at_ += n;
        return true;
    }
    bool whole() const { return at_ == bytes.size(); }

  private:
    size_t at_ = 0;
};

std::string encode(const child_outcome &o, double seconds)
{
    word w;
    unsigned char flags[2] = {static_cast<unsigned char>(o.ok ? 1 : 0), static_cast<unsigned char>(o.what.how)};
    w.put(flags, 2);
    w.put(&o.what.rows, 8);
    w.put(&seconds, 8);
    for (const std::string *s : {&o.what.table, &o.what.fingerprint, &o.what.drop, &o.reason})
        w.put(*s);
    return w.bytes;
}

bool decode(std::string bytes, child_outcome &o)
{
    word w;
    w.bytes = std::move(bytes);
    unsigned char flags[2] = {0, 0};
    if (!w.take(flags, 2) || flags[1] > static_cast<unsigned char>(ending::changed) ||
        !w.take(&o.what.rows, 8) || !w.take(&o.what.seconds, 8))
        return false;
    for (std::string *s : {&o.what.table, &o.what.fingerprint, &o.what.drop, &o.reason})
        if (!w.take(*s))
            return false;
    o.ok = flags[0] == 1;
    o.what.how = static_cast<ending>(flags[1]);
    return w.whole();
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

} // namespace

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
        std::string bytes = encode(done, now_seconds() - started);
        ::_exit(write_all(ends[1], bytes.data(), bytes.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    return std::make_pair(child, ends[0]);
}

child_outcome collect(pid_t pid, int fd)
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
    if (decode(std::move(bytes), o))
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
    child_outcome o = collect(pid_, fd_);
    ::close(fd_);
    pid_ = -1;
    fd_ = -1;
    if (!o.ok)
        return input_failure("The set " + set_ + " was not loaded.", set_, o.reason);
    return o.what;
}

} // namespace load
