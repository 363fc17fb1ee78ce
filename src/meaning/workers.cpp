// A text comes from a file anyone may have written, and PROJ has had faults
// that end the process on some well-formed texts (an assertion inside
// BoundCRS::identify, for one). So PROJ reads texts only in worker
// processes: a fault there ends the worker, the question goes unanswered,
// and another worker is started for the next. Workers live for the run, so
// PROJ's caches stay warm from one text to the next.
#include "workers.h"

#include "quiet_child.h"
#include "whole_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool write_all(int fd, const void *data, size_t size)
{
    return move_whole(static_cast<const char *>(data), size,
                 [fd](const char *p, size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

bool read_all(int fd, void *data, size_t size)
{
    return move_whole(static_cast<char *>(data), size, [fd](char *p, size_t n) { return ::read(fd, p, n); });
}

[[noreturn]] void serve(proj_context &proj, int fd)
{
    for (;;) {
        request_head head;
        if (!read_all(fd, &head, sizeof head) || head.text_size > largest_text ||
            head.reference_size > largest_text)
            ::_exit(0);
        job j;
        j.asks = head.asks;
        std::memcpy(j.box, head.box, sizeof j.box);
        j.text.resize(head.text_size);
        j.reference.resize(head.reference_size);
        if (!read_all(fd, j.text.data(), j.text.size()) ||
            !read_all(fd, j.reference.data(), j.reference.size()))
            ::_exit(0);
        std::string proj_string;
        answer a = proj.answer_here(j, proj_string);
        if (!write_all(fd, &a, sizeof a) || !write_all(fd, proj_string.data(), proj_string.size()))
            ::_exit(0);
    }
}

bool send_job(int fd, job &j)
{
    request_head head{j.asks, static_cast<uint32_t>(j.text.size()), static_cast<uint32_t>(j.reference.size()), {}};
    std::memcpy(head.box, j.box, sizeof head.box);
    return write_all(fd, &head, sizeof head) && write_all(fd, j.text.data(), j.text.size()) &&
           write_all(fd, j.reference.data(), j.reference.size());
}

} // namespace

void worker_pool::stop(worker &w)
{
    if (w.fd >= 0)
        ::close(w.fd);
    if (w.pid > 0)
        while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    w = worker{};
}

// Starts the worker; false where no process can be started.
bool worker_pool::start(worker &w)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    // What is buffered for standard output must not be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (child == 0) {
        ::close(ends[0]);
        for (const worker &other : workers_)
            if (other.fd >= 0)
                ::close(other.fd);
        // A fault's own words (an assertion's message) and its core file
        // are not the run's, and the run's output stays the run's alone.
        quiet_child();
        // SQLite's rule: a connection is not to be used across fork(). The
        // worker reads the registry through a context, and so a connection,
        // of its own.
        if (!proj_.open_own())
            ::_exit(1);
        serve(proj_, ends[1]);
    }
    ::close(ends[1]);
    w.pid = child;
    w.fd = ends[0];
    return true;
}

void worker_pool::run_jobs(std::vector<job> &jobs)
{
    size_t next = 0, done = 0;
    questions_ += jobs.size();
    for (job &j : jobs)
        if (j.text.size() > largest_text || j.reference.size() > largest_text) {
            j.answered = false;
            j.asks = 0; // nothing PROJ could be asked about
        }
    while (done < jobs.size()) {
        for (worker &w : workers_) {
            while (!w.on && next < jobs.size()) {
                job &j = jobs[next++];
                if (j.asks == 0) {
                    done++;
                    continue;
                }
                if (w.pid < 0 && !start(w)) {
                    // No process to be had: PROJ answers here, unguarded,
                    // rather than change an answer.
                    j.got = proj_.answer_here(j, j.proj_string);
                    j.answered = true;
                    done++;
                    continue;
                }
                if (!send_job(w.fd, j)) {
                    stop(w);
                    done++;
                    continue;
                }
                w.on = &j;
            }
        }
        std::vector<pollfd> busy;
        for (const worker &w : workers_)
            if (w.on)
                busy.push_back({w.fd, POLLIN, 0});
        if (busy.empty())
            continue;
        if (::poll(busy.data(), busy.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            // No waiting for the workers can be done: their questions go
            // unanswered, as if they had ended on them.
            for (worker &w : workers_)
                if (w.on) {
                    w.on = nullptr;
                    done++;
                    stop(w);
                }
            continue;
        }
        for (worker &w : workers_) {
            auto ready = std::find_if(busy.begin(), busy.end(), [&](const pollfd &p) { return p.fd == w.fd; });
            if (!w.on || ready == busy.end() || ready->revents == 0)
                continue;
            job &j = *w.on;
            w.on = nullptr;
            done++;
            bool whole_answer = read_all(w.fd, &j.got, sizeof j.got) && j.got.proj_string_size <= largest_text;
            if (whole_answer) {
                j.proj_string.resize(j.got.proj_string_size);
                whole_answer = read_all(w.fd, j.proj_string.data(), j.proj_string.size());
            }
            if (whole_answer)
                j.answered = true;
            else
                stop(w);
        }
    }
}

void worker_pool::stop()
{
    for (worker &w : workers_)
        stop(w);
}

void worker_pool::start(unsigned count)
{
    workers_.resize(count);
}

