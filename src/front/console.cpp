// Every message is framed as line end, text, line end, so consecutive
// messages stand one empty line apart. Standard output is flushed before
// anything reaches standard error and before an answer is read, so a combined
// stream (2>&1) keeps the order in which things happened.
#include "front.h"

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Formats straight into spare room at the end of out and formats a second
// time only when the text did not fit: reports and rows are formatted once.
void append_vformat(std::string &out, const char *fmt, va_list ap)
{
    size_t old = out.size();
    size_t first_try = std::max<size_t>(out.capacity() - old, 512);
    out.resize(old + first_try);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(out.data() + old, first_try, fmt, ap);
    if (n < 0) {
        out.resize(old);
    } else if (static_cast<size_t>(n) < first_try) {
        out.resize(old + static_cast<size_t>(n));
    } else {
        out.resize(old + static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data() + old, static_cast<size_t>(n) + 1, fmt, again);
        out.resize(old + static_cast<size_t>(n));
    }
    va_end(again);
}

void append_format(std::string &out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    append_vformat(out, fmt, ap);
    va_end(ap);
}

void append_fixed(std::string &out, double v)
{
    // The longest "%f" text: sign, 309 integer digits, point, six decimals.
    char buf[328];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    if (ec == std::errc())
        out.append(buf, end);
    else
        append_format(out, "%f", v);
}

void append_decimal(std::string &out, long long v)
{
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

size_t utf8_sequence(std::string_view s)
{
    if (s.empty())
        return 0;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(0);
    size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
             : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (n == 0 || n > s.size())
        return 0;
    for (size_t i = 1; i < n; i++)
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0) ||
        (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90))
        return 0;
    return n;
}

void append_json_string(std::string &out, std::string_view bytes)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    while (!bytes.empty()) {
        // Most text is printable ASCII that stands as it is: a run of it
        // goes in with one append.
        size_t plain = 0;
        while (plain < bytes.size()) {
            auto b = static_cast<unsigned char>(bytes[plain]);
            if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\')
                break;
            plain++;
        }
        if (plain > 0) {
            out.append(bytes.data(), plain);
            bytes.remove_prefix(plain);
            continue;
        }
        auto c = static_cast<unsigned char>(bytes[0]);
        size_t n = utf8_sequence(bytes);
        if (n == 0) {
            out += "\\udc";
            out += hex[c >> 4];
            out += hex[c & 15];
            n = 1;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out.append(bytes.data(), n);
        }
        bytes.remove_prefix(n);
    }
    out += '"';
}

void append_json_number(std::string &out, double v)
{
    if (std::isnan(v)) {
        out += "\"NaN\"";
    } else if (std::isinf(v)) {
        out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    } else {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, end);
    }
}

std::string string_format(const char *fmt, ...)
{
    std::string out;
    va_list ap;
    va_start(ap, fmt);
    append_vformat(out, fmt, ap);
    va_end(ap);
    return out;
}

// Whether stream goes to a terminal; asked once a stream.
static bool to_terminal(std::FILE *stream)
{
    static int answer[3] = {-1, -1, -1};
    int fd = ::fileno(stream);
    if (fd < 0 || fd > 2)
        return false;
    if (answer[fd] < 0)
        answer[fd] = ::isatty(fd) ? 1 : 0;
    return answer[fd] == 1;
}

// Appends bytes with the terminal's control characters shown as \xNN:
// C0 controls but line end and tab, DEL, and C1 controls, whether raw or as
// UTF-8. The program's own texts hold none, so only what came from files,
// names and the catalogue is ever escaped. With backslashes, a backslash
// shows as \\: a file named with the four characters \x1b then never looks
// like one whose name holds ESC. JSON escapes its backslashes itself.
static void append_escaped(std::string &out, std::string_view bytes, bool backslashes)
{
    static const char hex[] = "0123456789abcdef";
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    while (!bytes.empty()) {
        auto c = static_cast<unsigned char>(bytes[0]);
        size_t n = utf8_sequence(bytes);
        if (c == '\\' && backslashes) {
            out += "\\\\";
        } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || (n == 0 && c >= 0x80 && c < 0xA0)) {
            escape(c);
            n = 1;
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[1]) < 0xA0) {
            escape(c);
            escape(static_cast<unsigned char>(bytes[1]));
        } else {
            if (n == 0)
                n = 1;
            out.append(bytes.data(), n);
        }
        bytes.remove_prefix(n);
    }
}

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
    if (how == on_terminal::as_shown || !to_terminal(stream)) {
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        return;
    }
    std::string shown;
    append_escaped(shown, bytes, how == on_terminal::escaped);
    std::fwrite(shown.data(), 1, shown.size(), stream);
}

std::string shown_text(std::FILE *stream, std::string_view text)
{
    if (!to_terminal(stream))
        return std::string(text);
    std::string shown;
    append_escaped(shown, text, true);
    return shown;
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

// The white space of the C locale, spelled out so a locale can never change
// which characters are skipped before an answer.
static bool is_blank_answer(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

failure write_failure()
{
    return failure{failure_kind::run, "Write error on standard output.", {}, {}, false};
}

result<bool> ask_yes_no(const options &opt, const char *question)
{
    // JSON output has no room for a question: -y answers it, or it is
    // answered no, as end of input would.
    if (opt.json)
        return opt.answer_yes;
    std::string text = "\n";
    text += question;
    write_bytes(stdout, text);
    // Answered in advance: the output is what a typed y gives.
    if (opt.answer_yes) {
        std::fputc('\n', stdout);
        return true;
    }
    // An answer to a question nobody saw must not be acted on.
    if (!flush_output())
        return write_failure();
    // Someone types the answer at a terminal while the output goes to a file
    // or a pipe (| tail): the question is shown there too, on standard error.
    bool echo = ::isatty(STDIN_FILENO) && !::isatty(STDOUT_FILENO);
    if (echo) {
        clear_progress();
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }

    int c;
    do
        c = std::getchar();
    while (c != EOF && is_blank_answer(c));

    std::fputc('\n', stdout);
    if (echo)
        std::fputc('\n', stderr);
    return c == 'y' || c == 'Y';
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

result<bool> read_secret(const std::string &prompt, secret &out)
{
    if (!::isatty(STDIN_FILENO))
        return false;
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return false;
    if (!flush_output())
        return write_failure();
    termios before{};
    bool quiet = ::tcgetattr(tty, &before) == 0;
    if (quiet) {
        termios silent = before;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet = ::tcsetattr(tty, TCSAFLUSH, &silent) == 0;
    }
    bool shown = ::write(tty, prompt.data(), prompt.size()) == static_cast<ssize_t>(prompt.size());
    out.text.clear();
    out.given = false;
    char c;
    ssize_t n;
    while (shown && (n = ::read(tty, &c, 1)) == 1 && c != '\n' && c != '\r')
        out.text += c;
    if (quiet)
        ::tcsetattr(tty, TCSAFLUSH, &before);
    // The line end the user typed was not echoed.
    (void)!::write(tty, "\n", 1);
    ::close(tty);
    out.given = shown;
    return shown;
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

// The signal held_signals recorded; 0 for none.
static volatile sig_atomic_t held_signal = 0;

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

static constexpr int held_numbers[] = {SIGINT, SIGTERM, SIGHUP};
static struct sigaction held_before[std::size(held_numbers)];

static void hold_signal(int signal)
{
    if (held_signal == 0)
        held_signal = signal;
}

held_signals::held_signals()
{
    held_signal = 0;
    // No SA_RESTART: a write into a full pipe or a wait for its reader is
    // interrupted, not resumed.
    struct sigaction hold {};
    hold.sa_handler = hold_signal;
    sigemptyset(&hold.sa_mask);
    for (size_t i = 0; i < std::size(held_numbers); i++)
        ::sigaction(held_numbers[i], &hold, &held_before[i]);
}

held_signals::~held_signals()
{
    for (size_t i = 0; i < std::size(held_numbers); i++)
        ::sigaction(held_numbers[i], &held_before[i], nullptr);
}

int held_signals::caught() const
{
    return held_signal;
}

void guard_standard_descriptors()
{
    // The opposite access of the stream's own: reading fd 1 or 2 is never
    // tried, and writing fails as on a closed descriptor, so the run sees
    // the same as if they stayed closed.
    for (int fd = 0; fd <= 2; fd++)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
}

// The brief view (-b) has no separator lines.
static bool separators = true;

void leave_out_separators()
{
    separators = false;
}

void print_separator()
{
    if (separators)
        print_message("------------------------------------------------------------");
}

// The synopsis is the program's own text, byte for byte; the switches it
// does not name follow, made from the table of switches.
static const std::string &usage_text()
{
    static const std::string text = std::string("Usage:\n\npelvorn -o info -f <filename ... > \n\n"
                                                "pelvorn -o { check | create } \n"
                                                "        -D <database> [ -s <server> ] [ -u <username> -p <password> ] \n"
                                                "        -f <filename ... > \n\n"
                                                "pelvorn -V\n\n"
                                                "Before -f, any operation also takes:\n") +
                                    switch_usage_lines() +
                                    "\n-u without -p takes the password from PGPASSWORD, ~/.pgpass or a service\n"
                                    "file, or asks for it on the terminal. -h or --help shows this text.";
    return text;
}

failure usage_failure()
{
    return failure{failure_kind::run, usage_text(), {}, {}, false};
}

failure usage_mistake(const char *fmt, ...)
{
    std::string text;
    va_list ap;
    va_start(ap, fmt);
    append_vformat(text, fmt, ap);
    va_end(ap);
    return failure{failure_kind::run, text + "\n\n" + usage_text(), {}, {}, false};
}

void print_help()
{
    print_message("%s", usage_text().c_str());
}

void print_version()
{
    print_message("Spatial Corvanta Module %s utility, version %s", program_name, PELVORN_VERSION);
    print_message("Built %s with %s", PELVORN_BUILD_TIME, PELVORN_TOOLKIT);
}
