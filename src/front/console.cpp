// Every message is framed as line end, text, line end, so consecutive
// messages stand one empty line apart. Standard output is flushed before
// anything reaches standard error and before an answer is read, so a combined
// stream (2>&1) keeps the order in which things happened.
#include "front.h"

#include "terminal.h"

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

// A line held back until something else is written to standard output
// (hold_line): it names what follows, and goes unsaid when nothing does.
static std::string held_line;

static void put_held_line(std::FILE *stream)
{
    if (stream != stdout || held_line.empty())
        return;
    std::string line = std::move(held_line);
    held_line.clear();
    write_framed(stream, line);
}

void hold_line(const std::string &line)
{
    held_line = line;
}

void drop_held_line()
{
    held_line.clear();
}

// How a text reaches a terminal.
enum class on_terminal {
    escaped,      // control characters and backslashes escaped
    json_escaped, // control characters escaped: JSON's backslashes are its own escapes
    as_shown,     // as it stands: made of shown_text's and shell words already
};

// Writes bytes to stream: exactly, to files and pipes; with control
// characters escaped, to a terminal, where a file's or a catalogue's bytes
// could otherwise retitle the window, clear it or worse.
static void write_bytes(std::FILE *stream, std::string_view bytes, on_terminal how = on_terminal::escaped)
{
    put_held_line(stream);
    if (how == on_terminal::as_shown || !shown_otherwise(stream, bytes, how == on_terminal::escaped)) {
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        return;
    }
    std::string shown;
    append_escaped(shown, bytes, how == on_terminal::escaped);
    std::fwrite(shown.data(), 1, shown.size(), stream);
}

void print_shown(const std::string &text)
{
    put_held_line(stdout);
    std::fputc('\n', stdout);
    write_bytes(stdout, text, on_terminal::as_shown);
    std::fputc('\n', stdout);
}

void write_json_output(const std::string &text)
{
    write_bytes(stdout, text, on_terminal::json_escaped);
}

void write_framed(std::FILE *stream, const std::string &text)
{
    put_held_line(stream);
    std::fputc('\n', stream);
    write_bytes(stream, text);
    std::fputc('\n', stream);
}

void write_output(const std::string &text)
{
    write_bytes(stdout, text);
}

void print_text(const std::string &text)
{
    write_framed(stdout, text);
}

void print_message(const char *fmt, ...)
{
    std::string text;
    va_list ap;
    va_start(ap, fmt);
    append_vformat(text, fmt, ap);
    va_end(ap);
    write_framed(stdout, text);
}

failure write_failure()
{
    return failure{failure_kind::run, "Write error on standard output.", {}, {}, false};
}

// Whether a progress line stands on standard error, to be erased before
// anything else is written there.
static bool progress_shown = false;

void show_progress(const std::string &line)
{
    std::string text = "\r" + line + "\x1b[K";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    progress_shown = true;
}

void clear_progress()
{
    if (!progress_shown)
        return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    progress_shown = false;
}

bool flush_output()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return false;
    // A pipe or socket whose reader has closed shows an error condition;
    // with SIGPIPE ignored the flush itself may have gone unnoticed.
    pollfd p{STDOUT_FILENO, 0, 0};
    return !(::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLNVAL)));
}

bool flush_report()
{
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &before);
    bool written = flush_output();
    if (written)
        ::sigaction(SIGPIPE, &before, nullptr);
    return written;
}

void print_separator()
{
    print_message("------------------------------------------------------------");
}
