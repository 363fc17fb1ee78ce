// Each load runs in a child process: GDAL, and the PROJ it calls on the
// .prj, run on files anyone may have written, and a fault in either ends
// the child, not the run. The child opens its own connection (a
// connection is not to be shared across fork) from the target and
// credentials it has in memory, so no password reaches a command line or a
// process list, and tells the parent what it did through a pipe.
#include "child.h"

#include "quiet_child.h"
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
#include <sys/socket.h>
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

// A request as a worker reads it, its texts and numbers in the order of
// the struct.
std::string encode_request(const request &r)
{
    word w;
    for (const std::string *s : {&r.set, &r.name, &r.encoding, &r.schema, &r.table})
        w.put(*s);
    int32_t srid = r.srid;
    w.put(&srid, 4);
    w.put(&r.expected_rows, 8);
    return w.bytes;
}

bool decode_request(std::string bytes, request &r)
{
    word w;
    w.bytes = std::move(bytes);
    for (std::string *s : {&r.set, &r.name, &r.encoding, &r.schema, &r.table})
        if (!w.take(*s))
            return false;
    int32_t srid = 0;
    if (!w.take(&srid, 4) || !w.take(&r.expected_rows, 8))
        return false;
    r.srid = srid;
    return w.whole();
}

bool read_whole(int fd, char *p, size_t n)
{
    return move_whole(p, n, [fd](char *q, size_t m) { return ::read(fd, q, m); });
}

// Messages on a pipe: each its size (four bytes) and its bytes.
bool write_message(int fd, const std::string &bytes)
{
    uint32_t n = static_cast<uint32_t>(bytes.size());
    std::string framed(reinterpret_cast<const char *>(&n), 4);
    return write_all(fd, (framed + bytes).data(), framed.size() + bytes.size());
}

// The most bytes a message may have: more is no message of ours.
constexpr uint32_t largest_message = 1u << 24;

bool read_message(int fd, std::string &bytes)
{
    uint32_t n = 0;
    if (!read_whole(fd, reinterpret_cast<char *>(&n), 4) || n > largest_message)
        return false;
    bytes.resize(n);
    return read_whole(fd, bytes.data(), n);
}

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
    quiet_child();
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        std::signal(s, s == SIGPIPE ? SIG_IGN : SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(1);
}

// Forks, what is buffered for standard output written first so that it is
// not written twice; the child's pid (0 in the child) or the failure.
result<pid_t> fork_child()
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child < 0)
        return failure{failure_kind::run, "No process can be started for a load.", "", std::strerror(errno)};
    return child;
}

} // namespace

result<std::pair<pid_t, int>> spawn(const std::function<child_outcome()> &work)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return failure{failure_kind::run, "No process can be started for a load.", "", std::strerror(errno)};
    pid_t parent = ::getpid();
    result<pid_t> child = fork_child();
    if (!child) {
        ::close(ends[0]);
        ::close(ends[1]);
        return child.error();
    }
    if (*child == 0) {
        ::close(ends[0]);
        double started = now_seconds();
        become_child(parent);
        child_outcome done = work();
        ::_exit(write_message(ends[1], encode(done, now_seconds() - started)) ? 0 : 1);
    }
    ::close(ends[1]);
    return std::make_pair(*child, ends[0]);
}

result<worker_ends> spawn_worker(const std::function<child_outcome(const request &)> &work,
                                 const std::vector<int> &others)
{
    // The requests go through a socket, which a worker that has ended
    // refuses with an error rather than a SIGPIPE.
    int requests[2], words[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requests) != 0)
        return failure{failure_kind::run, "No process can be started for a load.", "", std::strerror(errno)};
    if (::pipe2(words, O_CLOEXEC) != 0) {
        int error = errno;
        ::close(requests[0]);
        ::close(requests[1]);
        return failure{failure_kind::run, "No process can be started for a load.", "", std::strerror(error)};
    }
    pid_t parent = ::getpid();
    result<pid_t> child = fork_child();
    if (!child) {
        for (int fd : {requests[0], requests[1], words[0], words[1]})
            ::close(fd);
        return child.error();
    }
    if (*child == 0) {
        ::close(requests[1]);
        ::close(words[0]);
        for (int fd : others)
            ::close(fd);
        become_child(parent);
        for (;;) {
            std::string bytes;
            request r;
            if (!read_message(requests[0], bytes))
                ::_exit(0);
            double started = now_seconds();
            child_outcome done = decode_request(std::move(bytes), r) ? work(r) : child_failed("a request cut short");
            if (!write_message(words[1], encode(done, now_seconds() - started)))
                ::_exit(1);
        }
    }
    ::close(requests[0]);
    ::close(words[1]);
    return worker_ends{*child, requests[1], words[0]};
}

bool send_request(int fd, const request &r)
{
    std::string bytes = encode_request(r);
    uint32_t n = static_cast<uint32_t>(bytes.size());
    bytes.insert(0, reinterpret_cast<const char *>(&n), 4);
    return move_whole(bytes.data(), bytes.size(),
                      [fd](const char *p, size_t m) { return ::send(fd, p, m, MSG_NOSIGNAL); });
}

bool read_word(int fd, child_outcome &o)
{
    std::string bytes;
    o = child_outcome{};
    return read_message(fd, bytes) && decode(std::move(bytes), o);
}

std::string ending_of(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return "the load's process ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "the load's process ended with status " + std::to_string(WEXITSTATUS(status)) + " without a word";
}

child_outcome collect(pid_t pid, int fd)
{
    child_outcome o;
    if (!read_word(fd, o))
        return child_failed(ending_of(pid));
    ending_of(pid);
    return o;
}

run::run(pid_t pid, int fd, std::string set, workers *pool)
    : pid_(pid), fd_(fd), set_(std::move(set)), pool_(pool)
{
}

run::run(run &&other) noexcept
    : pid_(other.pid_), fd_(other.fd_), set_(std::move(other.set_)), pool_(other.pool_)
{
    other.pid_ = -1;
    other.fd_ = -1;
    other.pool_ = nullptr;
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
    // A worker's pipes are its pool's.
    if (pool_ && pid_ > 0)
        pool_->done_with(pid_, false);
    else if (fd_ >= 0)
        ::close(fd_);
    pid_ = -1;
    fd_ = -1;
}

result<loaded> run::wait()
{
    if (pid_ < 0)
        return failure{failure_kind::run, "The load was waited for twice.", set_, ""};
    child_outcome o;
    if (pool_) {
        bool alive = read_word(fd_, o);
        if (!alive)
            o = child_failed(ending_of(pid_));
        pool_->done_with(pid_, alive);
    } else {
        o = collect(pid_, fd_);
        ::close(fd_);
    }
    pid_ = -1;
    fd_ = -1;
    if (!o.ok)
        return input_failure("The set " + set_ + " was not loaded.", set_, o.reason);
    return o.what;
}

workers::workers(const destination &d, int most) : d_(d), most_(most) {}

// The idle workers end at the end of their requests; a busy one (a run
// that outlived its workers) is ended.
workers::~workers()
{
    for (process &p : all_) {
        if (p.busy)
            ::kill(p.pid, SIGTERM);
        ::close(p.requests);
        ::close(p.words);
        while (::waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void workers::done_with(pid_t pid, bool alive)
{
    for (size_t i = 0; i < all_.size(); i++) {
        if (all_[i].pid != pid)
            continue;
        if (alive) {
            all_[i].busy = false;
            return;
        }
        ::close(all_[i].requests);
        ::close(all_[i].words);
        all_.erase(all_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

} // namespace load
