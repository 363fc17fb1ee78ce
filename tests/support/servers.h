// Servers the remote tests start on loopback, each on a port of its own and
// stopped when its object goes: any process, s3rver (the pinned version the
// test command installs), and nginx serving HTTPS with a certificate
// authority the test makes. Under the test command a server that cannot be
// started fails the test (REQUIRE_SERVER); run by hand, it skips.
#pragma once

#include "run.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testrun {

using clock_type = std::chrono::steady_clock;

/// True under the test command, where a server that cannot be started
/// fails its test rather than skipping it.
inline bool servers_required() { return std::getenv("PELVORN_REQUIRE_SERVERS") != nullptr; }

#define REQUIRE_SERVER(ok, why)                                                                                        \
    do {                                                                                                               \
        if (!(ok)) {                                                                                                   \
            if (servers_required())                                                                                    \
                FAIL() << why;                                                                                         \
            GTEST_SKIP() << why;                                                                                       \
        }                                                                                                              \
    } while (0)

// A server process, stopped with its process group when the object goes.
// When it prints its port on its first line, port() has it.
class server_process {
  public:
    server_process(const std::vector<std::string> &command, bool prints_port, const std::string &cwd = {})
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(126);
            std::vector<char *> argv;
            for (const std::string &a : command)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        if (prints_port) {
            std::string line = read_line(std::chrono::seconds(10));
            port_ = std::atoi(line.c_str());
        }
    }
    ~server_process()
    {
        if (out_ >= 0)
            close(out_);
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGTERM);
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            usleep(20000);
        }
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    server_process(const server_process &) = delete;
    server_process &operator=(const server_process &) = delete;
    int port() const { return port_; }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    std::string read_line(std::chrono::seconds limit)
    {
        std::string line;
        auto until = clock_type::now() + limit;
        char c;
        while (clock_type::now() < until) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            if (read(out_, &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        return line;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

/// Returns a port that was free a moment ago on loopback.
int free_port();

/// Waits until something accepts connections on port.
bool accepting(int port, std::chrono::seconds limit);

/// Makes, with openssl(1) in dir, a certificate authority (ca.pem) and a
/// certificate for 127.0.0.1 that it signs (server.pem, server.key); false
/// when openssl fails.
bool make_certificates(const temp_dir &dir);

/// Returns where s3rver's script is: PELVORN_S3RVER, or the cache folder
/// install-deps puts it in.
std::string s3rver_script();

/// s3rver on a free port with one bucket, its store in a folder of its own.
struct s3rver_server {
    temp_dir dir;
    int port = 0;
    std::unique_ptr<server_process> process;
    /// Starts it; started() says whether it accepts connections.
    explicit s3rver_server(const std::string &bucket);
    bool started() const { return port > 0 && process; }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port); }
    /// Stores every file under folder in the bucket, keyed by prefix and
    /// its path under folder; false, with why, when one is refused.
    bool put_tree(const std::string &bucket, const std::string &folder, const std::string &prefix,
                  std::string &why) const;
};

/// nginx serving root over HTTPS on a free port, with a certificate its
/// own authority (ca()) signs; locations, given the port, adds location
/// blocks of its own.
struct https_server {
    temp_dir dir;
    int port = 0;
    std::unique_ptr<server_process> process;
    explicit https_server(const std::string &root, const std::function<std::string(int port)> &locations = {});
    bool started() const { return port > 0 && process; }
    std::string ca() const { return dir / "ca.pem"; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port); }
};

} // namespace testrun
