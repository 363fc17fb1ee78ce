// Runs the built program as a user would, capturing standard output,
// standard error and the exit status separately (or combined, to see the
// order of events), with a time limit so a hang fails instead of blocking.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testrun {

struct result {
    std::string out;    // standard output, every byte
    std::string err;    // standard error, every byte
    int status = -1;    // exit status, or 128 + signal
    bool timed_out = false;
};

struct options {
    std::string input;               // fed to standard input, then closed
    std::string input_after;         // hold the input back until stdout holds this
    std::function<void(int pid)> before_input; // run once input_after has been seen
    std::string cwd;                 // working directory; empty for the current one
    bool combined = false;           // standard error into the standard output pipe
    bool output_closed = false;      // the reader of standard output is gone before the run
    std::vector<std::string> env;    // extra NAME=VALUE entries; a bare NAME unsets it
    // Standard output is left unread from the moment the run first writes
    // to it until this has run (a moment later, so the run is waiting for
    // its reader); then it is read as usual.
    std::function<void(int pid)> while_output_unread;
    int timeout_seconds = 60;
};

/// Runs program with args (not including argv[0]). A run of pelvorn with -j
/// fails the calling test when a line of its output is not an object of
/// the output schema.
result run(const std::string &program, const std::vector<std::string> &args,
           const options &opt = {});

/// Returns what docs/output.schema.json finds wrong with the lines of -j
/// output out, or nothing. Every run of pelvorn with -j is checked so.
std::string schema_problems(const std::string &out);

/// Runs command[0] with the rest of command as its arguments.
result run(const std::vector<std::string> &command, const options &opt = {});

/// The path of the built pelvorn binary.
std::string pelvorn();

/// The command that runs pelvorn as the tests mean to: the binary itself,
/// or, when PELVORN_TEST_REFUSE_URING names an errno (ENOSYS, EPERM,
/// EACCES), the binary behind a filter that refuses io_uring with it, so
/// that it reads one file at a time.
std::vector<std::string> pelvorn_command();

/// Returns the pelvorn command as words of a shell command, each quoted,
/// with a blank after the last.
std::string pelvorn_shell();

/// Runs the shell command with a pseudo-terminal (script(1)) as its
/// standard input, output and error; what the terminal showed is out.
result run_on_terminal(const std::string &command, const options &opt = {});

/// Returns command run as user and group 65534 when the tests run as root,
/// who could read and write any file; unchanged otherwise. The built
/// programs it names are run from copies that user can reach, wherever the
/// build lives.
std::vector<std::string> unprivileged(std::vector<std::string> command);

/// Returns false, with the reason in why, when a folder on the way to path
/// cannot be entered by other users, so an unprivileged run cannot reach it.
bool reachable_by_others(const std::string &path, std::string &why);

/// Skips the calling test, with the reason, when an unprivileged run could
/// not reach the folder (a TMPDIR inside a private folder).
#define REQUIRE_REACHABLE(path)                                                                    \
    do {                                                                                           \
        std::string why_;                                                                          \
        if (!testrun::reachable_by_others(path, why_))                                            \
            GTEST_SKIP() << why_;                                                                  \
    } while (0)

/// Runs pelvorn with args.
result pelvorn(const std::vector<std::string> &args, const options &opt = {});

/// A fresh directory removed with its contents when the object goes.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

/// The separator the program prints between the parts of its output, with
/// the line ends around it.
const std::string &separator();

/// Runs pelvorn -o info -f with sets in dir, input on standard input.
result info_in(const temp_dir &dir, const std::vector<std::string> &sets,
               const std::string &input = "");

/// Returns how many times piece occurs in text, overlapping ones included.
size_t count(const std::string &text, const std::string &piece);

/// Returns v as printf's "%f" writes it.
std::string printf_f(double v);

/// Returns the value of a member of a JSON line as it is written: a
/// string's text without its quotes, else the value's text; "" when the
/// line has no such member.
std::string member(const std::string &line, const std::string &name);

/// Returns the JSON line of the load of the set file under -o load -j (its
/// outcome object); "" when there is none.
std::string load_line_of(const std::string &out, const std::string &file);

} // namespace testrun
