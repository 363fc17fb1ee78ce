/*
 * Starts programs as child processes, feeds and drains their pipes in one poll loop, and offers
 * the helpers the tests build commands and read output with. The other ways of starting a program
 * all end in the first run(), so its environment handling, time limit and schema check hold for
 * them too. pelvorn_command() decides which words start pelvorn, and unprivileged() can wrap such
 * a list before it is run. The schema check itself calls run() with a Python validator, and this
 * ends there because that command names no pelvorn. State shared across calls is the ignored
 * SIGPIPE and the folder of copied programs.
 */
#include "run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testrun {

// The parent writes to pipes whose reader may be gone; that must be an
// error it sees, not a signal that kills the test. Ignored once, before any
// child exists, so no fork ever copies a half-changed disposition.
static void ignore_sigpipe_once()
{
    // Initialising a function-local static happens exactly once, even when several threads make
    // their first run together.
    static const bool done = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

// A run of pelvorn with -j before -f (after it, "-j" names a set).
static bool json_run(const std::string &program, const std::vector<std::string> &args)
{
    // Scans every word, not just the program, since pelvorn may stand behind no_uring or setpriv.
    // The ending is accepted as well as the exact path, so that a copy outside the build counts.
    // Thus {no_uring, ENOSYS, .../pelvorn, -o, load, -j, -f, a} is a JSON run, while {.../pelvorn,
    // -f, -j} is not.
    auto is_pelvorn = [](const std::string &word) {
        return word == PELVORN_BINARY || word.ends_with("/pelvorn");
    };
    bool pelvorn_seen = is_pelvorn(program);
    for (const std::string &a : args) {
        if (a == "-f")
            return false;
        if (pelvorn_seen && a == "-j")
            return true;
        pelvorn_seen |= is_pelvorn(a);
    }
    return false;
}

std::string schema_problems(const std::string &out);

result run(const std::string &program, const std::vector<std::string> &args, const options &opt)
{
    ignore_sigpipe_once();
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // An entry of opt.env replaces the inherited one of the same name; a
    // bare name removes it.
    std::vector<std::string> env_text;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // The "=" is part of the comparison, so an own "PATH=x" replaces "PATH=..." but leaves
        // "PATHS=..." alone.
        for (const std::string &own : opt.env)
            replaced |= own == name || own.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env_text.push_back(entry);
    }
    for (const std::string &e : opt.env)
        if (e.find('=') != std::string::npos)
            env_text.push_back(e);
    // These arrays point into the strings of env_text and argv_text, which must not change from
    // here to the execve. They are built before the fork because the child of a process with
    // threads may not allocate memory safely.
    std::vector<char *> envp;
    for (std::string &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // An ignored signal stays ignored across execve: the program must
        // start with the disposition a shell gives it.
        signal(SIGPIPE, SIG_DFL);
        dup2(in[0], 0);
        dup2(out[1], 1);
        // When combined, nothing holds the write end of the error pipe once the program starts, so
        // its reader sees the end at once and r.err stays empty.
        dup2(opt.combined ? out[1] : err[1], 2);
        // The program starts with the three standard streams alone, as from
        // a shell: a descriptor the test runner leaks (ctest, a CI agent)
        // would otherwise use up a slot of a test's descriptor limit.
        close_range(3, ~0U, 0);
        // Failures in the child show only as status 126 (no such working directory) or 127 (not
        // executable). _exit skips the test process's exit handlers and static destructors, which
        // would otherwise remove the folder of copied programs under the parent.
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
            _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its copies of the child's ends: while it held a write end itself, the
    // reads below would never come to an end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    result r;
    size_t written = 0;
    int in_fd = in[1];
    if (opt.input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // A blocking write of a large input could wait for a program that is itself waiting for
        // its output to be read, and neither would go on.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    int fds[2] = {out[0], err[0]};
    std::string *sinks[2] = {&r.out, &r.err};
    // The callbacks and the pause below count against this limit too.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout_seconds);
    if (opt.output_closed) {
        close(fds[0]);
        fds[0] = -1;
    }
    bool before_done = false;
    bool holding = static_cast<bool>(opt.while_output_unread);
    // Ends when both output pipes are closed, not when the program exits: a descendant that still
    // holds one keeps the loop going until the deadline.
    while (fds[0] >= 0 || fds[1] >= 0) {
        if (holding && fds[0] >= 0) {
            int unread = 0;
            if (ioctl(fds[0], FIONREAD, &unread) == 0 && unread > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                opt.while_output_unread(pid);
                holding = false;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            r.timed_out = true;
            // The status then reads 137 (128 + 9), as for any other SIGKILL; timed_out tells the
            // two apart.
            kill(pid, SIGKILL);
            break;
        }
        // The whole output so far is searched, so a marker split over two reads is still found.
        // With no marker the input may go at once, and before_input runs in the first round, even
        // when there is no input.
        bool want_write = opt.input_after.empty() || r.out.find(opt.input_after) != std::string::npos;
        if (want_write && !before_done && opt.before_input) {
            before_done = true;
            opt.before_input(pid);
        }
        // poll skips negative descriptors and leaves their revents at 0, which is how a held or
        // closed stream drops out. While output is held the wait is cut to 20 ms, since only the
        // FIONREAD query above notices its first bytes.
        pollfd p[3] = {{holding ? -1 : fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {want_write ? in_fd : -1, POLLOUT, 0}};
        int wait = holding ? std::min<int>(20, static_cast<int>(left)) : static_cast<int>(left);
        if (poll(p, 3, wait) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i] >= 0 && p[i].fd >= 0 && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[65536];
                ssize_t n = read(fds[i], buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fds[i]);
                    fds[i] = -1;
                }
            }
        }
        if (in_fd >= 0 && want_write && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in_fd, opt.input.data() + written, opt.input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            // A program that exits without reading its input makes the write fail with EPIPE; that
            // ends the feeding, not the run, and the output is still collected.
            if (n < 0 || written == opt.input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    // Closing an input that was held back comes before waitpid, so that a program still reading it
    // sees its end and can finish.
    for (int fd : {fds[0], fds[1], in_fd})
        if (fd >= 0)
            close(fd);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // Every line a -j run writes is an object of the output schema.
    if (json_run(program, args)) {
        // Adds a failure without stopping the test, so the caller still gets the result.
        std::string problems = schema_problems(r.out);
        if (!problems.empty())
            ADD_FAILURE() << "output that docs/output.schema.json does not describe:\n" << problems;
    }
    return r;
}

result run(const std::vector<std::string> &command, const options &opt)
{
    return run(command.at(0), {command.begin() + 1, command.end()}, opt);
}

std::string schema_problems(const std::string &out)
{
    temp_dir scratch;
    std::string file = scratch / "out.jsonl";
    if (FILE *f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
    }
    result checked = run("/usr/bin/python3", {PELVORN_SOURCE_DIR "/tests/support/validate_json.py",
                                              PELVORN_SOURCE_DIR "/docs/output.schema.json", file});
    if (checked.status == 0)
        return {};
    return checked.out + checked.err;
}

std::string pelvorn()
{
    return PELVORN_BINARY;
}

std::vector<std::string> pelvorn_command()
{
    // A variable set to nothing counts as unset. With ENOSYS the command is {no_uring, ENOSYS,
    // pelvorn}, and arguments can be appended in either case.
    const char *refuse = std::getenv("PELVORN_TEST_REFUSE_URING");
    if (refuse && *refuse)
        return {NO_URING_BINARY, refuse, PELVORN_BINARY};
    return {PELVORN_BINARY};
}

std::string pelvorn_shell()
{
    std::string words;
    for (const std::string &word : pelvorn_command())
        words += "'" + word + "' ";
    return words;
}

result run_on_terminal(const std::string &command, const options &opt)
{
    // With -e script exits with the command's own status, so result.status is that of the command;
    // the typescript goes to /dev/null.
    return run({"/usr/bin/script", "-q", "-e", "-c", command, "/dev/null"}, opt);
}

// The unprivileged user must reach the programs it runs, wherever the build
// lives: a clone inside a folder of mode 0700 (as mktemp -d and Debian's
// home folders make) hides them. So the built programs are copied, once a
// test process, into a folder of their own that anyone may enter, and
// nothing else of the build is opened to that user.
static std::string reachable_copy(const std::string &program)
{
    // Removed with its copies when the test process ends.
    struct scratch {
        std::string path;
        scratch()
        {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "pelvorn-bin-XXXXXX").string();
            if (!mkdtemp(pattern.data()))
                throw std::runtime_error("mkdtemp failed for the unprivileged copies");
            // mkdtemp creates the folder with mode 0700, which would shut out the very user it is
            // for.
            chmod(pattern.c_str(), 0755);
            path = pattern;
        }
        ~scratch()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const scratch made;
    const std::string &folder = made.path;
    // Copies are told apart by file name alone, so programs passed here must differ in it. A later
    // call for the same program reuses the copy.
    std::string copy = folder + "/" + std::filesystem::path(program).filename().string();
    std::error_code ec;
    if (!std::filesystem::exists(copy, ec)) {
        std::filesystem::copy_file(program, copy, ec);
        if (ec)
            throw std::runtime_error("cannot copy " + program + " for the unprivileged user: " +
                                     ec.message());
        chmod(copy.c_str(), 0755);
    }
    return copy;
}

bool reachable_by_others(const std::string &path, std::string &why)
{
    std::filesystem::path p = std::filesystem::absolute(path);
    // Checks path itself and then each parent up to the root: for /tmp/a/b that is /tmp/a/b,
    // /tmp/a, /tmp and /. A folder that cannot be examined counts as closed.
    for (; !p.empty(); p = p.parent_path()) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            why = p.string() + " cannot be entered by other users, so the unprivileged run "
                               "cannot reach " + path;
            return false;
        }
        // The parent of the root is the root again, so without this the loop would not end.
        if (p == p.parent_path())
            break;
    }
    return true;
}

std::vector<std::string> unprivileged(std::vector<std::string> command)
{
    if (geteuid() != 0)
        return command;
    // Only a word that is exactly one of the two paths is replaced; a path inside a longer shell
    // command stays as it is.
    for (std::string &word : command)
        if (word == PELVORN_BINARY || word == NO_URING_BINARY)
            word = reachable_copy(word);
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return command;
}

result pelvorn(const std::vector<std::string> &args, const options &opt)
{
    std::vector<std::string> command = pelvorn_command();
    command.insert(command.end(), args.begin(), args.end());
    return run(command, opt);
}

const std::string &separator()
{
    static const std::string line =
        "\n------------------------------------------------------------\n";
    return line;
}

result info_in(const temp_dir &dir, const std::vector<std::string> &sets,
               const std::string &input)
{
    // -f comes last because the words after it are taken as set names.
    std::vector<std::string> args{"-o", "info", "-f"};
    args.insert(args.end(), sets.begin(), sets.end());
    options opt;
    opt.cwd = dir.path();
    opt.input = input;
    return pelvorn(args, opt);
}

size_t count(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    // Moving on by one character counts overlaps: "aa" occurs twice in "aaa". An empty piece gives
    // the length of text plus one.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        n++;
    return n;
}

std::string printf_f(double v)
{
    // The longest "%f" text: sign, 309 integer digits, point, six decimals.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

temp_dir::temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "pelvorn-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    // A test may have taken rights from the folder, which would keep its contents from being
    // removed. Errors go to ec, as a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string member(const std::string &line, const std::string &name)
{
    // A text search, not a parser: it takes the first match in the line, expects no blank after
    // the colon, and ends a string at the next quote. In {"file":"a.shp","n":12} the member n
    // gives 12 and file gives a.shp.
    std::string key = "\"" + name + "\":";
    size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    if (line[at] == '"')
        return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    return line.substr(at, line.find_first_of(",}", at) - at);
}

std::string load_line_of(const std::string &out, const std::string &file)
{
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.find("\"file\":\"" + file + "\"") != std::string::npos && line.find("\"outcome\"") != std::string::npos &&
            line.find("\"seconds\"") != std::string::npos)
            return line;
    return "";
}

} // namespace testrun
