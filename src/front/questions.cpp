// The questions a run asks: a yes/no answer on standard input, a secret on
// the terminal without echo. Nothing is asked before what standard output
// holds has been written, so a question never precedes what it is about.
#include "front.h"

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// The white space of the C locale, spelled out so a locale can never change
// which characters are skipped before an answer.
static bool is_blank_answer(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

result<bool> ask_yes_no(const options &opt, const char *question)
{
    std::string text = "\n";
    text += question;
    write_output(text);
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
